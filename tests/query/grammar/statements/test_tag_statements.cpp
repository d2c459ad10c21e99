// ATTACH TAGS, DETACH TAGS and GET TAGS: records and syntax errors.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/query/grammar/statements/statement_test_support.hpp"

namespace test_tag_statements {

namespace {

using namespace zdr::query::ast;
using zdr::test::table_statements::expect_refused;
using zdr::test::table_statements::parse_as;
using zdr::test::table_statements::tables_text;

using strings = std::vector<std::string>;

TEST(TagStatements, Records)
{
    struct row {
        std::string text;
        strings tags;
        std::string tables;
    };
    // Tags are kept exactly as quoted, in order: an empty tag, a repeated tag and the blanks
    // inside ' x ' all survive, and only the escape in 'it\'s' is resolved. The closing quote ends
    // a tag, so TO may follow it without white space. A FIND table is compared only as the word
    // "FIND", not by its condition.
    const std::vector<row> attach = {
        {"ATTACH TAGS 'a', 'b' TO t1, t2", {"a", "b"}, "t1, t2"},
        {"attach tags 'a' to t", {"a"}, "t"},
        {"ATTACH TAGS 'it\\'s' TO t", {"it's"}, "t"},
        {"ATTACH TAGS '' TO t", {""}, "t"},
        {"ATTACH TAGS 'a', 'a' TO t", {"a", "a"}, "t"},
        {"ATTACH TAGS 'a'TO t", {"a"}, "t"},
        {"ATTACH\nTAGS\t' x '\n,'y'\nTO FIND(TAG='z') ;", {" x ", "y"}, "FIND"},
    };
    for (const auto& r : attach) {
        const auto record = parse_as<parsed_attach_tags>(r.text);
        EXPECT_EQ(record.tags, r.tags) << r.text;
        EXPECT_EQ(tables_text(record.tables), r.tables) << r.text;
    }
    const auto detach = parse_as<parsed_detach_tags>("detach TAGS 'a','b' from t AS x");
    // The parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(detach.tags, (strings{"a", "b"}));
    EXPECT_EQ(tables_text(detach.tables), "t AS x");
    EXPECT_EQ(tables_text(parse_as<parsed_get_tags>("GET TAGS FROM t1, t2").tables), "t1, t2");
    EXPECT_EQ(tables_text(parse_as<parsed_get_tags>("get tags from FIND(TAG='a')").tables), "FIND");
}

TEST(TagStatements, SyntaxErrors)
{
    const std::string from = "table_name or FIND(...), ...";
    // A missing word or tag is reported directly after the last part read, before any white space:
    // in "ATTACH TAGS 'a' 'b' TO t" the first tag ends at 14, so the caret is at 15, not under 'b'
    // at 16. A bad table list is instead reported after the white space, as with the comma at 19.
    // "TAGSFROM" shows that TAGS needs a word boundary.
    const std::vector<zdr::test::table_statements::refusal> rows = {
        {"ATTACH TAGS a TO t", "TAGS", 11},
        {"ATTACH TAGS TO t", "TAGS", 11},
        {"ATTACH TAGS 'a' 'b' TO t", "TO", 15},
        // The list ends before a "," without a tag after it.
        {"ATTACH TAGS 'a', TO t", "TO", 15},
        // An unterminated tag: the quoted text's own failure, still "TAGS".
        {"ATTACH TAGS 'a TO t", "TAGS", 19},
        {"ATTACH TAGS 'a' TO", from, 18},
        {"ATTACH TAGS 'a' TO ,t", from, 19},
        {"ATTACH TAG 'a' TO t", "TAGS", 6},
        {"DETACH TAGS 'a' TO t", "FROM", 15},
        {"GET TAGS t", "FROM", 8},
        {"GET TAG FROM t", "TAGS", 3},
        {"GET TAGSFROM t", "TAGS", 3},
        {"GET TAGS FROM t u", "end of input and ';'", 16},
    };
    for (const auto& r : rows) expect_refused(r);
}

} // namespace

} // namespace test_tag_statements
