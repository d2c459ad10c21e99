// DELETE: texts to records, and the label and caret of every refused text.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/query/grammar/statements/statement_test_support.hpp"

namespace test_delete {

namespace {

using namespace zdr::query::ast;
using zdr::query::duplicate_type;
using zdr::test::table_statements::default_range_shape;
using zdr::test::table_statements::parse_as;

using zdr::test::table_statements::end_label;
using zdr::test::table_statements::jan_1_to_2;

// Checks DELETE by comparing tables, time ranges, the duplicate clause and the condition of
// accepted texts, then the reports of refused ones. The statement can hold two WHERE parts, an
// optional WHERE DUPLICATE and behind it an optional condition, and the rows cover each alone,
// both together and neither. Every row states all parts, so text read into the wrong part fails
// the comparison.
TEST(Delete, Records)
{
    struct row {
        std::string text;
        std::string tables;
        std::string ranges;
        // none without the clause, all for DUPLICATE alone, columns as soon as parentheses follow,
        // even empty ones. The last two differ in kind, although the column list is empty in both.
        duplicate_type kind;
        std::vector<std::string> columns;
        // A statement without a condition holds the constant "true", not an empty expression.
        std::string condition;
    };
    // Names in the DUPLICATE list may be separated by commas, white space or a mix: (a b, c) gives
    // three columns.
    const std::vector<row> rows = {
        {"DELETE FROM t", "t", default_range_shape, duplicate_type::none, {}, "true"},
        {"delete From t, u;", "t, u", default_range_shape, duplicate_type::none, {}, "true"},
        {"delete from t in range(2020-01-01, +1d) where x > 3",
         "t",
         jan_1_to_2,
         duplicate_type::none,
         {},
         "greater(x,3)"},
        {"DELETE FROM t WHERE DUPLICATE", "t", default_range_shape, duplicate_type::all, {}, "true"},
        {"DELETE FROM t WHERE DUPLICATE (a, b)", "t", default_range_shape, duplicate_type::columns, {"a", "b"}, "true"},
        {"DELETE FROM t WHERE DUPLICATE (a b)", "t", default_range_shape, duplicate_type::columns, {"a", "b"}, "true"},
        {"DELETE FROM t WHERE DUPLICATE (a b, c)",
         "t",
         default_range_shape,
         duplicate_type::columns,
         {"a", "b", "c"},
         "true"},
        {"DELETE FROM t WHERE DUPLICATE ()", "t", default_range_shape, duplicate_type::columns, {}, "true"},
        {"DELETE FROM t IN RANGE(2020-01-01, 2020-01-02) WHERE DUPLICATE (a) WHERE b = 1",
         "t",
         jan_1_to_2,
         duplicate_type::columns,
         {"a"},
         "equal(b,1)"},
        // A WHERE whose next word is not DUPLICATE is the condition.
        {"DELETE FROM t WHERE duplicates > 1",
         "t",
         default_range_shape,
         duplicate_type::none,
         {},
         "greater(duplicates,1)"},
    };
    for (const auto& r : rows) {
        const auto record = parse_as<parsed_delete>(r.text);
        EXPECT_EQ(zdr::test::tables_shape(record.tables), r.tables) << r.text;
        EXPECT_EQ(zdr::test::time_ranges_shape(record.time_ranges), r.ranges) << r.text;
        EXPECT_EQ(record.duplicates.kind, r.kind) << r.text;
        EXPECT_EQ(record.duplicates.columns, r.columns) << r.text;
        EXPECT_EQ(zdr::test::shape(record.condition), r.condition) << r.text;
    }
}

TEST(Delete, Refusals)
{
    // When FROM is missing the caret stands at 0, on DELETE itself, unlike in ANALYZE, where it
    // stands behind the columns. An optional part that does not fit is skipped and its text left
    // over, so many rows expect the end label: in "DUPLICATE (a,)" DUPLICATE alone is accepted and
    // the caret stands at the parenthesis (30).
    zdr::test::table_statements::expect_refusals({
        {"DELETE t", "FROM", 0},
        {"DELETE", "FROM", 0},
        {"DELETE FROM", "table_name or FIND(...), ...", 11},
        {"DELETE FROM t IN", "[RANGE(begin, end or +/-offset), ...]", 16},
        {"DELETE FROM t WHERE", "[NOT] condition [AND or OR condition ...]", 19},
        // The clauses only in their order.
        {"DELETE FROM t WHERE b = 1 WHERE DUPLICATE", end_label, 26},
        {"DELETE FROM t WHERE DUPLICATE IN RANGE(2020-01-01, +1d)", end_label, 30},
        // The word after WHERE reads as DUPLICATE; "= 1" is left over.
        {"DELETE FROM t WHERE duplicate = 1", end_label, 30},
        // A list that cannot close is left unread.
        {"DELETE FROM t WHERE DUPLICATE (a,)", end_label, 30},
        {"DELETE FROM t WHERE DUPLICATE (a", end_label, 30},
    });
}

} // namespace

} // namespace test_delete
