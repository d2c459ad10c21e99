// Composite value nodes, the column reading of expressions and the test
// that lets SELECT omit FROM.
#include <gtest/gtest.h>

#include "zdr/query/expression/factories.hpp"
#include "zdr/query/expression/makers.hpp"
#include "zdr/query/expression/named_expression.hpp"
#include "zdr/query/expression/print.hpp"

namespace test_makers {

namespace {

using namespace zdr::query;
using agg = zdr::aggregation_type;

// Shared operand of the tests below; it is const, so no test can change it for the next.
const expression x{identifier("x")};

expression column(const char* name) { return expression(identifier(name)); }

// The overload with an over_clause yields a window node, which keeps the aggregation code and the
// clause together in op and the operand beside them.
TEST(Makers, AggregationWithAndWithoutWindow)
{
    EXPECT_EQ(make_aggregation(agg::count, x).tag(), value_tag::aggregation);

    over_clause over;
    over.name = "w";
    over.partition_by = {"a", "b"};
    // Only the end of the range is set, so the comparison of the whole clause below also covers a
    // start left at its default.
    over.range.end = zdr::timespec{1, 0};
    const expression windowed = make_aggregation(agg::count, x, over);
    ASSERT_EQ(windowed.tag(), value_tag::window);
    const auto& node = std::get<expression_alternative<value_tag::window>>(windowed);
    EXPECT_EQ(node->op.aggregation, agg::count);
    EXPECT_EQ(node->op.over, over);
    EXPECT_EQ(node->operand, x);
}

TEST(Makers, TimestampForm)
{
    // value() throws if there is no timestamp form, which fails the test before the comparisons.
    const expression rewritten = timestamp_of_aggregation(make_aggregation(agg::min, x)).value();
    EXPECT_EQ(rewritten, make_aggregation(agg::min_timestamp, x));
    EXPECT_EQ(expression_to_string(rewritten), "min.$timestamp(x)");
    EXPECT_EQ(timestamp_of_aggregation(make_aggregation(agg::abs_max, x)), make_aggregation(agg::abs_max_timestamp, x));
    // Three separate grounds for an empty result: sum has no timestamp counterpart, a windowed min
    // is a window node, and x is not an aggregation.
    EXPECT_FALSE(timestamp_of_aggregation(make_aggregation(agg::sum, x)));
    EXPECT_FALSE(timestamp_of_aggregation(make_aggregation(agg::min, x, over_clause{})));
    EXPECT_FALSE(timestamp_of_aggregation(x));
}

// The check reports through its text: an empty string means that the count is accepted, otherwise
// it names the counts allowed.
TEST(Makers, TransformationArity)
{
    const struct {
        transformation_kind kind;
        // Counts the arguments after x, so moving_sum with 1 has two in all and is accepted, while
        // 2 makes three and is refused.
        std::size_t further;
        const char* message;
    } cases[] = {
        {transformation_kind::moving_sum, 1, ""},
        {transformation_kind::moving_sum, 2, "two arguments"},
        {transformation_kind::moving_average, 0, "two arguments"},
        {transformation_kind::cumulative_sum, 0, ""},
        {transformation_kind::cumulative_product, 1, "one argument"},
        {transformation_kind::exponential_moving_average, 0, "two or three arguments"},
        {transformation_kind::exponential_moving_average, 2, ""},
        {transformation_kind::macd, 2, ""},
        {transformation_kind::macd, 3, "one, two, or three arguments"},
        {transformation_kind::rsi, 2, "one or two arguments"},
        {transformation_kind::none, 5, ""},
    };
    for (const auto& c : cases) {
        // Builds a vector of c.further equal arguments. Building succeeds with any count in the
        // table; only the separate check judges it.
        const expression made =
            make_transformation(c.kind, x, std::vector<transformation_argument>(c.further, std::uint64_t{3}));
        EXPECT_EQ(check_transformation_arity(made), c.message) << static_cast<int>(c.kind) << " " << c.further;
    }
    // An expression that is not a transformation passes as well, so the check can be called on any
    // value.
    EXPECT_EQ(check_transformation_arity(x), "");
}

TEST(Makers, CompositeShapes)
{
    // The node holds two counts, of $timestamp on the left and of x on the right. The flag 1
    // selects the negated form, as the printed name has_no_null shows.
    const expression has_null = make_has_null(x, 1);
    const auto& node = std::get<expression_alternative<value_tag::has_null>>(has_null);
    EXPECT_EQ(node->left, make_aggregation(agg::count, expression(timestamp_column())));
    EXPECT_EQ(node->right, make_aggregation(agg::count, x));
    EXPECT_EQ(expression_to_string(has_null), "has_no_null(x)");

    EXPECT_EQ(std::get<expression_alternative<value_tag::has_value>>(make_has_value(x, 0))->operand,
              make_aggregation(agg::count, x));

    // A fraction of 1.5 still produces a node; only fraction_in_range tells the caller that it is
    // invalid, so the flag must be read before the value is used.
    const quantile_result q = make_quantile(x, 1.5, agg::tdigest);
    EXPECT_FALSE(q.fraction_in_range);
    EXPECT_EQ(std::get<expression_alternative<value_tag::quantile>>(q.value)->operand,
              make_aggregation(agg::tdigest, x));
    // Both ends, 0 and 1, belong to the range.
    EXPECT_TRUE(make_quantile(x, 0, agg::tdigest).fraction_in_range);
    EXPECT_TRUE(make_quantile(x, 1, agg::tdigest).fraction_in_range);

    // With an empty prefix the operand stays x itself; otherwise it becomes the concatenation of
    // prefix and x.
    EXPECT_EQ(std::get<expression_alternative<value_tag::lookup>>(make_lookup("", no_column_type, x))->operand, x);
    EXPECT_EQ(std::get<expression_alternative<value_tag::lookup>>(make_lookup("p", 2, x))->operand,
              expression(make_expression_concat_node(expression(std::string("p")), x)));

    // The order differs: make_rounding takes the digits before the mode, while the rounding
    // structure lists the mode first.
    const expression rounded = make_rounding(x, 0, rounding_mode::nearest);
    EXPECT_EQ(std::get<expression_alternative<value_tag::rounding>>(rounded)->op,
              (rounding{rounding_mode::nearest, 0}));
}

TEST(Makers, SubSelectAndAggregatedColumns)
{
    const identifier table("trades");
    // max(price) is recognised as an aggregated column, so the sub-select stores the pair of
    // aggregation and column as its key.
    const expression of_max =
        make_sub_select(make_aggregation(agg::max, column("price")), table, zdr::timespec{0, 0}, zdr::time::duration{});
    const auto& s = *std::get<std::shared_ptr<sub_select>>(of_max);
    EXPECT_EQ(s.column, (aggregated_column_key{agg::max, identifier("price")}));
    EXPECT_EQ(s.table, "trades");

    // x + x is neither a column nor an aggregation of one, so the key falls back to no aggregation
    // and an empty identifier. The range bounds may also be columns.
    const expression of_sum = make_sub_select(make_expression_plus_node(x, x), table, identifier("b"), identifier("e"));
    EXPECT_EQ(std::get<std::shared_ptr<sub_select>>(of_sum)->column, (aggregated_column_key{agg::none, identifier()}));

    // A plain column counts as aggregated with none. The refused forms below are an aggregation
    // over a sum, a windowed aggregation and a constant.
    EXPECT_EQ(as_aggregated_column(x), (aggregated_column_key{agg::none, identifier("x")}));
    EXPECT_EQ(as_aggregated_column(make_aggregation(agg::count, x)),
              (aggregated_column_key{agg::count, identifier("x")}));
    EXPECT_FALSE(as_aggregated_column(make_aggregation(agg::count, make_expression_plus_node(x, x))));
    EXPECT_FALSE(as_aggregated_column(make_aggregation(agg::count, x, over_clause{})));
    EXPECT_FALSE(as_aggregated_column(expression(std::int64_t{1})));
}

// The rule applies to the whole tree: one ordinary column anywhere is enough to fail it, as with x
// in the ELSE branch. The two version columns count as constant, also inside an aggregation, but
// $timestamp does not, and neither does $api_version with a table name in front. A sub-select
// counts as constant even when it is empty.
TEST(ConstantColumns, WhatMayStandWithoutFrom)
{
    const expression api = column("$api_version");
    const expression server = column("$server_version");
    const expression one{std::int64_t{1}};
    const struct {
        expression value;
        bool constant;
    } cases[] = {
        {make_expression_plus_node(one, expression(std::int64_t{2})), true},
        {server, true},
        {make_aggregation(agg::max, api), true},
        {make_aggregation(agg::sum, make_expression_plus_node(api, one)), true},
        {make_expression_conditional_node(one, server, expression(std::string("s"))), true},
        {expression(std::make_shared<sub_select>()), true},
        {x, false},
        {column("$timestamp"), false},
        {expression(identifier("t", "$api_version")), false},
        {make_expression_plus_node(one, x), false},
        {make_expression_conditional_node(one, server, x), false},
        {make_aggregation(agg::count, x), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refers_only_to_constant_columns(c.value), c.constant) << expression_to_string(c.value);

    // A path into the column also ends its special treatment.
    identifier with_path("$api_version");
    with_path.path = {std::string("a")};
    EXPECT_FALSE(refers_only_to_constant_columns(expression(with_path)));
}

TEST(NamedExpression, FromAColumnAndMergedColumnLists)
{
    // The text is the written form with its table, while the alias stays empty.
    const named_expression named = named_expression_from_column(identifier("t", "price"));
    EXPECT_EQ(named.value, expression(identifier("t", "price")));
    EXPECT_EQ(named.alias, "");
    EXPECT_EQ(named.text, "t.price");
    EXPECT_EQ(named.flag, 0);
    EXPECT_EQ(named.counter, 0);

    // The target starts out unsorted and ends up sorted without duplicates. Unqualified names come
    // before t.a, and capitals before small letters, hence B, a, b. The a present in both lists
    // appears once, whereas t.a counts as a different column.
    column_list into{identifier("b"), identifier("a")};
    merge_column_references(into, {identifier("t", "a"), identifier("a"), identifier("B")});
    const column_list expected{identifier("B"), identifier("a"), identifier("b"), identifier("t", "a")};
    EXPECT_EQ(into, expected);
}

TEST(ColumnReferences, ConstructAssignAndNodeBodies)
{
    identifier table("t", "ignored");
    std::string name = "c";
    // Takes only the table name from the first argument, so its column "ignored" is dropped, and
    // empties both sources. The table id has to match the new name, as checked below.
    const identifier made = column_reference_construct(std::move(table), std::move(name));
    EXPECT_EQ(made, identifier("t", "c"));
    EXPECT_EQ(made.table_id, zdr::id_of_name("t"));
    EXPECT_TRUE(table.table_name.empty());
    EXPECT_TRUE(name.empty());

    identifier target("x");
    // Assigning a reference to itself must leave it intact; clearing the target before copying
    // would lose the name.
    column_reference_assign(target, target);
    EXPECT_EQ(target, identifier("x"));
    column_reference_assign(target, made);
    EXPECT_EQ(target, made);

    conditional_expression left{identifier("a")};
    conditional_expression right{std::int64_t{1}};
    // The operands are moved into the node, and the sources are left as null conditions, not in an
    // unspecified state.
    const auto node = column_list_condition_pair_init<equal>(std::move(left), std::move(right));
    EXPECT_EQ(left.tag(), condition_tag::null);
    EXPECT_EQ(right.tag(), condition_tag::null);
    EXPECT_TRUE(node->columns.empty());
    // The column list is empty, and the node compares equal to one made by the ordinary factory
    // from the same operands.
    EXPECT_EQ(conditional_expression(node), conditional_expression(make_conditional_equal_node(
                                                conditional_expression(identifier("a")), make_int64_condition(1))));

    std::string zone = "UTC";
    // The zone name is moved as well, so the caller's string is empty afterwards.
    const auto zoned = at_time_zone_condition_init(conditional_expression(identifier("a")), std::move(zone), nullptr);
    EXPECT_EQ(zoned->op.zone, "UTC");
    EXPECT_TRUE(zone.empty());
}

} // namespace

} // namespace test_makers
