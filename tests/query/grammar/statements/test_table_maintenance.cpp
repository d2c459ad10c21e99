// DROP TABLE, REPAIR TABLE and TRIM TABLE: texts to records, and the label
// and caret of every refused text.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/query/grammar/statements/statement_test_support.hpp"

namespace test_table_maintenance {

namespace {

using namespace zdr::query::ast;
using zdr::test::tables_shape;
using zdr::test::time_ranges_shape;
using zdr::test::table_statements::default_range_shape;
using zdr::test::table_statements::parse_as;

// 2020-01-01 to 2020-01-02 UTC, in seconds.
using zdr::test::table_statements::jan_1_to_2;
// All three statements share this label for a missing or malformed table list, so a changed
// wording in the grammar is followed here once.
constexpr const char* from_label = "table_name or FIND(...), ...";
constexpr const char* ranges_label = "[RANGE(begin, end or +/-offset), ...]";
using zdr::test::table_statements::end_label;

TEST(DropTable, Records)
{
    struct row {
        std::string text;
        bool if_exists;
        std::string tables;
    };
    // The spellings matter more than the names: a quoted "if" is a table, and iffy is one too,
    // because the keyword IF must end at a word boundary. The expected tables column is a
    // normalised shape, so "a ,b;" and "a, b" both read "a, b".
    const std::vector<row> rows = {
        {"DROP TABLE a, b", false, "a, b"},           {"drop table if exists a", true, "a"},
        {"Drop Table If Exists a ,b;", true, "a, b"}, {"DROP TABLE \"if\"", false, "if"},
        {"DROP TABLE iffy", false, "iffy"},           {"DROP\tTABLE\n\"my table\"", false, "my table"},
    };
    for (const auto& r : rows) {
        const auto record = parse_as<parsed_drop_table>(r.text);
        // EXPECT keeps the loop running after a mismatch, and the streamed text tells which row it
        // was.
        EXPECT_EQ(record.if_exists, r.if_exists) << r.text;
        EXPECT_EQ(tables_shape(record.tables), r.tables) << r.text;
    }
}

TEST(DropTable, Refusals)
{
    // Columns count from 0, so the u of "DROP TABLE t u" is at 13, and a caret past the end equals
    // the text's length. A trailing comma is not taken into the list: "DROP TABLE t," is refused
    // at the comma, 12, as left-over input. In the last row the extra number is the line, counted
    // from 1, and the column is then counted within that line.
    zdr::test::table_statements::expect_refusals({
        {"DROP TABLE IF a", "EXISTS", 14},
        // The bare word if always starts IF EXISTS.
        {"DROP TABLE if", "EXISTS", 13},
        {"DROP TABLE", from_label, 10},
        {"DROP TABLE IF EXISTS", from_label, 20},
        {"DROP TABLE t u", end_label, 13},
        {"DROP TABLE t,", end_label, 12},
        {"DROP TABLES t", "TABLE, USER or USER_PROPERTY", 0},
        {"DROP\nTABLE\n  ,", from_label, 2, 3},
    });
}

TEST(RepairTable, Records)
{
    struct row {
        std::string text;
        std::string tables;
        std::string ranges;
        int index;
    };
    // The end may be an offset from the begin: 2020-01-01 with +1d must give the same range as the
    // written end 2020-01-02. Without an IN clause the record carries the default range.
    const std::vector<row> rows = {
        {"REPAIR TABLE t", "t", default_range_shape, 0},
        {"repair table t index", "t", default_range_shape, 1},
        {"REPAIR TABLE t, u INDEX;", "t, u", default_range_shape, 1},
        {"REPAIR TABLE t IN RANGE(2020-01-01, +1d)", "t", jan_1_to_2, 0},
        {"Repair Table t in range(2020-01-01, 2020-01-02)", "t", jan_1_to_2, 0},
    };
    for (const auto& r : rows) {
        const auto record = parse_as<parsed_repair_table>(r.text);
        EXPECT_EQ(tables_shape(record.tables), r.tables) << r.text;
        EXPECT_EQ(time_ranges_shape(record.time_ranges), r.ranges) << r.text;
        EXPECT_EQ(record.index, r.index) << r.text;
    }
}

TEST(RepairTable, Refusals)
{
    // INDEX and IN RANGE exclude each other, so after INDEX the word IN at 21 is left-over input.
    zdr::test::table_statements::expect_refusals({
        // Neither INDEX nor IN (word boundary): the word is left over.
        {"REPAIR TABLE t INDEXES", end_label, 15},
        {"REPAIR TABLE t INDEX IN RANGE(2020-01-01, +1d)", end_label, 21},
        {"REPAIR TABLE", from_label, 12},
        {"REPAIR TABLE t IN", ranges_label, 17},
        // REPAIR without TABLE fails quietly; the dispatch reports it.
        {"REPAIR t", "TABLE", 0},
        {"REPAIR TABLES t", "TABLE", 0},
    });
}

TEST(TrimTable, Records)
{
    struct row {
        std::string text;
        std::string tables;
        std::string ranges;
    };
    // Square brackets around a single range are optional and leave no trace in the record.
    const std::vector<row> rows = {
        {"TRIM TABLE t", "t", default_range_shape},
        {"trim table t, u in range(2020-01-01, 2020-01-02)", "t, u", jan_1_to_2},
        {"TRIM TABLE t IN [RANGE(2020-01-01, +1d)];", "t", jan_1_to_2},
    };
    for (const auto& r : rows) {
        const auto record = parse_as<parsed_trim>(r.text);
        EXPECT_EQ(tables_shape(record.tables), r.tables) << r.text;
        EXPECT_EQ(time_ranges_shape(record.time_ranges), r.ranges) << r.text;
    }
}

TEST(TrimTable, Refusals)
{
    // Unlike REPAIR, a missing TABLE is reported after the word TRIM, not at column 0. TRIM has no
    // INDEX option, so that word is left over at 13.
    zdr::test::table_statements::expect_refusals({
        {"TRIM t", "TABLE", 5},
        {"TRIM", "TABLE", 4},
        {"TRIM TABLE", from_label, 10},
        {"TRIM TABLE t IN", ranges_label, 15},
        {"TRIM TABLE t INDEX", end_label, 13},
    });
}

} // namespace

} // namespace test_table_maintenance
