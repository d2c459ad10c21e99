// Names, qualified names, quoted texts and grantee lists.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "grammar_runner.hpp"
#include "zdr/query/grammar/lexical/lexical_rules.hpp"

namespace test_lexical_rules {

namespace {

using namespace zdr::query::grammar;
using zdr::test::run_grammar;

// One input and what a rule should make of it, used by the identifier and the quoted string tests.
// The value is compared only when a match is expected, the rest for a failed match too: "a-b"
// matches as "a" and leaves "-b", while "1x" fails and leaves all of its text.
struct name_case {
    std::string text;
    bool matched;
    std::string value;
    std::string rest;
};

TEST(IdentifierRule, PlainAndQuotedNames)
{
    const identifier_rule rule;
    // Unquoted names that begin with a dollar sign come back in lower case, while "Price" keeps
    // its capital. Inside quotes a backslash is dropped and the character after it taken as it
    // stands, so a backslash before n gives the letter n and not a line break.
    const std::vector<name_case> cases = {
        {"Price", true, "Price", ""},
        {"$TIMESTAMP", true, "$timestamp", ""},
        {"$Timestamp", true, "$timestamp", ""},
        {"\"$TIMESTAMP\"", true, "$TIMESTAMP", ""}, // quoted names keep their case
        {"a$b", true, "a$b", ""},
        {"_x1", true, "_x1", ""},
        {"$1", true, "$1", ""},
        {"1x", false, "", "1x"},
        {"a-b", true, "a", "-b"},
        {"price double", true, "price", " double"},
        {"  price", true, "price", ""}, // pre-skipped only when called under a skipper; qi::parse skips nothing
        {"caf\xc3\xa9", true, "caf", "\xc3\xa9"},
        {"\"coinbase/btc-usd/trades\"", true, "coinbase/btc-usd/trades", ""},
        {"\"a b.c\"", true, "a b.c", ""},
        {R"("say \"hi\"")", true, "say \"hi\"", ""},
        {R"("a\\b")", true, "a\\b", ""},
        {R"("\n")", true, "n", ""},
        {"\"caf\xc3\xa9\"", true, "caf\xc3\xa9", ""},
    };
    for (const auto& c : cases) {
        std::string value;
        const auto run = run_grammar(rule, c.text, value);
        // Rows with leading blanks end here: only their text is used, their other fields are not
        // read.
        if (c.text.starts_with("  ")) {
            EXPECT_FALSE(run.matched) << c.text; // a lexeme does not skip by itself
            continue;
        }
        EXPECT_EQ(run.matched, c.matched) << c.text;
        // A plain mismatch such as "1x" also leaves the error empty; it is not a syntax error.
        EXPECT_EQ(run.error, "") << c.text;
        if (c.matched) {
            EXPECT_EQ(value, c.value) << c.text;
        }
        EXPECT_EQ(run.rest, c.rest) << c.text;
    }
}

// A text that must fail with a report, compared whole: line number, expected component, the line
// itself and the caret.
struct error_case {
    std::string text;
    std::string report; // with an empty label: the failing component's description
};

TEST(IdentifierRule, MalformedQuotedNamesAreSyntaxErrors)
{
    const identifier_rule rule;
    // The caret shows where the rule stopped. In the empty name it stands under the second quote,
    // since at least one character is required; in the other two it stands after all four
    // characters, where the closing quote or the escaped character is missing.
    const std::vector<error_case> cases = {
        {"\"\"", "At line 1: expected <alternative><expect_operator>\"\\\"<char><difference><char>\"\"\".\n\"\"\n ^"},
        {"\"abc", "At line 1: expected \"\"\".\n\"abc\n    ^"},
        {"\"ab\\", "At line 1: expected <char>.\n\"ab\\\n    ^"},
    };
    for (const auto& c : cases) {
        std::string value;
        const auto run = run_grammar(rule, c.text, value);
        EXPECT_FALSE(run.matched) << c.text;
        EXPECT_EQ(run.error, c.report) << c.text;
    }
}

TEST(QuotedStringRule, EscapesAndEmptyText)
{
    const quoted_string_rule rule;
    // Unlike a quoted name, a quoted text may be empty. It may also hold a line break.
    const std::vector<name_case> cases = {
        {"'it\\'s'", true, "it's", ""}, {"''", true, "", ""},
        {"'a''b'", true, "a", "'b'"}, // a doubled quote is no escape
        {"'a\\\\b'", true, "a\\b", ""}, {"'caf\xc3\xa9\n'", true, "caf\xc3\xa9\n", ""},
        {"abc", false, "", "abc"},
    };
    for (const auto& c : cases) {
        std::string value;
        const auto run = run_grammar(rule, c.text, value);
        EXPECT_EQ(run.matched, c.matched) << c.text;
        if (c.matched) {
            EXPECT_EQ(value, c.value) << c.text;
        }
        EXPECT_EQ(run.rest, c.rest) << c.text;
    }

    std::string value;
    // Once the opening quote is read, a missing end is a reported error, whereas "abc" above is a
    // mismatch without one.
    const auto unterminated = run_grammar(rule, "'abc", value);
    EXPECT_FALSE(unterminated.matched);
    EXPECT_EQ(unterminated.error, "At line 1: expected \"'\".\n'abc\n    ^");
    const auto trailing_backslash = run_grammar(rule, "'ab\\", value);
    EXPECT_EQ(trailing_backslash.error, "At line 1: expected <char>.\n'ab\\\n    ^");
}

TEST(QualifiedIdentifierRule, TableAndColumn)
{
    const qualified_identifier_rule rule;

    zdr::query::identifier qualified;
    EXPECT_TRUE(run_grammar(rule, "t.c", qualified).matched);
    EXPECT_EQ(qualified.table_name, "t");
    EXPECT_EQ(qualified.column_name, "c");
    // The table id is derived from the table's name, so the rule has to fill in both.
    EXPECT_EQ(qualified.table_id, zdr::id_of_name("t"));

    zdr::query::identifier quoted;
    // Each part follows its own form: the quoted table keeps its blank, the unquoted column is put
    // in lower case.
    EXPECT_TRUE(run_grammar(rule, "\"my table\".$X", quoted).matched);
    EXPECT_EQ(quoted.table_name, "my table");
    EXPECT_EQ(quoted.column_name, "$x");

    zdr::query::identifier alone;
    // The dot must follow the name directly. Here the blank ends the name, so "t" is taken as a
    // column without a table, and the dot is left unread.
    const auto spaced = run_grammar(rule, "t .c", alone);
    EXPECT_TRUE(spaced.matched);
    EXPECT_EQ(alone.column_name, "t");
    EXPECT_TRUE(alone.table_name.empty());
    EXPECT_TRUE(alone.table_id.is_zero());
    EXPECT_EQ(spaced.rest, " .c");

    // After a dot a column name must follow at once. Neither the end of the text nor a blank will
    // do, and both are errors, not a fallback to the plain column "t".
    for (const std::string text : {"t.", "t. c"}) {
        zdr::query::identifier broken;
        const auto run = run_grammar(rule, text, broken);
        EXPECT_FALSE(run.matched) << text;
        EXPECT_TRUE(run.error.ends_with("\n  ^")) << text << "\n" << run.error; // just after the dot
    }
}

TEST(IdentifierValueRule, UnqualifiedColumn)
{
    const identifier_value_rule rule;
    zdr::query::identifier value;
    EXPECT_TRUE(run_grammar(rule, "$Price", value).matched);
    EXPECT_EQ(value, zdr::query::identifier("$price"));
    EXPECT_TRUE(value.table_id.is_zero());
}

TEST(GranteeListRule, NamesAroundCommas)
{
    const grantee_list_rule rule;
    std::vector<std::string> names;
    // Blanks on either side of a comma do not become part of the names.
    const auto run = run_grammar(rule, "a , b,c", names);
    EXPECT_TRUE(run.matched);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));

    std::vector<std::string> dangling;
    // A comma without a name after it does not fail the list: the match ends after "b" and the
    // comma stays unread for whatever follows.
    const auto stop = run_grammar(rule, "a, b,", dangling);
    EXPECT_TRUE(stop.matched);
    EXPECT_EQ(dangling, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(stop.rest, ",");
}

} // namespace

} // namespace test_lexical_rules
