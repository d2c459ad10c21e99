// ALTER TABLE: texts to records (one action each), the TTL in seconds, and
// the label and caret of every refused text.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/query/grammar/statements/statement_test_support.hpp"
#include "tests/query/statement_text.hpp"

namespace test_alter_table {

namespace {

using zdr::query::ast::parsed_alter_table;
using zdr::test::table_statements::parse_as;

// Checks ALTER TABLE from both sides: accepted texts go through parse_as and have their tables and
// action compared as short strings, refused texts go through expect_refusals and have the whole
// report compared. action_shape writes a record as such a string, so a row shows what is set and,
// by omission, what is not. A new case is a new row; a failed check prints its statement and the
// loop goes on to the next row.
constexpr const char* actions_label = "ADD, DROP, RENAME or SET";
using zdr::test::table_statements::end_label;
using zdr::test::table_statements::ttl_label;

// "add a:double b:int64 | drop a b | rename a>b | ttl 5", the parts that are set.
std::string action_shape(const parsed_alter_table& record)
{
    std::string out;
    // An entry brings its own leading space, so one column gives " price:double" and the prefix
    // added after the loop makes it "add price:double".
    for (const auto& column : record.added_columns)
        out += " " + column.name + ":" + zdr::test::column_type_text(column.type);
    if (!out.empty()) out = "add" + out;
    // The parts are joined without a separator. A record with both a dropped column a and a TTL of
    // 5 would read "drop attl 5" and match no row, so a second action cannot slip through.
    if (!record.dropped_columns.empty()) {
        out += "drop";
        for (const auto& name : record.dropped_columns) out += " " + name;
    }
    if (!record.column_renamings.empty()) {
        out += "rename";
        for (const auto& r : record.column_renamings) out += " " + r.old_name + ">" + r.new_name;
    }
    // A TTL of 0 prints nothing, which is why the rows for 999ms and 0s expect an empty action.
    if (record.ttl != 0) out += "ttl " + std::to_string(record.ttl);
    return out;
}

TEST(AlterTable, Records)
{
    struct row {
        std::string text;
        std::string tables;
        std::string action;
    };
    // The signed rows pin the direction of the truncation: -1500ms gives -1, where rounding down
    // would give -2.
    const std::vector<row> rows = {
        {"ALTER TABLE t ADD price double", "t", "add price:double"},
        {"alter table t add price double, qty int64", "t", "add price:double qty:int64"},
        // No COLUMN after ADD: the word names the new column.
        {"ALTER TABLE t ADD COLUMN string", "t", "add COLUMN:string"},
        {"ALTER TABLE t DROP COLUMN a, b", "t", "drop a b"},
        {"ALTER TABLE t DROP COLUMN a, a;", "t", "drop a a"},
        {"ALTER TABLE t RENAME COLUMN a TO b, c TO d", "t", "rename a>b c>d"},
        {"ALTER TABLE t1, t2 SET TTL 1h", "t1, t2", "ttl 3600"},
        // SET TTL in seconds: a day 86,400, a month 2,629,746, a year 12
        // months; truncated toward zero.
        {"ALTER TABLE t SET TTL 1d", "t", "ttl 86400"},
        {"ALTER TABLE t SET TTL = 1d", "t", "ttl 86400"},
        {"alter table t set ttl=1d", "t", "ttl 86400"},
        {"ALTER TABLE t SET TTL 1w", "t", "ttl 604800"},
        {"ALTER TABLE t SET TTL 1mon", "t", "ttl 2629746"},
        {"ALTER TABLE t SET TTL 1y", "t", "ttl 31556952"},
        {"ALTER TABLE t SET TTL 1d 12h", "t", "ttl 129600"},
        {"ALTER TABLE t SET TTL 1500ms", "t", "ttl 1"},
        {"ALTER TABLE t SET TTL -1d", "t", "ttl -86400"},
        {"ALTER TABLE t SET TTL -1500ms", "t", "ttl -1"},
        {"ALTER TABLE t SET TTL 999ms", "t", ""},
        {"ALTER TABLE t SET TTL 0s", "t", ""},
    };
    for (const auto& r : rows) {
        const auto record = parse_as<parsed_alter_table>(r.text);
        EXPECT_EQ(zdr::test::tables_shape(record.tables), r.tables) << r.text;
        EXPECT_EQ(action_shape(record), r.action) << r.text;
    }
}

TEST(AlterTable, Refusals)
{
    // Columns count from 0 within the reported line. A trailing comma shows how the lists differ:
    // after DROP COLUMN a the comma itself is left over (27), while ADD and RENAME step past it
    // and ask for another entry (31 and 35). In the last row the caret counts from the start of
    // "SET TTL 1d 1", so 11 is the stray 1.
    zdr::test::table_statements::expect_refusals({
        {"ALTER TABLE t DROP a", "COLUMN", 18},
        {"ALTER TABLE t DROPCOLUMN a", actions_label, 13},
        {"ALTER TABLE t RENAME COLUMN a b", "TO", 29},
        {"ALTER TABLE t RENAME COLUMN a TO", "new_column_name", 32},
        {"ALTER TABLE t RENAME COLUMN a TO b,", "column_name TO new_column_name", 35},
        {"ALTER TABLE t RENAME COLUMN", "column_name TO new_column_name", 27},
        {"ALTER TABLE t SET TTL INFINITE", ttl_label, 22},
        {"ALTER TABLE t SET TTL == 1d", ttl_label, 23},
        {"ALTER TABLE t SET TTL 1 d", ttl_label, 22},
        {"ALTER TABLE t SET TTL", ttl_label, 21},
        {"ALTER TABLE t SET 1d", "TTL", 17},
        {"ALTER TABLE t DROP COLUMN a,", end_label, 27},
        {"ALTER TABLE t DROP COLUMN", "column_name, ...", 25},
        {"ALTER TABLE t ADD", "column_name", 17},
        {"ALTER TABLE t ADD price double,", "column_name", 31},
        {"ALTER TABLE t", actions_label, 13},
        {"ALTER TABLE t MODIFY x", actions_label, 13},
        // ADD reads as the table's name.
        {"ALTER TABLE ADD x double", actions_label, 15},
        // One action per statement.
        {"ALTER TABLE t ADD x double DROP COLUMN y", end_label, 27},
        {"ALTER TABLE", "table_name or FIND(...), ...", 11},
        {"ALTER TABLES t SET TTL 1d", "TABLE or USER", 0},
        {"ALTER TABLE t\nSET TTL 1d 1", end_label, 11, 2},
    });
}

} // namespace

} // namespace test_alter_table
