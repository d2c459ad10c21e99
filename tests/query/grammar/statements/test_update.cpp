// UPDATE: texts to records, and the label and caret of every refused text.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/query/grammar/statements/statement_test_support.hpp"

namespace test_update {

namespace {

using namespace zdr::query::ast;
using zdr::test::table_statements::default_range_shape;
using zdr::test::table_statements::parse_as;

using zdr::test::table_statements::end_label;
using zdr::test::table_statements::jan_1_to_2;
constexpr const char* assignments_label = "column = value, ...";

// Flattens the assignments into one comparable string, in list order and with a ";" after each, so
// setting a to 'x' and t.b to NULL gives "a='x';t.b=NULL;". An empty list gives an empty string.
std::string assignments_shape(const std::vector<update_assignment>& assignments)
{
    std::string out;
    for (const auto& [column, value] : assignments)
        out += zdr::test::identifier_shape(column) + "=" + zdr::test::shape(value) + ";";
    return out;
}

TEST(Update, Records)
{
    struct row {
        std::string text;
        std::string tables;
        std::string assignments;
        std::string ranges;
        std::string condition;
    };
    // Without WHERE the condition is the literal true, not an empty expression, and without IN the
    // default range is stored. The date becomes a timestamp in seconds: 2020-01-01 UTC is
    // 1577836800. The target column may carry its table's name, as in t.b.
    const std::vector<row> rows = {
        {"UPDATE t SET a = 1", "t", "a=1;", default_range_shape, "true"},
        {"update t set a = 'x', t.b = NULL where c > 0", "t", "a='x';t.b=NULL;", default_range_shape, "greater(c,0)"},
        {"UPDATE t SET a = b * 2", "t", "a=times(b,2);", default_range_shape, "true"},
        {"UPDATE t SET a = 1.5, b = 2020-01-01", "t", "a=1.5d;b=ts(1577836800.0);", default_range_shape, "true"},
        {"UPDATE t, u SET a = 1 IN RANGE(2020-01-01, +1d) WHERE a > 0;", "t, u", "a=1;", jan_1_to_2, "greater(a,0)"},
        {"Update t Set a=1 In range(2020-01-01, 2020-01-02)", "t", "a=1;", jan_1_to_2, "true"},
    };
    for (const auto& r : rows) {
        const auto record = parse_as<parsed_update>(r.text);
        EXPECT_EQ(zdr::test::tables_shape(record.tables), r.tables) << r.text;
        EXPECT_EQ(assignments_shape(record.assignments), r.assignments) << r.text;
        EXPECT_EQ(zdr::test::time_ranges_shape(record.time_ranges), r.ranges) << r.text;
        EXPECT_EQ(zdr::test::shape(record.condition), r.condition) << r.text;
    }
}

TEST(Update, Refusals)
{
    // A fault inside the assignment list is reported where reading stopped: at the 1 in "a 1"
    // (15), or at the end of the text after "a =" (16). A value that starts with a literal takes
    // no operator, so "1 + b" stops at the + (19), although "b * 2" is accepted above. A trailing
    // comma stays outside the list and is refused at 18.
    zdr::test::table_statements::expect_refusals({
        {"UPDATE", "table_name or FIND(...), ...", 6},
        // No SET after the tables: reported at the statement's start.
        {"UPDATE t", "SET", 0},
        {"UPDATE t a = 1", "SET", 0},
        {"UPDATE t SET", assignments_label, 12},
        {"UPDATE t SET a 1", assignments_label, 15},
        {"UPDATE t SET a =", assignments_label, 16},
        {"UPDATE t SET a = 1 IN", "[RANGE(begin, end or +/-offset), ...]", 21},
        // IN only before WHERE; a lone literal ends the value.
        {"UPDATE t SET a = 1 WHERE a > 0 IN RANGE(2020-01-01, +1d)", end_label, 31},
        {"UPDATE t SET a = 1 + b", end_label, 19},
        {"UPDATE t SET a = 1,", end_label, 18},
    });
}

} // namespace

} // namespace test_update
