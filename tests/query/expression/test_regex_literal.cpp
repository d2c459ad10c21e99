// The pattern literal: compiling it (success or the invalid regular
// expression error, the compiled form kept on failure) and testing whole
// texts against it. Expected answers are worked out by hand from the POSIX
// extended grammar and whole-text matching.
#include <string>
#include <string_view>
#include <vector>

#include <boost/system/error_code.hpp>
#include <gtest/gtest.h>

#include "zdr/query/expression/regex_literal.hpp"
#include "zdr/query/expression/regex_match.hpp"
#include "zdr/util/error_categories.hpp"

namespace test_regex_literal {

namespace {

using zdr::query::regex_literal;

TEST(RegexLiteral, CompileAnswersTheInvalidRegularExpressionError)
{
    regex_literal literal(1, "a+");
    ASSERT_TRUE(literal.is_valid());
    const auto first = literal.compiled;

    // A pattern the extended grammar refuses: query error 4, and the
    // compiled form stays the one from before.
    for (const char* broken : {"(ab", "a{2,1}", "[a", "a)", "*a"}) {
        SCOPED_TRACE(broken);
        literal.pattern = broken;
        const boost::system::error_code refused = literal.compile();
        EXPECT_EQ(refused, boost::system::error_code(4, zdr::query::query_category()));
        EXPECT_EQ(refused.message(), "the regular expression is invalid");
        EXPECT_EQ(literal.compiled, first);
    }

    literal.pattern = "b";
    EXPECT_FALSE(literal.compile().failed());
    EXPECT_NE(literal.compiled, first);
    EXPECT_TRUE(literal.matches("b"));

    // An empty pattern compiles to nothing.
    literal.pattern.clear();
    EXPECT_FALSE(literal.compile().failed());
    EXPECT_EQ(literal.compiled, nullptr);

    // A literal built from a broken pattern is invalid, and testing a text
    // against it fails with the error's text rather than answering.
    const regex_literal broken(1, "(ab");
    EXPECT_FALSE(broken.is_valid());
    try {
        (void)broken.matches("ab");
        ADD_FAILURE() << "a broken pattern answered";
    } catch (const zdr::api_exception& e) {
        EXPECT_EQ(e.code(), zdr_e_invalid_regex);
        EXPECT_EQ(e.message(), "the regular expression is invalid");
    }
}

TEST(RegexLiteral, MatchesWholeTextsOnly)
{
    struct row {
        int case_sensitive;
        const char* pattern;
        std::string_view text;
        bool matches;
    };
    const std::vector<row> table{
        {1, "", "", true},        {1, "", "a", false},         {0, "", "", true},
        {0, "", "a", false},      {0, "abc", "ABC", true},     {1, "abc", "ABC", false},
        {1, "b", "abc", false},   {1, "a.c", "abc", true},     {1, ".*b.*", "abc", true},
        {1, "ab.*", "abc", true}, {1, "ab.*", "ab", true},     {1, "ab.*", "xab", false},
        {0, "ab.", "ABC", true},  {1, "(a|b)+", "abba", true}, {1, "[[:digit:]]{2}", "42", true},
    };
    for (const row& r : table) {
        SCOPED_TRACE(std::string(r.pattern) + " / " + std::string(r.text));
        const regex_literal literal(static_cast<std::uint8_t>(r.case_sensitive), r.pattern);
        EXPECT_EQ(literal.matches(r.text), r.matches);
    }

    // A slice of a longer buffer is tested on its own length only.
    const std::string buffer = "abcdef";
    const regex_literal abc(1, "abc");
    EXPECT_TRUE(abc.matches(std::string_view(buffer).substr(0, 3)));
    EXPECT_FALSE(abc.matches(buffer));
}

} // namespace

} // namespace test_regex_literal
