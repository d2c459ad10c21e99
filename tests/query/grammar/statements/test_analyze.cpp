// ANALYZE: texts to records, and the label and caret of every refused text.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/query/grammar/statements/statement_test_support.hpp"

namespace test_analyze {

namespace {

using zdr::query::ast::parsed_analyze;
using zdr::test::table_statements::default_range_shape;
using zdr::test::table_statements::parse_as;

// Checks ANALYZE by comparing the column list, the tables and the time ranges of accepted texts,
// and the full report of refused ones. The column list is compared as a vector, in order, while
// tables and ranges are compared in printed form.
constexpr const char* columns_label = "'*' or column_name, ...";
using zdr::test::table_statements::end_label;

TEST(Analyze, Records)
{
    struct row {
        std::string text;
        std::vector<std::string> columns;
        std::string tables;
        std::string ranges;
    };
    // A star is recorded as an empty column list, not as a column named "*". Without IN the record
    // carries the default range; +1d counts from the begin, so 1577836800 + 86400 gives the end
    // 1577923200.
    const std::vector<row> rows = {
        {"ANALYZE * FROM t", {}, "t", default_range_shape},
        {"analyze * from t;", {}, "t", default_range_shape},
        {"Analyze * From t, u", {}, "t, u", default_range_shape},
        {"ANALYZE a, b FROM t", {"a", "b"}, "t", default_range_shape},
        {"ANALYZE a ,b FROM t", {"a", "b"}, "t", default_range_shape},
        {"ANALYZE a,b FROM t", {"a", "b"}, "t", default_range_shape},
        {"ANALYZE * FROM t IN RANGE(2020-01-01, +1d)", {}, "t", "[1577836800,1577923200)"},
    };
    for (const auto& r : rows) {
        const auto record = parse_as<parsed_analyze>(r.text);
        EXPECT_EQ(record.columns, r.columns) << r.text;
        EXPECT_EQ(zdr::test::tables_shape(record.tables), r.tables) << r.text;
        EXPECT_EQ(zdr::test::time_ranges_shape(record.time_ranges), r.ranges) << r.text;
    }
}

TEST(Analyze, Refusals)
{
    // The star and a list of names exclude each other: in "a, *" the list ends before the comma,
    // so FROM is expected at 9. In "ANALYZE FROM t" the word FROM is taken as a column name, which
    // puts the caret behind it at 12.
    zdr::test::table_statements::expect_refusals({
        {"ANALYZE", columns_label, 7},
        {"ANALYZE ,", columns_label, 8},
        // FROM is missing: reported just behind the columns.
        {"ANALYZE * t", "FROM", 9},
        {"ANALYZE *, a FROM t", "FROM", 9},
        {"ANALYZE a, * FROM t", "FROM", 9},
        {"ANALYZE FROM t", "FROM", 12},
        {"ANALYZE * FROM", "table_name or FIND(...), ...", 14},
        {"ANALYZE * FROM t INTO x", end_label, 17},
        {"ANALYZE * FROM t IN", "[RANGE(begin, end or +/-offset), ...]", 19},
        {"ANALYZE * FROM t\nIN", "[RANGE(begin, end or +/-offset), ...]", 2, 2},
    });
}

} // namespace

} // namespace test_analyze
