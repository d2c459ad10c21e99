// The condition an aggregated read sends for its nodes to drop groups by:
// the monotone part of a HAVING (what stays true as a group's rows are
// merged), when the nodes get HAVING at all, and HAVING narrowed to what one
// table's nodes compute. Conditions in and out are written as query text
// and read by the grammar; an expected "none" is no condition (the
// constant false).
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/query/execution/select_fixture.hpp"
#include "zdr/query/distributed/monotone_condition.hpp"
#include "zdr/query/expression/print.hpp"

namespace test_monotone_condition {

namespace {

using zdr::query::conditional_expression;
using zdr::query::conditional_expression_to_string;

std::string text_of(const std::optional<conditional_expression>& c)
{
    return c ? conditional_expression_to_string(*c) : std::string{"none"};
}

std::string expected_text(const std::string& text)
{
    return text == "none" ? text : conditional_expression_to_string(zdr::test::select_fixture::where_of(text));
}

TEST(MonotoneCondition, KeepsWhatStaysTrueAsRowsAreMerged)
{
    const struct {
        std::string condition;
        std::string extracted;
    } cases[] = {
        // Aggregates that only grow, above the other side.
        {"count(x) > 5", "count(x) > 5"},
        {"5 < count(x)", "5 < count(x)"},
        {"max(x) >= 10", "max(x) >= 10"},
        // Aggregates that only shrink, below it.
        {"min(x) < 3", "min(x) < 3"},
        {"3 > min(x)", "3 > min(x)"},
        {"min(x) < max(x)", "min(x) < max(x)"},
        // The wrong side, or aggregates that move both ways.
        {"max(x) < 3", "none"},
        {"count(x) <= 5", "none"},
        {"min(x) > 3", "none"},
        {"sum(x) > 0", "none"},
        {"first(x) > 0", "none"},
        {"last(x) > 0", "none"},
        // Equality never stays; arithmetic is not looked into.
        {"count(x) = 5", "none"},
        {"count(x) != 5", "none"},
        {"count(x) + 1 > 5", "none"},
        // AND needs both sides; OR keeps the side that qualifies.
        {"count(x) > 5 AND max(x) > 2", "count(x) > 5 AND max(x) > 2"},
        {"count(x) > 5 AND sum(x) > 0", "none"},
        {"count(x) > 5 OR sum(x) > 0", "count(x) > 5"},
        {"sum(x) > 0 OR min(x) < 1", "min(x) < 1"},
        {"count(x) = 1 OR sum(x) > 0", "none"},
        {"(count(x) > 5 OR sum(x) > 0) AND max(x) > 1", "count(x) > 5 AND max(x) > 1"},
        // NOT only as IS NOT NULL.
        {"max(x) IS NOT NULL", "max(x) IS NOT NULL"},
        {"NOT (count(x) > 5)", "none"},
        {"max(x) IS NULL", "none"},
    };
    for (const auto& c : cases) {
        const conditional_expression condition = zdr::test::select_fixture::where_of(c.condition);
        ASSERT_NE(condition.tag(), zdr::query::condition_tag::null) << c.condition;
        EXPECT_EQ(text_of(zdr::query::extract_monotone_condition(condition)), expected_text(c.extracted))
            << c.condition;
    }
}

// A node holding part of a group can drop nothing by it: count(x) > 5 would
// lose a group of 3 + 3 rows on two nodes. Only whole groups are filtered.
TEST(MonotoneCondition, NodesGetHavingOnlyWhereTheyHoldWholeGroups)
{
    const conditional_expression having = zdr::test::select_fixture::where_of("count(x) > 5");
    EXPECT_EQ(conditional_expression_to_string(zdr::query::apply_monotone_condition(false, having)),
              conditional_expression_to_string(having));
    EXPECT_EQ(conditional_expression_to_string(zdr::query::apply_monotone_condition(true, having)), "true");
}

TEST(MonotoneCondition, HavingNarrowedToWhatOneTablesNodesCompute)
{
    const std::vector<std::string> columns{"$timestamp", "p", "s", "x"};
    const std::vector<std::string> grouping{"s"};
    const struct {
        std::string having;
        std::string pushed;
    } cases[] = {
        {"count(p) > 1 AND s = 'buy'", "count(p) > 1 AND s = 'buy'"},
        {"trades.s = 'buy' OR max(trades.x) > 2", "s = 'buy' OR max(x) > 2"},
        {"count($timestamp) >= 2", "count($timestamp) >= 2"},
        // Another table's column, a column that is no GROUP BY column, an
        // aggregation of an expression or of a column the table lacks.
        {"other.s = 'buy'", "none"},
        {"count(p) > 1 AND x > 1", "none"},
        {"sum(p * 2) > 1", "none"},
        {"count(missing) > 1", "none"},
    };
    for (const auto& c : cases) {
        const auto pushed = zdr::query::group_condition_for_table(zdr::test::select_fixture::where_of(c.having),
                                                                  "trades", columns, grouping);
        EXPECT_EQ(text_of(pushed), expected_text(c.pushed)) << c.having;
    }
}

} // namespace

} // namespace test_monotone_condition
