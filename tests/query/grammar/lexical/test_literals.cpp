// Literal token rules: IPv4 addresses in their ip(...) form, the constants
// of INSERT, UPDATE and PUT, booleans and quoted characters.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include <boost/spirit/include/qi_parse.hpp>
#include <gtest/gtest.h>

#include "tests/query/grammar/time/time_grammar_test.hpp"
#include "zdr/query/grammar/lexical/ipv4_address_rule.hpp"
#include "zdr/query/grammar/lexical/shared_literals.hpp"
#include "zdr/query/grammar/lexical/value_literal_rule.hpp"

namespace test_literals {

namespace {

using zdr::query::ast::literal_value;
using zdr::query::grammar::error_context;
using zdr::test::run_grammar;
using zdr::test::run_labelled;
using zdr::test::utc;

// Checks the literal rules one by one: what they accept, the value they give, the text they leave
// and the way they refuse. A refusal is either quiet, with an empty error text, or a syntax error
// raised once a rule has gone too far into the text to step back. Quiet cases run without an error
// context; reported ones go through run_labelled with a new context, and preset_report builds the
// text they must equal. All those reports carry the same label, so only the caret column tells
// them apart.
std::string preset_report(const std::string& text, std::size_t column)
{
    return "At line 1: expected preset.\n" + text + "\n" + std::string(column, ' ') + "^";
}

TEST(Ipv4Address, OnlyTheIpForm)
{
    const zdr::query::grammar::ipv4_address_rule rule;
    const std::vector<std::pair<std::string, std::uint32_t>> cases = {
        {"ip(192.168.1.10)", (192u << 24) | (168u << 16) | (1u << 8) | 10u},
        {"IP( 10 . 0 . 0 . 1 )", 167'772'161},
        {"Ip(010.0.0.1)", 167'772'161}, // leading zeros are decimal
        {"ip(0.0.0.0)", 0},
        {"ip(255.255.255.255)", 4'294'967'295},
    };
    for (const auto& [text, expected] : cases) {
        std::uint32_t value = 1;
        const auto run = run_grammar(rule, text, value);
        ASSERT_TRUE(run.matched) << text << run.error;
        EXPECT_EQ(value, expected) << text;
        EXPECT_EQ(run.rest, "") << text;
    }
    // Quiet up to and including the first octet.
    // The closing parenthesis is no expectation point either.
    for (const std::string text :
         {"ip(256.1.1.1)", "10.0.0.1", "ip 10.0.0.1", "ipx(1.2.3.4)", "ip()", "ip(1.2.3.4.5)"}) {
        std::uint32_t value = 0;
        const auto run = run_grammar(rule, text, value);
        EXPECT_FALSE(run.matched) << text;
        EXPECT_EQ(run.error, "") << text;
        // A quiet refusal also gives back what was read, even for ip(1.2.3.4.5), where four good
        // octets come before the mismatch.
        EXPECT_EQ(run.rest, text) << text;
    }
    const std::vector<std::pair<std::string, std::size_t>> errors = {
        {"ip(1.2.3.256)", 9},
        {"ip(10.0.0)", 9},
        {"ip(1.2.3)", 8},
        {"ip(1234.1.1.1)", 6},
    };
    for (const auto& [text, column] : errors) {
        error_context context;
        std::uint32_t value = 0;
        EXPECT_EQ(run_labelled(rule, text, value, context).error, preset_report(text, column)) << text;
    }
}

struct literal_case {
    std::string text;
    literal_value value;
    // Left out by the cases that read their whole text.
    std::string rest = {};
};

TEST(ValueLiteral, AlternativesInOrder)
{
    const zdr::query::grammar::value_literal_rule rule;
    // The type counts as much as the value: 12 is an integer, while 12. and 12.0 are reals. An
    // exponent without digits is handed back, so 12e gives the real 12.0 and leaves the e. Blanks
    // before a literal are skipped, but those after it stay in the rest.
    const std::vector<literal_case> cases = {
        {"12", std::int64_t{12}},
        {"-3", std::int64_t{-3}},
        {"+7", std::int64_t{7}},
        {"  12 , 13", std::int64_t{12}, " , 13"},
        {"12 )", std::int64_t{12}, " )"},
        {"9223372036854775807", std::int64_t{9'223'372'036'854'775'807}},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"12.0", 12.0},
        {"12.", 12.0},
        {".5", 0.5},
        {"-.5", -0.5},
        {"1e3", 1000.0},
        {"1E-3", 0.001},
        {"2.5e+2", 250.0},
        {"12e", 12.0, "e"},
        {"inf", std::numeric_limits<double>::infinity()},
        {"INF", std::numeric_limits<double>::infinity()},
        {"infinity", std::numeric_limits<double>::infinity()},
        {"infinite", std::numeric_limits<double>::infinity(), "inite"},
        {"-inf", -std::numeric_limits<double>::infinity()},
        {"ip(10.0.0.1)", std::int64_t{167'772'161}},
        {"2020-01-01", utc(2020, 1, 1)},
        {"2020-01-01T10:00:00Z", utc(2020, 1, 1, 10)},
        {"2021", std::int64_t{2021}}, // a bare year is a number here
        {"epoch", zdr::timespec{0, 0}},
        {"DATE '2020-01-01'", utc(2020, 1, 1)},
        {"''", std::string{}},
        {"'it\\'s'", std::string{"it's"}},
        {"NULL", std::monostate{}},
        {"null", std::monostate{}},
        {"Null", std::monostate{}},
        {"NULLS", std::monostate{}, "S"},
    };
    for (const auto& c : cases) {
        literal_value value;
        const auto run = run_grammar(rule, c.text, value);
        ASSERT_TRUE(run.matched) << c.text << run.error;
        // Variants are equal only if they hold the same alternative, so an integer 12 does not
        // pass for 12.0.
        EXPECT_EQ(value, c.value) << c.text << ": alternative " << value.index();
        EXPECT_EQ(run.rest, c.rest) << c.text;
    }
    // NaN equals nothing, itself included, so these texts cannot go into the table above and are
    // tested with isnan.
    for (const std::string text : {"nan", "NaN", "nan(x)", "-nan"}) {
        literal_value value;
        ASSERT_TRUE(run_grammar(rule, text, value).matched) << text;
        ASSERT_EQ(value.index(), 2u) << text;
        EXPECT_TRUE(std::isnan(std::get<double>(value))) << text;
    }
}

// A real is the nearest double of its text (the hex forms from Python's
// float(text).hex()), also where a plain decimal conversion rounds wrong.
TEST(ValueLiteral, RealsAreCorrectlyRounded)
{
    const zdr::query::grammar::value_literal_rule rule;
    // The cases sit at the edges of the format. 9007199254740993 is 2^53 + 1, halfway between two
    // doubles, and the tie goes to the even one, 2^53. Others are the largest finite double, the
    // largest subnormal and the smallest one.
    const std::vector<std::pair<std::string, double>> cases = {
        {"0.9999999999999999", 0x1.fffffffffffffp-1},        {"-0.9999999999999999", -0x1.fffffffffffffp-1},
        {"9007199254740993.0", 0x1.0000000000000p+53},       {"2.2250738585072011e-308", 0x0.fffffffffffffp-1022},
        {"1.7976931348623157e308", 0x1.fffffffffffffp+1023}, {"4.9406564584124654e-324", 0x0.0000000000001p-1022},
        {"+0.30000000000000004", 0x1.3333333333334p-2},      {"0.1", 0x1.999999999999ap-4},
    };
    for (const auto& [text, expected] : cases) {
        literal_value value;
        const auto run = run_grammar(rule, text, value);
        ASSERT_TRUE(run.matched) << text << run.error;
        ASSERT_EQ(value.index(), 2u) << text;
        // Exact comparison is intended: a tolerance would hide an error in the last bit.
        EXPECT_EQ(std::get<double>(value), expected) << text;
        EXPECT_EQ(run.rest, "") << text;
    }
}

// A bare dotted quad is no address: dates keep reaching the time
// alternative, and text that is no literal is left for an expression.
TEST(ValueLiteral, DatesAndSubtractionsReachTheirAlternatives)
{
    const zdr::query::grammar::value_literal_rule rule;
    literal_value value;
    auto run = run_grammar(rule, "2020-01-01", value);
    ASSERT_TRUE(run.matched);
    EXPECT_EQ(value, literal_value{utc(2020, 1, 1)});

    // Three digits make no year, and the minus sign keeps 199 from being taken as an integer.
    run = run_grammar(rule, "199-01-01", value);
    EXPECT_FALSE(run.matched);
    EXPECT_EQ(run.error, "");

    // The integer alternative must refuse 5 when a minus sign follows, even after a blank. If it
    // took the 5, the rest of the subtraction would be left behind a finished literal.
    for (const std::string text : {"5 - 2", "5-2", "x + 1", "(1)"}) {
        run = run_grammar(rule, text, value);
        EXPECT_FALSE(run.matched) << text;
        EXPECT_EQ(run.error, "") << text;
        EXPECT_EQ(run.rest, text) << text;
    }

    // A dotted quad reads as the real number 10.0, leaving ".0.1".
    run = run_grammar(rule, "10.0.0.1", value);
    ASSERT_TRUE(run.matched);
    EXPECT_EQ(value, literal_value{10.0});
    EXPECT_EQ(run.rest, ".0.1");

    // A number too large for 64 bits is no integer: the time alternative
    // reads its first four digits as a year and leaves the rest.
    run = run_grammar(rule, "9223372036854775808", value);
    ASSERT_TRUE(run.matched);
    // The text is one above the largest 64-bit integer. Index 3 is the time alternative; four of
    // the 19 digits are used and 15 remain.
    EXPECT_EQ(value.index(), 3u);
    EXPECT_EQ(run.rest, "372036854775808");
}

TEST(ValueLiteral, SyntaxErrorsComeFromTheAlternatives)
{
    const zdr::query::grammar::value_literal_rule rule;
    // An impossible date is blamed at its first character, after any blanks, hence columns 0 and
    // 2. The unclosed string and the fraction without digits are blamed at the end of the text,
    // columns 9 and 20.
    const std::vector<std::pair<std::string, std::size_t>> cases = {
        {"2021-02-30", 0}, // an impossible date, not 2021 - 2 - 30
        {"  2021-13-01, 4", 2}, {"'unclosed", 9}, {"ip(10.0.0)", 9}, {"2021-06-01T10:00:00.", 20},
    };
    for (const auto& [text, column] : cases) {
        error_context context;
        literal_value value;
        EXPECT_EQ(run_labelled(rule, text, value, context).error, preset_report(text, column)) << text;
    }
}

TEST(BooleanLiteral, EachLetterInEitherCase)
{
    namespace qi = boost::spirit::qi;
    const auto parse = [](const std::string& text, bool& value) {
        const char* first = text.data();
        // Without the post-skip, blanks after the word would stay in the rest. The parser moves
        // first forward, so the string built from it below is the unread text.
        const bool ok = qi::phrase_parse(first, text.data() + text.size(), zdr::query::grammar::boolean_literal,
                                         qi::ascii::space, qi::skip_flag::dont_postskip, value);
        return std::pair{ok, std::string(first)};
    };
    const std::vector<std::tuple<std::string, bool, std::string>> accepted = {
        {"TRUE", true, ""},   {"true", true, ""},       {"True", true, ""},     {"tRuE", true, ""},
        {"False", false, ""}, {"  false,", false, ","}, {"truest", true, "st"},
    };
    for (const auto& [text, expected, rest] : accepted) {
        // Starts as the opposite of the expected value, so a parse that stores nothing fails.
        bool value = !expected;
        EXPECT_EQ(parse(text, value), (std::pair{true, rest})) << text;
        EXPECT_EQ(value, expected) << text;
    }
    // The byte d4 is the letter T (54) with its top bit set; case folding must not take it for a
    // T.
    for (const std::string text : {"1", "0", "yes", "on", "tru", "\xd4rue"}) {
        bool value = false;
        EXPECT_FALSE(parse(text, value).first) << text;
    }
}

TEST(QuotedChar, EscapesAndPlainCharacters)
{
    const zdr::query::grammar::quoted_char_rule rule;
    // Blanks are skipped before the opening quote but not inside the quotes, where a blank is the
    // character itself.
    const std::vector<std::pair<std::string, char>> accepted = {
        {"'a'", 'a'},     {"' '", ' '},    {"'\\t'", '\t'}, {"'\\n'", '\n'}, {"'\\r'", '\r'},
        {"'\\\\'", '\\'}, {"'\\''", '\''}, {"  ';'", ';'},  {"'\"'", '"'},
    };
    for (const auto& [text, expected] : accepted) {
        char value = 0;
        const auto run = run_grammar(rule, text, value);
        ASSERT_TRUE(run.matched) << text;
        EXPECT_EQ(value, expected) << text;
        EXPECT_EQ(run.rest, "") << text;
    }
    // Two apostrophes, two letters, an unknown or upper-case escape, a lone
    // backslash (taken as the escape of the closing apostrophe).
    for (const std::string text : {"''", "'ab'", "'\\x'", "'\\N'", "'\\'", "a"}) {
        char value = 0;
        const auto run = run_grammar(rule, text, value);
        EXPECT_FALSE(run.matched) << text;
        // Quiet even when the closing quote is missing, unlike an unclosed string in the value
        // rule, which is reported.
        EXPECT_EQ(run.error, "") << text;
    }
}

} // namespace

} // namespace test_literals
