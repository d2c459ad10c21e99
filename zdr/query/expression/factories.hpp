// Making operation nodes, one factory per side and operation.
//
// Every node is made with one shared allocation (counts and node together),
// with an empty `columns` list. Unary factories copy their operand (which
// shares any node it holds); binary and ternary ones take their operands by
// value and move them in. The payload is copied. A factory checks nothing
// about its operands.
//
// A factory answers the node pointer; an expression constructed from it, or
// wrap_*_node, holds it under the node's tag:
//     expression sum = make_expression_plus_node(a, b);           // tag 32
//     conditional_expression both = make_conditional_and_node(x, y); // tag 14
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zdr/query/expression/conditional_expression.hpp"
#include "zdr/query/expression/expression.hpp"

namespace zdr::query {

// E comes from the operand and Op from the payload; together they fix the node type and so the tag
// it is held under. The operand is left untouched, while the payload is this function's own copy
// and can be moved on.
template <class E, class Op>
[[nodiscard]] unary_node<E, Op> make_unary_node(const E& operand, Op op)
{
    return std::make_shared<unary_operation<E, Op>>(operand, std::move(op));
}

// Both operands deduce the same E, so they must already have one expression type; a bare node
// pointer is not converted here. The named factories below have fixed parameter types and do
// convert it.
template <class E, class Op>
[[nodiscard]] binary_node<E, Op> make_binary_node(E left, E right, Op op)
{
    return std::make_shared<binary_operation<E, Op>>(std::move(left), std::move(right), std::move(op));
}

// The operands keep the order in which they are given; nothing here tells a condition from a
// branch.
template <class E, class Op>
[[nodiscard]] ternary_node<E, Op> make_ternary_node(E first, E second, E third, Op op)
{
    return std::make_shared<ternary_operation<E, Op>>(std::move(first), std::move(second), std::move(third),
                                                      std::move(op));
}

// ---- value side ---------------------------------------------------------

#define ZDR_VALUE_UNARY(name, Op)                                                                                      \
    [[nodiscard]] inline unary_node<expression, Op> name(const expression& operand)                                    \
    {                                                                                                                  \
        return make_unary_node(operand, Op{});                                                                         \
    }
// Suits operations whose payload needs no arguments, since Op{} is what it passes on; those that
// carry a flag, an offset or a clause are written out by hand. A caller that is done with an
// operand can std::move it in and avoid the copy.
#define ZDR_VALUE_BINARY(name, Op)                                                                                     \
    [[nodiscard]] inline binary_node<expression, Op> name(expression left, expression right)                           \
    {                                                                                                                  \
        return make_binary_node(std::move(left), std::move(right), Op{});                                              \
    }

// The kind is only recorded in the node; no value is converted here.
[[nodiscard]] inline unary_node<expression, cast> make_expression_cast_node(const expression& operand, cast_kind kind)
{
    return make_unary_node(operand, cast{kind});
}

// `type`: column type code of the result, no_column_type when none was given.
[[nodiscard]] inline unary_node<expression, lookup> make_expression_lookup_node(const expression& operand,
                                                                                std::uint8_t type)
{
    return make_unary_node(operand, lookup{type});
}

// The macro expands to a whole function definition, so these lines take no semicolon.
ZDR_VALUE_UNARY(make_expression_ip_node, ip)

[[nodiscard]] inline unary_node<expression, aggregation_op>
make_expression_aggregation_op_node(const expression& operand, aggregation_code aggregation)
{
    return make_unary_node(operand, aggregation_op{aggregation});
}

ZDR_VALUE_UNARY(make_expression_agg_timestamp_node, agg_timestamp)

[[nodiscard]] inline unary_node<expression, transformation_op>
make_expression_transformation_op_node(const expression& operand, const transformation_op& payload)
{
    return make_unary_node(operand, transformation_op(payload));
}

ZDR_VALUE_UNARY(make_expression_negation_node, negation)
ZDR_VALUE_UNARY(make_expression_exponential_node, exponential)
ZDR_VALUE_UNARY(make_expression_logn_node, logn)

[[nodiscard]] inline unary_node<expression, window_op>
make_expression_window_op_node(const expression& operand, aggregation_code aggregation, const over_clause& over)
{
    // The aggregation code and the clause travel in one payload. The node is held under tag 16,
    // whereas the same aggregation without a clause is held under tag 10.
    return make_unary_node(operand, window_op{aggregation, over});
}

[[nodiscard]] inline unary_node<expression, rounding>
make_expression_rounding_node(const expression& operand, rounding_mode mode, std::int32_t digits)
{
    return make_unary_node(operand, rounding{mode, digits});
}

// The zone name is not looked up here: a caller that has the zone passes it, otherwise the pointer
// stays null. Equality ignores the pointer, so nodes with the same operand and zone name compare
// equal whether resolved or not.
[[nodiscard]] inline unary_node<expression, at_time_zone>
make_expression_at_time_zone_node(const expression& operand, const std::string& zone,
                                  const date::time_zone* resolved_zone = nullptr)
{
    return make_unary_node(operand, at_time_zone{zone, resolved_zone});
}

[[nodiscard]] inline unary_node<expression, has_value> make_expression_has_value_node(const expression& operand,
                                                                                      std::uint8_t negated)
{
    return make_unary_node(operand, has_value{negated});
}

// No range check is made on the value; the double is stored as it comes.
[[nodiscard]] inline unary_node<expression, quantile> make_expression_quantile_node(const expression& operand,
                                                                                    double value)
{
    return make_unary_node(operand, quantile{value});
}

// A node pointer converts implicitly to an expression operand, so calls nest:
// make_expression_times_node(make_expression_plus_node(a, b), c) builds (a + b) * c, a node for
// tag 34 whose left operand has tag 32. Swapping left and right changes the meaning of minus,
// divide and the like.
ZDR_VALUE_BINARY(make_expression_equal_node, equal)
ZDR_VALUE_BINARY(make_expression_not_equal_node, not_equal)
ZDR_VALUE_BINARY(make_expression_less_node, less)
ZDR_VALUE_BINARY(make_expression_less_equal_node, less_equal)
ZDR_VALUE_BINARY(make_expression_greater_node, greater)
ZDR_VALUE_BINARY(make_expression_greater_equal_node, greater_equal)
ZDR_VALUE_BINARY(make_expression_covariance_node, covariance)
ZDR_VALUE_BINARY(make_expression_correlation_node, correlation)
ZDR_VALUE_BINARY(make_expression_logarithm_node, logarithm)
ZDR_VALUE_BINARY(make_expression_power_node, power)
ZDR_VALUE_BINARY(make_expression_slope_node, slope)
ZDR_VALUE_BINARY(make_expression_plus_node, plus)
ZDR_VALUE_BINARY(make_expression_minus_node, minus)
ZDR_VALUE_BINARY(make_expression_times_node, times)
ZDR_VALUE_BINARY(make_expression_divide_node, divide)
ZDR_VALUE_BINARY(make_expression_modulus_node, modulus)
ZDR_VALUE_BINARY(make_expression_bitwise_and_node, bitwise_and)
ZDR_VALUE_BINARY(make_expression_concat_node, concat)

[[nodiscard]] inline binary_node<expression, has_null> make_expression_has_null_node(expression left, expression right,
                                                                                     std::uint8_t negated)
{
    // The flag is payload, so both forms share tag 39 and a visitor has to read the flag to tell
    // them apart.
    return make_binary_node(std::move(left), std::move(right), has_null{negated});
}

ZDR_VALUE_BINARY(make_expression_time_weighted_avg_node, time_weighted_avg)

// `left` the value, `right` the default (NULL when none was given).
[[nodiscard]] inline binary_node<expression, lead_op>
make_expression_lead_op_node(expression left, expression right, std::uint64_t offset, const over_clause& over)
{
    // The offset has no sign; the direction lies in the operation type, tag 41 here against tag 42
    // for lag_op. With no default to give, a caller can pass expression{}, which holds null (tag
    // 1).
    return make_binary_node(std::move(left), std::move(right), lead_op{offset, over});
}

// Takes the same arguments as the lead factory, so once held in an expression, a mix-up of the two
// shows only in the tag.
[[nodiscard]] inline binary_node<expression, lag_op>
make_expression_lag_op_node(expression left, expression right, std::uint64_t offset, const over_clause& over)
{
    return make_binary_node(std::move(left), std::move(right), lag_op{offset, over});
}

// IF first THEN second ELSE third.
[[nodiscard]] inline ternary_node<expression, conditional>
make_expression_conditional_node(expression first, expression second, expression third)
{
    // All three operands are stored; choosing between the second and the third is left to whoever
    // evaluates the node.
    return make_ternary_node(std::move(first), std::move(second), std::move(third), conditional{});
}

// The shared pointer leads straight to the sub_select, with no operation node around it, so
// is_unary and is_binary are both false for its tag 44. The source is copied, so reassigning the
// caller's object later does not alter the one held.
[[nodiscard]] inline std::shared_ptr<sub_select> make_sub_select_node(const sub_select& source)
{
    return std::make_shared<sub_select>(source);
}

#undef ZDR_VALUE_UNARY
#undef ZDR_VALUE_BINARY

// ---- condition side -----------------------------------------------------

#define ZDR_CONDITION_UNARY(name, Op)                                                                                  \
    [[nodiscard]] inline unary_node<conditional_expression, Op> name(const conditional_expression& operand)            \
    {                                                                                                                  \
        return make_unary_node(operand, Op{});                                                                         \
    }
// binary_node<conditional_expression, plus> and binary_node<expression, plus> are different types
// although they share the operation plus, so a node made on one side is not a node of the other.
#define ZDR_CONDITION_BINARY(name, Op)                                                                                 \
    [[nodiscard]] inline binary_node<conditional_expression, Op> name(conditional_expression left,                     \
                                                                      conditional_expression right)                    \
    {                                                                                                                  \
        return make_binary_node(std::move(left), std::move(right), Op{});                                              \
    }

// Tags are counted separately on this side: a condition holds and_ under tag 14, the number that
// means exponential in a value expression. Read a tag only against the kind of expression it came
// from.
ZDR_CONDITION_BINARY(make_conditional_and_node, and_)
ZDR_CONDITION_BINARY(make_conditional_or_node, or_)
ZDR_CONDITION_BINARY(make_conditional_equal_node, equal)
ZDR_CONDITION_BINARY(make_conditional_not_equal_node, not_equal)
ZDR_CONDITION_BINARY(make_conditional_less_node, less)
ZDR_CONDITION_BINARY(make_conditional_less_equal_node, less_equal)
ZDR_CONDITION_BINARY(make_conditional_greater_node, greater)
ZDR_CONDITION_BINARY(make_conditional_greater_equal_node, greater_equal)
ZDR_CONDITION_UNARY(make_conditional_not_node, not_)

[[nodiscard]] inline unary_node<conditional_expression, cast>
make_conditional_cast_node(const conditional_expression& operand, cast_kind kind)
{
    return make_unary_node(operand, cast{kind});
}

[[nodiscard]] inline unary_node<conditional_expression, aggregation_op>
make_conditional_aggregation_node(const conditional_expression& operand, aggregation_code aggregation)
{
    return make_unary_node(operand, aggregation_op{aggregation});
}

// The negation here and not_ above are different operations and so get different tags. Likewise
// no_match is an operation of its own, where has_null on the value side uses a flag.
ZDR_CONDITION_UNARY(make_conditional_agg_timestamp_node, agg_timestamp)
ZDR_CONDITION_UNARY(make_conditional_negation_node, negation)
ZDR_CONDITION_BINARY(make_conditional_plus_node, plus)
ZDR_CONDITION_BINARY(make_conditional_minus_node, minus)
ZDR_CONDITION_BINARY(make_conditional_times_node, times)
ZDR_CONDITION_BINARY(make_conditional_divide_node, divide)
ZDR_CONDITION_BINARY(make_conditional_modulus_node, modulus)
ZDR_CONDITION_BINARY(make_conditional_bitwise_and_node, bitwise_and)
ZDR_CONDITION_BINARY(make_conditional_match_node, match)
ZDR_CONDITION_BINARY(make_conditional_no_match_node, no_match)
ZDR_CONDITION_BINARY(make_conditional_insensitive_match_node, insensitive_match)
ZDR_CONDITION_BINARY(make_conditional_no_insensitive_match_node, no_insensitive_match)
ZDR_CONDITION_BINARY(make_conditional_in_node, in_)
ZDR_CONDITION_BINARY(make_conditional_concat_node, concat)
ZDR_CONDITION_UNARY(make_conditional_is_null_node, is_null)

[[nodiscard]] inline unary_node<conditional_expression, at_time_zone>
make_conditional_at_time_zone_node(const conditional_expression& operand, std::string zone,
                                   const date::time_zone* resolved_zone = nullptr)
{
    return make_unary_node(operand, at_time_zone{std::move(zone), resolved_zone});
}

#undef ZDR_CONDITION_UNARY
#undef ZDR_CONDITION_BINARY

// Moves `node` into `target` under the node's tag; `node` is left empty.
template <class Node>
void wrap_conditional_node(conditional_expression& target, std::shared_ptr<Node>&& node) noexcept
{
    // The parameter binds to rvalues only, so a caller with a named pointer has to write
    // std::move.
    target = conditional_expression(std::move(node));
}

template <class Node>
void wrap_expression_node(expression& target, std::shared_ptr<Node>&& node) noexcept
{
    // The unary factories copy their operand first, so a value can be wrapped in place:
    // wrap_expression_node(e, make_expression_negation_node(e)) leaves e with tag 13 and the
    // former e as operand. A null pointer is not refused; the target then carries the tag with no
    // node behind it.
    target = expression(std::move(node));
}

// ---- condition literals -------------------------------------------------

[[nodiscard]] inline conditional_expression make_int64_condition(std::int64_t value) noexcept
{
    // The fixed parameter type turns an int literal such as 1 into std::int64_t before the
    // constructor sees it.
    return conditional_expression(value);
}

[[nodiscard]] inline conditional_expression make_true_condition(std::uint8_t flag = 1) noexcept
{
    // The comparison passes on a bool instead of a number. Despite the function's name a flag of 0
    // gives false, and 2 gives true just as 1 does.
    return conditional_expression(flag != 0);
}

// The set of `values` (tag 10 to 13 by element type): sorted ascending,
// repeats dropped (doubles: see ordered_set.hpp for NaN).
template <class T>
[[nodiscard]] conditional_expression make_ordered_set(std::vector<T> values)
{
    // The values {3, 1, 3} become the set {1, 3}. The vector is this function's own and is moved
    // on, so a caller that moves its vector in pays for no copy.
    return conditional_expression(build_ordered_set<T>(std::move(values)));
}

} // namespace zdr::query
