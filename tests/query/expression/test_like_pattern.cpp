/*
 * Checks how LIKE patterns turn into regular expressions and how pattern operators turn into
 * condition nodes. The translation is first compared as text, then run through
 * make_pattern_condition, whose node yields a regex_literal that is matched against sample texts.
 * pattern_of finds that literal for each of the four node types, and whole_match applies it to a
 * complete text. The remaining cases fix the node and case flag of each operator, the empty
 * pattern, which has no compiled regex, and the two ways of failing: an empty result for an
 * unsuitable operator or operand, and an exception for a pattern that does not compile.
 */
#include <string>
#include <utility>
#include <vector>

#include <boost/regex.hpp>
#include <gtest/gtest.h>

#include "zdr/query/expression/like_pattern.hpp"
#include "zdr/sys/result_code.hpp"

namespace test_like_pattern {

namespace {

using zdr::query::conditional_expression;
using zdr::query::identifier;
using zdr::query::like_pattern_to_regex;
using zdr::query::make_pattern_condition;
using zdr::query::regex_literal;
namespace tag = zdr::query::condition_tag;

// The wildcards become .* and a single dot, and characters special to a regular expression gain a
// backslash. A hyphen needs none, because brackets are escaped too and so no character class can
// arise.
TEST(LikePattern, TranslatesWildcardsEscapesAndSpecialCharacters)
{
    // Backslashes are doubled by C++: "50\\%" is the four characters 50\% on both sides.
    const struct {
        std::string like;
        std::string regex;
    } cases[] = {
        {"a%b_c", "a.*b.c"},
        {"100%", "100.*"},
        {"%", ".*"},
        {"", ""},
        {"a.b", "a\\.b"},
        {"(x)", "\\(x\\)"},
        {"1+1", "1\\+1"},
        {"^x$", "\\^x\\$"},
        {"a*", "a\\*"},
        {"a-b", "a-b"},
        {"a?", "a\\?"},
        {"{1}", "\\{1\\}"},
        {"[a|b]", "\\[a\\|b\\]"},
        // A backslash keeps the byte after it as written; a trailing one goes.
        {"50\\%", "50\\%"},
        {"a\\_b", "a\\_b"},
        {"ab\\", "ab"},
        {"\\\\", "\\\\"},
        // Bytes, not characters: a multi-byte character is copied as it is.
        {"\xc3\xa9_", "\xc3\xa9."},
    };
    for (const auto& c : cases) EXPECT_EQ(like_pattern_to_regex(c.like), c.regex) << "LIKE '" << c.like << "'";
}

// The operator's node over column x, with the compiled pattern it holds.
const regex_literal& pattern_of(const conditional_expression& condition)
{
    // The returned reference points into this condition, so the caller must keep the condition
    // alive while using it.
    const auto& storage = condition.storage();
    switch (condition.tag()) {
    // The index in the storage variant is one less than the tag, hence the - 1 in each branch.
    case tag::match: return std::get<regex_literal>(std::get<tag::match - 1>(storage)->right.storage());
    case tag::no_match: return std::get<regex_literal>(std::get<tag::no_match - 1>(storage)->right.storage());
    case tag::insensitive_match:
        return std::get<regex_literal>(std::get<tag::insensitive_match - 1>(storage)->right.storage());
    // Any other tag lands here too; std::get then throws std::bad_variant_access instead of
    // returning a wrong pattern.
    default: return std::get<regex_literal>(std::get<tag::no_insensitive_match - 1>(storage)->right.storage());
    }
}

bool whole_match(const regex_literal& pattern, const std::string& text)
{
    // An empty pattern has no compiled regex, and dereferencing the null pointer would be
    // undefined; such a pattern fits the empty text alone.
    if (!pattern.compiled) return text.empty();
    // regex_match has to consume the complete text, unlike regex_search, so 'a+' does not accept
    // "ab".
    return boost::regex_match(text, *pattern.compiled);
}

TEST(LikePattern, TranslatedPatternsMatchWholeTexts)
{
    // matches and misses belong together: 'a%b_c' accepts "abxc", where % takes nothing and _
    // takes x, but not "abc", which leaves no byte for _.
    const struct {
        std::string op;
        std::string pattern;
        std::vector<std::string> matches;
        std::vector<std::string> misses;
    } cases[] = {
        {"like", "a%b_c", {"abxc", "aXYZb-c"}, {"abc", "Abxc", "xabxc", "abxcx"}},
        {"like", "100%", {"100", "100 ms", "1000"}, {"10", " 100"}},
        {"like", "50\\%", {"50%"}, {"500", "50"}},
        {"like", "a\\_b", {"a_b"}, {"axb"}},
        {"like", "a.b", {"a.b"}, {"axb"}},
        {"like", "^x$", {"^x$"}, {"x"}},
        {"like", "(x)|[y]", {"(x)|[y]"}, {"x", "y"}},
        {"like", "1+1", {"1+1"}, {"11", "111"}},
        {"like", "ab\\", {"ab"}, {"ab\\"}},
        // "_" is one byte: a two-byte character needs two.
        {"like", "_", {"a"}, {"\xc3\xa9", ""}},
        {"like", "__", {"\xc3\xa9"}, {"a"}},
        {"like", "ABC", {"ABC"}, {"abc"}},
        {"ilike", "ABC", {"ABC", "abc", "aBc"}, {"abcd"}},
        {"ilike", "a%", {"Apple", "a"}, {"bA"}},
        // The regular-expression operators take the pattern as written.
        {"~", "^a+$", {"aaa"}, {"b", "AAA"}},
        {"~*", "a+", {"aAa"}, {"ab"}},
    };
    // Each pattern goes through the operator, so translation, compilation and case handling are
    // tested together.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.op + " '" + c.pattern + "'");
        const auto condition = make_pattern_condition(c.op, identifier("x"), c.pattern);
        ASSERT_TRUE(condition.has_value());
        const regex_literal& pattern = pattern_of(*condition);
        for (const std::string& text : c.matches) EXPECT_TRUE(whole_match(pattern, text)) << "'" << text << "'";
        for (const std::string& text : c.misses) EXPECT_FALSE(whole_match(pattern, text)) << "'" << text << "'";
    }
}

// Negation and case are independent: NOT or ! selects the negated node, and an i or a * selects
// the insensitive one with case_sensitive 0. Only the LIKE family translates, so 'a%' stays a%
// under !~ but becomes a.* under ILIKE.
TEST(LikePattern, OperatorsPickNodeAndCase)
{
    const struct {
        std::string op;
        std::string written;
        std::uint8_t tag;
        std::string pattern;
        std::uint8_t case_sensitive;
    } cases[] = {
        {"~", "^a+", tag::match, "^a+", 1},
        {"!~", "a%", tag::no_match, "a%", 1},
        {"~*", "^a+", tag::insensitive_match, "^a+", 0},
        {"!~*", "a", tag::no_insensitive_match, "a", 0},
        {"like", "abc", tag::match, "abc", 1},
        {"not like", "a_", tag::no_match, "a.", 1},
        {"ilike", "a%", tag::insensitive_match, "a.*", 0},
        {"not ilike", "a%", tag::no_insensitive_match, "a.*", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.op);
        const auto condition = make_pattern_condition(c.op, identifier("x"), c.written);
        ASSERT_TRUE(condition.has_value());
        EXPECT_EQ(condition->tag(), c.tag);
        const regex_literal& pattern = pattern_of(*condition);
        EXPECT_EQ(pattern.pattern, c.pattern);
        EXPECT_EQ(pattern.case_sensitive, c.case_sensitive);
        EXPECT_NE(pattern.compiled, nullptr);
    }
}

TEST(LikePattern, EmptyPatternMatchesOnlyTheEmptyText)
{
    const auto condition = make_pattern_condition("like", identifier("x"), std::string());
    ASSERT_TRUE(condition.has_value());
    const regex_literal& pattern = pattern_of(*condition);
    // A null pointer is the expected state here, not a failure; code that uses the literal has to
    // test for it.
    EXPECT_EQ(pattern.compiled, nullptr);
    EXPECT_TRUE(whole_match(pattern, ""));
    EXPECT_FALSE(whole_match(pattern, "a"));
}

TEST(LikePattern, RefusesWhatIsNotAPatternCondition)
{
    // Only a string literal is a pattern.
    EXPECT_FALSE(make_pattern_condition("like", identifier("x"), identifier("other")).has_value());
    // For an operand that is not a string the result is empty and nothing is thrown; exceptions
    // are kept for strings that fail to compile.
    EXPECT_FALSE(make_pattern_condition("~", identifier("x"), std::int64_t{1}).has_value());
    // Texts are exact.
    EXPECT_FALSE(make_pattern_condition("LIKE", identifier("x"), std::string("a")).has_value());
    // A valid operator that is not a pattern operator is refused in the same way as an unknown
    // text.
    EXPECT_FALSE(make_pattern_condition("=", identifier("x"), std::string("a")).has_value());
}

// A pattern that does not compile fails the condition with the invalid
// regular expression error rather than matching only the empty text.
TEST(LikePattern, PatternsThatDoNotCompileFailWithTheirError)
{
    // The four patterns are broken in different ways: an unclosed group, a repeat whose lower
    // bound exceeds the upper, an unclosed class and a stray closing parenthesis.
    for (const auto& [op, pattern] :
         std::vector<std::pair<std::string, std::string>>{{"~", "(a"}, {"~*", "a{2,1}"}, {"!~", "[a"}, {"!~*", "a)"}}) {
        SCOPED_TRACE(op + " " + pattern);
        try {
            (void)make_pattern_condition(op, identifier("x"), pattern);
            // Reached only if the call returns. An exception of another type passes the handler
            // below and is reported by the test framework.
            ADD_FAILURE() << "no failure";
        } catch (const zdr::api_exception& e) {
            EXPECT_EQ(e.code(), zdr_e_invalid_regex);
            EXPECT_EQ(e.message(), "the regular expression is invalid");
        }
    }
}

} // namespace

} // namespace test_like_pattern
