// The two expression variants: tags, copies that share nodes, moves, equality.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "zdr/query/expression/factories.hpp"

namespace test_variants {

namespace {

using namespace zdr::query;

// Builds a column without a table, the plain operand of the value tests.
expression col(const char* name) { return expression(identifier(name)); }

conditional_expression ccol(const char* name) { return conditional_expression(identifier(name)); }

TEST(ExpressionVariant, FactoriesGiveTheTagOfTheirKind)
{
    const expression a = col("a");
    const expression b = col("b");
    EXPECT_EQ(expression().tag(), value_tag::null);
    EXPECT_EQ(expression(std::int64_t{1}).tag(), value_tag::integer);
    EXPECT_EQ(expression(1.5).tag(), value_tag::floating);
    EXPECT_EQ(expression(zdr::timespec{}).tag(), value_tag::timestamp);
    EXPECT_EQ(expression(std::string("s")).tag(), value_tag::string);
    EXPECT_EQ(a.tag(), value_tag::column);

    // The tags are written as numbers and not as enumerator names, so inserting or reordering a
    // kind fails here even when the code still compiles consistently. Nodes convert to expression
    // as the table is filled, and that conversion sets the tag.
    const struct {
        expression value;
        std::uint8_t tag;
    } cases[] = {
        {make_expression_cast_node(a, cast_kind::epoch_ms), 7},
        {make_expression_lookup_node(a, no_column_type), 8},
        {make_expression_ip_node(a), 9},
        {make_expression_aggregation_op_node(a, zdr::aggregation_type::count), 10},
        {make_expression_agg_timestamp_node(a), 11},
        {make_expression_transformation_op_node(a, {}), 12},
        {make_expression_negation_node(a), 13},
        {make_expression_exponential_node(a), 14},
        {make_expression_logn_node(a), 15},
        {make_expression_window_op_node(a, zdr::aggregation_type::sum, {}), 16},
        {make_expression_rounding_node(a, rounding_mode::floor, 2), 17},
        {make_expression_at_time_zone_node(a, "UTC"), 18},
        {make_expression_has_value_node(a, 0), 19},
        {make_expression_quantile_node(a, 0.5), 20},
        {make_expression_equal_node(a, b), 21},
        {make_expression_not_equal_node(a, b), 22},
        {make_expression_less_node(a, b), 23},
        {make_expression_less_equal_node(a, b), 24},
        {make_expression_greater_node(a, b), 25},
        {make_expression_greater_equal_node(a, b), 26},
        {make_expression_covariance_node(a, b), 27},
        {make_expression_correlation_node(a, b), 28},
        {make_expression_logarithm_node(a, b), 29},
        {make_expression_power_node(a, b), 30},
        {make_expression_slope_node(a, b), 31},
        {make_expression_plus_node(a, b), 32},
        {make_expression_minus_node(a, b), 33},
        {make_expression_times_node(a, b), 34},
        {make_expression_divide_node(a, b), 35},
        {make_expression_modulus_node(a, b), 36},
        {make_expression_bitwise_and_node(a, b), 37},
        {make_expression_concat_node(a, b), 38},
        {make_expression_has_null_node(a, b, 0), 39},
        {make_expression_time_weighted_avg_node(a, b), 40},
        {make_expression_lead_op_node(a, b, 1, {}), 41},
        {make_expression_lag_op_node(a, b, 1, {}), 42},
        {make_expression_conditional_node(a, b, a), 43},
        {make_sub_select_node({}), 44},
    };
    for (const auto& c : cases) EXPECT_EQ(c.value.tag(), c.tag);
}

TEST(ConditionVariant, FactoriesAndLiteralsGiveTheTagOfTheirKind)
{
    const conditional_expression a = ccol("a");
    const conditional_expression b = ccol("b");
    // The rows run through 1 to 40 without a gap, literals and sets first, then nodes. A new kind
    // needs a row of its own, and one placed in the middle shifts the numbers after it.
    const struct {
        conditional_expression value;
        std::uint8_t tag;
    } cases[] = {
        {conditional_expression(), 1},
        {conditional_expression(std::int64_t{1}), 2},
        {conditional_expression(1.0), 3},
        {make_true_condition(), 4},
        {conditional_expression(zdr::timespec{}), 5},
        {conditional_expression(std::string("s")), 6},
        {conditional_expression(make_regex_literal(1, "a.*")), 7},
        {a, 8},
        {conditional_expression(find_request{}), 9},
        {make_ordered_set<std::int64_t>({1}), 10},
        {make_ordered_set<double>({1.0}), 11},
        {make_ordered_set<zdr::timespec>({{1, 0}}), 12},
        {make_ordered_set<std::string>({"x"}), 13},
        {make_conditional_and_node(a, b), 14},
        {make_conditional_or_node(a, b), 15},
        {make_conditional_equal_node(a, b), 16},
        {make_conditional_not_equal_node(a, b), 17},
        {make_conditional_less_node(a, b), 18},
        {make_conditional_less_equal_node(a, b), 19},
        {make_conditional_greater_node(a, b), 20},
        {make_conditional_greater_equal_node(a, b), 21},
        {make_conditional_not_node(a), 22},
        {make_conditional_cast_node(a, cast_kind::epoch_s), 23},
        {make_conditional_aggregation_node(a, zdr::aggregation_type::count), 24},
        {make_conditional_agg_timestamp_node(a), 25},
        {make_conditional_negation_node(a), 26},
        {make_conditional_plus_node(a, b), 27},
        {make_conditional_minus_node(a, b), 28},
        {make_conditional_times_node(a, b), 29},
        {make_conditional_divide_node(a, b), 30},
        {make_conditional_modulus_node(a, b), 31},
        {make_conditional_bitwise_and_node(a, b), 32},
        {make_conditional_match_node(a, b), 33},
        {make_conditional_no_match_node(a, b), 34},
        {make_conditional_insensitive_match_node(a, b), 35},
        {make_conditional_no_insensitive_match_node(a, b), 36},
        {make_conditional_in_node(a, b), 37},
        {make_conditional_concat_node(a, b), 38},
        {make_conditional_is_null_node(a), 39},
        {make_conditional_at_time_zone_node(a, "UTC"), 40},
    };
    // The tag is a std::uint8_t, which a stream would write as a character, so it is converted to
    // int for the message.
    for (const auto& c : cases) EXPECT_EQ(c.value.tag(), c.tag) << int(c.tag);

    conditional_expression wrapped;
    auto node = make_conditional_in_node(a, b);
    // Wrapping takes the node over: the target gets the tag of the node, and the pointer passed in
    // is left null, so it must not be used afterwards.
    wrap_conditional_node(wrapped, std::move(node));
    EXPECT_EQ(wrapped.tag(), condition_tag::in_);
    EXPECT_EQ(node, nullptr);
}

// Follows one node through copies, assignments and a move. Copying an expression copies a pointer
// to the node, so a change made through one copy would be seen in the others.
TEST(ExpressionVariant, CopiesShareNodesAndMovesEmptyTheSource)
{
    expression sum = make_expression_plus_node(col("a"), col("b"));
    // A raw pointer, so it identifies the node without adding to the use count tested below.
    const auto* node = std::get<expression_alternative<value_tag::plus>>(sum).get();
    {
        const expression copy = sum;
        EXPECT_EQ(std::get<expression_alternative<value_tag::plus>>(copy).get(), node);
        expression other = make_expression_minus_node(col("x"), col("y"));
        // Assignment drops the old minus node and shares the plus node, which now has three
        // owners: sum, copy and other.
        other = copy;
        EXPECT_EQ(std::get<expression_alternative<value_tag::plus>>(other).get(), node);
        // Overwriting the first owner must not destroy the node. Two owners remain, and the next
        // line reads an operand through one of them.
        sum = expression();
        EXPECT_EQ(std::get<expression_alternative<value_tag::plus>>(copy)->left, col("a"));
        // Gives sum its share back before the block ends. Otherwise the node would die with copy
        // and other, and the lookup after the block would find no plus node.
        sum = copy;
    }
    // The count went 1, 2, 3, 2, 3 and falls to 1 when copy and other are destroyed. A higher
    // number would mean that a copy or assignment kept an extra owner.
    EXPECT_EQ(std::get<expression_alternative<value_tag::plus>>(sum).use_count(), 1);

    expression moved = std::move(sum);
    // A moved-from expression keeps its tag although its pointer is null. Code that switches on
    // the tag must therefore not follow the node of an expression that was moved from.
    EXPECT_EQ(sum.tag(), value_tag::plus);
    EXPECT_EQ(std::get<expression_alternative<value_tag::plus>>(sum), nullptr);

    // The text is longer than the in-place buffer of common string implementations, so the move
    // hands over a heap buffer and leaves the source empty.
    expression text(std::string("long enough to live on the heap, not in place"));
    expression taken = std::move(text);
    EXPECT_EQ(text.tag(), value_tag::string);
    EXPECT_TRUE(std::get<std::string>(text).empty());

    expression column(identifier("t", "c"));
    expression column_taken = std::move(column);
    EXPECT_EQ(column.tag(), value_tag::column);
    EXPECT_TRUE(std::get<identifier>(column).table_name.empty());
    EXPECT_TRUE(std::get<identifier>(column).column_name.empty());
    // The move empties the two names but leaves the id as it was. A moved-from column thus has an
    // id that no longer matches its empty table name.
    EXPECT_EQ(std::get<identifier>(column).table_id, zdr::id_of_name("t"));

    expression& self = taken;
    // Moving a value onto itself must keep the text. std::string alone does not promise this for
    // its own move assignment.
    taken = std::move(self);
    EXPECT_EQ(std::get<std::string>(taken), "long enough to live on the heap, not in place");
}

TEST(ConditionVariant, EqualityByContent)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const conditional_expression a = ccol("a");
    const conditional_expression b = ccol("b");

    // NaN follows the floating-point rule, and so do the two zeros on the next line, which are
    // equal despite their different bits.
    EXPECT_NE(conditional_expression(nan), conditional_expression(nan));
    EXPECT_EQ(conditional_expression(0.0), conditional_expression(-0.0));
    // The kind is compared before the content, so 1 equals neither true nor 1.0.
    EXPECT_NE(conditional_expression(std::int64_t{1}), make_true_condition());
    EXPECT_NE(conditional_expression(std::int64_t{1}), conditional_expression(1.0));

    // Patterns: flag and text, compiled or not.
    regex_literal uncompiled;
    // The flag is left at its default, so the comparison below also requires that default to match
    // the flag 1.
    uncompiled.pattern = "a+";
    EXPECT_EQ(conditional_expression(uncompiled), conditional_expression(make_regex_literal(1, "a+")));
    EXPECT_NE(conditional_expression(make_regex_literal(0, "a+")), conditional_expression(make_regex_literal(1, "a+")));

    // Nodes by content, operands in order.
    EXPECT_EQ(conditional_expression(make_conditional_and_node(a, b)),
              conditional_expression(make_conditional_and_node(a, b)));
    // No commutative rule is applied: a AND b differs from b AND a, although both have the same
    // truth value.
    EXPECT_NE(conditional_expression(make_conditional_and_node(a, b)),
              conditional_expression(make_conditional_and_node(b, a)));
    EXPECT_NE(conditional_expression(make_conditional_cast_node(a, cast_kind::epoch_s)),
              conditional_expression(make_conditional_cast_node(a, cast_kind::epoch_ms)));
    EXPECT_NE(conditional_expression(make_conditional_at_time_zone_node(a, "UTC")),
              conditional_expression(make_conditional_at_time_zone_node(a, "Europe/Paris")));

    // A shared node holding a NaN is not equal to itself.
    const conditional_expression with_nan = make_conditional_equal_node(a, conditional_expression(nan));
    // Both sides hold the very same node, so equality must not take equal pointers as a shortcut.
    // It has to go down to the NaN.
    EXPECT_NE(with_nan, with_nan);

    // Sets element by element.
    EXPECT_EQ(make_ordered_set<std::int64_t>({3, 1, 2}), make_ordered_set<std::int64_t>({1, 2, 3, 3}));
    // A common beginning is not enough; the sizes must agree. The pair above is equal because a
    // set sorts its elements and drops the second 3.
    EXPECT_NE(make_ordered_set<std::int64_t>({1, 2}), make_ordered_set<std::int64_t>({1, 2, 3}));

    // The columns list is not compared.
    auto filled = make_conditional_or_node(a, b);
    // One node now lists a column and the other none, yet they stay equal. A test that cares about
    // the list has to look at it directly.
    filled->columns.push_back(identifier("a"));
    EXPECT_EQ(conditional_expression(filled), conditional_expression(make_conditional_or_node(a, b)));
}

TEST(ConditionVariant, CopyOfASetSurvivesItsSource)
{
    conditional_expression copy;
    {
        const conditional_expression source = make_ordered_set<std::int64_t>({5, 4});
        // The source is destroyed at the end of this block, so the set must be owned by the copy
        // too, not merely referred to.
        copy = source;
    }
    const auto& set = std::get<conditional_alternative<condition_tag::integer_set>>(copy);
    // Ends the test if the size is wrong, before the set is searched.
    ASSERT_EQ(set->size(), 2u);
    EXPECT_TRUE(set->contains(4));
}

// Changes one payload field at a time and keeps the operand the same, so an equality that compared
// operands alone would fail. The equal pair is made of two separately built nodes.
TEST(ExpressionVariant, EqualityComparesPayloads)
{
    const expression a = col("a");
    EXPECT_EQ(expression(make_expression_rounding_node(a, rounding_mode::floor, 2)),
              expression(make_expression_rounding_node(a, rounding_mode::floor, 2)));
    EXPECT_NE(expression(make_expression_rounding_node(a, rounding_mode::floor, 2)),
              expression(make_expression_rounding_node(a, rounding_mode::floor, 3)));
    // Both nodes have the same tag and operand, so the function alone makes the difference.
    EXPECT_NE(expression(make_expression_aggregation_op_node(a, zdr::aggregation_type::count)),
              expression(make_expression_aggregation_op_node(a, zdr::aggregation_type::sum)));
    EXPECT_NE(expression(std::numeric_limits<double>::quiet_NaN()),
              expression(std::numeric_limits<double>::quiet_NaN()));
}

} // namespace

} // namespace test_variants
