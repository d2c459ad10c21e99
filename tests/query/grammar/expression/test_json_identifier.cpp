// Columns with JSON paths: [table.]column[::json path].
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/query/grammar_runner.hpp"
#include "zdr/query/grammar/expression/json_identifier_parser.hpp"

namespace test_json_identifier {

namespace {

using zdr::query::identifier;
using zdr::query::json_path;

// An empty table means the column has no "t." prefix, and an empty path means a plain column. Path
// steps are strings for member names and integers for array positions, in the order written.
struct json_case {
    const char* text;
    const char* table;
    const char* column;
    json_path path;
    const char* rest;
};

TEST(JsonIdentifier, ColumnsAndPaths)
{
    const zdr::query::json_identifier_parser parser;
    // A path closes with ->>, while -> only leads on to a further step. The lowest index is
    // spelled -2147483647 - 1 because 2147483648 does not fit an int, so its negation would have a
    // wider type.
    const std::vector<json_case> table{
        {"payload::json->>'price'", "", "payload", {"price"}, ""},
        {"t.payload::JSON->'a'->'b'->>0", "t", "payload", {"a", "b", 0}, ""},
        {"t.col::JSON->'a'->0->>'b'", "t", "col", {"a", 0, "b"}, ""},
        {"c::json->>-1", "", "c", {-1}, ""},
        {"c::json->>+2", "", "c", {2}, ""},
        {"c::json->-1->>+2", "", "c", {-1, 2}, ""},
        {"c::json->>2147483647", "", "c", {2147483647}, ""},
        {"c::json->>-2147483648", "", "c", {std::int32_t{-2147483647 - 1}}, ""},
        {"c::json->>'it\\'s'", "", "c", {"it's"}, ""},
        {"c", "", "c", {}, ""},
        {"c ::json->>'a'", "", "c", {}, " ::json->>'a'"},
    };
    for (const json_case& row : table) {
        SCOPED_TRACE(row.text);
        // A new identifier for each row keeps path steps of an earlier row out of the comparison.
        identifier column;
        const zdr::test::grammar_run run = zdr::test::run_grammar(parser, row.text, column);
        ASSERT_TRUE(run.matched) << run.error;
        EXPECT_EQ(column.table_name, row.table);
        EXPECT_EQ(column.column_name, row.column);
        EXPECT_EQ(column.path, row.path);
        EXPECT_EQ(run.rest, row.rest);
    }
}

// After "::" the word json and then a whole path are required; an index
// outside the signed 32-bit range is no path step.
TEST(JsonIdentifier, SyntaxErrors)
{
    const zdr::query::json_identifier_parser parser;
    struct refused {
        const char* text;
        std::size_t column; // of the caret
    };
    // Carets count from 0. A bad step is reported where the path begins, 7 being just past
    // "c::json", but an unclosed quote at the end of the text, 12.
    const std::vector<refused> table{
        {"c::json->'a'", 7},          {"c::json", 7},       {"c::text", 3}, {"c::json->>2147483648", 7},
        {"c::json->>-2147483649", 7}, {"c::json->>'a", 12},
    };
    for (const refused& row : table) {
        SCOPED_TRACE(row.text);
        identifier column;
        const zdr::test::grammar_run run = zdr::test::run_grammar(parser, row.text, column);
        EXPECT_FALSE(run.matched);
        ASSERT_NE(run.error, "");
        // Only the last line of the report is compared, so the caret is checked and the wording is
        // not.
        EXPECT_EQ(run.error.substr(run.error.rfind('\n') + 1), std::string(row.column, ' ') + "^");
    }
}

} // namespace

} // namespace test_json_identifier
