// INSERT: texts to records (values and SELECT forms), the count of values
// per row, and the label and caret of every refused text.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/query/grammar/statements/statement_test_support.hpp"

namespace test_insert {

namespace {

using zdr::query::ast::parsed_insert_table;
using zdr::test::table_statements::parse_as;

using zdr::test::table_statements::end_label;
constexpr const char* columns_label = "SELECT or ($timestamp, column_name, ...)";

// Rows as "v,v | v,v".
std::string rows_shape(const parsed_insert_table& record)
{
    std::string out;
    for (const auto& row : record.rows) {
        if (!out.empty()) out += " | ";
        std::string values;
        for (const auto& value : row) values += (values.empty() ? "" : ",") + zdr::test::shape(value);
        out += values;
    }
    return out;
}

TEST(Insert, ValuesRecords)
{
    struct row {
        std::string text;
        std::string table;
        std::vector<std::string> columns;
        std::string rows;
    };
    const std::vector<row> rows = {
        {"INSERT INTO t ($timestamp, x) VALUES (2020-01-01, 1), (2020-01-02, 'a')",
         "t",
         {"$timestamp", "x"},
         "ts(1577836800.0),1 | ts(1577923200.0),'a'"},
        {"insert Into t($timestamp,x)values(2020-01-01,1),(2020-01-02,'a');",
         "t",
         {"$timestamp", "x"},
         "ts(1577836800.0),1 | ts(1577923200.0),'a'"},
        // Names as written: $timestamp need not come first.
        {"INSERT INTO \"my t\" (a) VALUES (NULL), (null), (1.5), ( 'x' )", "my t", {"a"}, "NULL | NULL | 1.5d | 'x'"},
        // A literal followed by an operator is read as an expression.
        {"INSERT INTO t (a, b) VALUES (1 + 2, a > 1)", "t", {"a", "b"}, "plus(1,2),greater(a,1)"},
    };
    for (const auto& r : rows) {
        const auto record = parse_as<parsed_insert_table>(r.text);
        EXPECT_EQ(record.table_name, r.table) << r.text;
        EXPECT_EQ(record.columns, r.columns) << r.text;
        EXPECT_EQ(rows_shape(record), r.rows) << r.text;
        EXPECT_FALSE(record.select.has_value()) << r.text;
    }
}

TEST(Insert, SelectRecord)
{
    const auto record = parse_as<parsed_insert_table>("INSERT INTO t SELECT a FROM u");
    EXPECT_EQ(record.table_name, "t");
    EXPECT_TRUE(record.columns.empty());
    EXPECT_TRUE(record.rows.empty());
    ASSERT_TRUE(record.select.has_value());
    EXPECT_EQ(zdr::test::select_text(*record.select), "select_list: a 'a'\nfrom.tables: u\n");
}

TEST(Insert, Refusals)
{
    zdr::test::table_statements::expect_refusals({
        // A first row with another count of values than of names.
        {"INSERT INTO t (a, b) VALUES (1, 2, 3)", "2 values instead of 3", 28},
        {"INSERT INTO t VALUES (1)", "0 values instead of 1", 21},
        // A later one ends the rows before its ",".
        {"INSERT INTO t (a, b) VALUES (1, 2), (1, 2, 3)", end_label, 34},
        {"INSERT INTO t (a) VALUES (1),", end_label, 28},
        // Neither form complete.
        {"INSERT INTO t", "VALUES", 13},
        {"INSERT INTO t (a)", "VALUES", 14},
        {"INSERT INTO t (a) SELECT a FROM u", "VALUES", 14},
        {"INSERT INTO t ()", columns_label, 15},
        {"INSERT INTO t (a b) VALUES (1)", columns_label, 17},
        {"INSERT INTO t (a) VALUES ()", "(absolute_time, column_value, ...), ...", 26},
        {"INSERT INTO t (a) VALUES 1", "(absolute_time, column_value, ...), ...", 25},
        {"INSERT INTO t (a) VALUES (1", "')'", 27},
        {"INSERT INTO t (a) VALUES (1 2)", "')'", 28},
        {"INSERT t", "INTO", 7},
        {"INSERT INTO", "table_name", 11},
    });
}

// The count of names belongs to the parse: a parse with two columns after
// one with three still counts two.
TEST(Insert, CountsAreKeptPerParse)
{
    EXPECT_EQ(parse_as<parsed_insert_table>("INSERT INTO t (a, b, c) VALUES (1, 2, 3)").rows.size(), 1u);
    zdr::test::table_statements::expect_refusals(
        {{"INSERT INTO t (a, b) VALUES (1, 2, 3)", "2 values instead of 3", 28}});
    EXPECT_EQ(parse_as<parsed_insert_table>("INSERT INTO t (a) VALUES (1), (2)").rows.size(), 2u);
}

} // namespace

} // namespace test_insert
