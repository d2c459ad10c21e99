// The shared pieces every grammar of the query language is built from:
// word-bounded keywords, ASCII case-folded symbol tables and the fraction of
// a second.
#include <cstdint>
#include <string>
#include <vector>

#include <boost/spirit/include/qi.hpp>
#include <gtest/gtest.h>

#include "zdr/query/grammar/lexical/ascii_symbols.hpp"
#include "zdr/query/grammar/lexical/keyword.hpp"
#include "zdr/query/grammar/time/fraction_uint_parser.hpp"

namespace test_grammar_primitives {

namespace {

namespace qi = boost::spirit::qi;
using zdr::query::grammar::keyword_directive;

// Whether p matches at the start of text, and what it left unread.
template <typename Parser, typename Attribute = boost::spirit::unused_type>
std::pair<bool, std::string> run(const Parser& p, const std::string& text, Attribute& attr)
{
    // The caller's string backs this pointer, so what is left unread can be rebuilt from it up to
    // the terminating zero; a zero byte inside the text would cut that remainder short.
    const char* first = text.data();
    // The parse moves first past what it matched, and ok does not require the whole text to be
    // read: "CSVX" against CSV gives true with "X" left over. No skipper is passed, so leading
    // blanks count as input.
    const bool ok = qi::parse(first, text.data() + text.size(), p, attr);
    return {ok, std::string(first)};
}

template <typename Parser>
std::pair<bool, std::string> run(const Parser& p, const std::string& text)
{
    // The other overload takes its attribute by non-const reference, so a named object is needed
    // even when no value is wanted.
    boost::spirit::unused_type unused;
    return run(p, text, unused);
}

TEST(Keyword, WholeWordsInAnyCase)
{
    // An auto variable would otherwise keep references to temporaries of the expression that die
    // at the semicolon; qi::copy stores the parts by value.
    const auto analyze = qi::copy(keyword_directive()[qi::ascii::no_case["ANALYZE"]]);
    // Only the start of each text has to match. Punctuation, a blank, the end of the text and
    // bytes from 0x80 up all end the word.
    for (const std::string text : {"analyze", "Analyze", "aNaLyZe", "ANALYZE*", "ANALYZE(", "ANALYZE x", "ANALYZE\x80",
                                   "analyze\xc3\xa9", "analyze$", "analyze-"})
        EXPECT_TRUE(run(analyze, text).first) << text;
    // An underscore, digit or letter right after the word defeats the match, even though the
    // literal itself was read by then. The check on rest shows that the position goes back to the
    // start.
    for (const std::string text : {"ANALYZE_", "ANALYZE2", "ANALYZEs", "analyz", "xanalyze", "an alyze"}) {
        const auto [ok, rest] = run(analyze, text);
        EXPECT_FALSE(ok) << text;
        EXPECT_EQ(rest, text) << text;
    }
    // A bare no-case literal has no boundary: it leaves the X to the next element.
    EXPECT_EQ(run(qi::ascii::no_case["CSV"], "CSVX"), (std::pair<bool, std::string>{true, "X"}));
    EXPECT_FALSE(run(keyword_directive()[qi::ascii::no_case["CSV"]], "CSVX").first);
}

TEST(Keyword, SkipsBeforeTheWordOnlyUnderASkipper)
{
    const auto select = qi::copy(keyword_directive()[qi::ascii::no_case["select"]]);
    const std::string text = "  SELECT(";
    const char* first = text.data();
    EXPECT_TRUE(qi::phrase_parse(first, text.data() + text.size(), select, qi::standard::space));
    EXPECT_EQ(std::string(first), "(");
    // The same text fails here because run has no skipper and the first blank is compared with the
    // S.
    EXPECT_FALSE(run(select, text).first);
}

TEST(Keyword, DescribedAsDistinctAroundTheLiteral)
{
    // The first element of an expectation sequence may fail quietly. With eps in that place, which
    // matches without reading, a failing keyword throws instead.
    const auto select = qi::copy(qi::eps > keyword_directive()[qi::ascii::no_case["SELECT"]]);
    try {
        run(select, "selected");
        FAIL() << "no expectation failure";
    } catch (const qi::expectation_failure<const char*>& e) {
        EXPECT_EQ(e.what_.tag, "distinct");
        const auto& inner = boost::get<boost::spirit::info>(e.what_.value);
        EXPECT_EQ(inner.tag, "no-case-literal-string");
        // The description carries the literal in lower case although the grammar spells it in
        // upper case.
        EXPECT_EQ(boost::get<std::string>(inner.value), "select");
    }
}

TEST(AsciiSymbols, FoldsAsciiOnlyAndTakesTheLongestKey)
{
    zdr::query::grammar::ascii_symbols<int> units;
    units.add("min", 60)("minute", 61)("ms", 1)("\xc3\xa9t\xc3\xa9", 7);

    struct row {
        std::string text;
        bool ok;
        int value;
        std::string rest;
    };
    const std::vector<row> rows = {
        {"min", true, 60, ""},
        {"MIN", true, 60, ""},
        {"Minute", true, 61, ""},
        {"minutes", true, 61, "s"}, // no boundary of its own
        {"mIn5", true, 60, "5"},
        {"\xc3\xa9t\xc3\xa9", true, 7, ""},
        {"\xc3\x89T\xc3\x89", false, 0, "\xc3\x89T\xc3\x89"}, // non-ASCII bytes are not folded
        {"\xff\x80", false, 0, "\xff\x80"},
        {"m", false, 0, "m"},
    };
    for (const auto& r : rows) {
        int value = 0;
        const auto [ok, rest] = run(units, r.text, value);
        EXPECT_EQ(ok, r.ok) << r.text;
        if (ok) {
            // Compared on a match only, since a failed row has no value to promise.
            EXPECT_EQ(value, r.value) << r.text;
        }
        EXPECT_EQ(rest, r.rest) << r.text;
    }
}

TEST(AsciiSymbols, WordBoundedTableDoesNotRetryAShorterKey)
{
    zdr::query::grammar::ascii_symbols<int> units;
    units.add("min", 60)("minute", 61);
    const auto unit = qi::copy(keyword_directive()[units]);
    int value = 0;
    EXPECT_FALSE(run(unit, "5minutes", value).first); // sanity: digits first
    // The longest key, minute, is taken first and the s after it breaks the word boundary, so the
    // whole match fails.
    EXPECT_FALSE(run(unit, "minutes", value).first);
    EXPECT_TRUE(run(unit, "minute", value).first);
    EXPECT_EQ(value, 61);
    EXPECT_EQ(run(unit, "MIN)", value), (std::pair<bool, std::string>{true, ")"}));
    EXPECT_EQ(value, 60);
    EXPECT_EQ(units.name(), "symbols");
}

TEST(FractionUintParser, DigitsScaledToNanoseconds)
{
    struct row {
        std::string text;
        bool ok;
        std::int64_t ns;
        std::string rest;
    };
    // Each digit counts by its position after the point: "05" is 5 hundredths, or 50,000,000 ns.
    // Nine digits reach single nanoseconds, and a tenth refuses the whole run of digits rather
    // than being left unread.
    const std::vector<row> rows = {
        {"5", true, 500'000'000, ""},
        {"05", true, 50'000'000, ""},
        {"0", true, 0, ""},
        {"000001", true, 1'000, ""},
        {"000000001", true, 1, ""},
        {"123456789", true, 123'456'789, ""},
        {"999999999", true, 999'999'999, ""},
        {"25Z", true, 250'000'000, "Z"},
        {"1234567890", false, 0, "1234567890"},
        {"00000000000000000001", false, 0, "00000000000000000001"},
        {"", false, 0, ""},
        {" 5", false, 0, " 5"},
        {"x", false, 0, "x"},
    };
    for (const auto& r : rows) {
        // No valid fraction is negative, so the row "0" passes only if the parser really stored
        // its zero.
        std::int64_t ns = -1;
        const auto [ok, rest] = run(zdr::fraction_uint_parser(), r.text, ns);
        EXPECT_EQ(ok, r.ok) << r.text;
        if (ok) {
            EXPECT_EQ(ns, r.ns) << r.text;
        }
        EXPECT_EQ(rest, r.rest) << r.text;
    }
}

TEST(FractionUintParser, BehindAPointItIsAnExpectation)
{
    const auto fraction = qi::copy(qi::lit('.') > zdr::fraction_uint_parser());
    std::int64_t ns = 0;
    EXPECT_FALSE(run(fraction, "5", ns).first); // no point: quiet mismatch
    try {
        // The point matches and commits the sequence, so the missing digits throw instead of
        // returning false.
        run(fraction, ".", ns);
        FAIL() << "no expectation failure";
    } catch (const qi::expectation_failure<const char*>& e) {
        EXPECT_EQ(e.what_.tag, "fraction uint");
    }
}

} // namespace

} // namespace test_grammar_primitives
