// Conditions from the parse tree (WHERE, PREWHERE, HAVING and the other
// filter clauses).
//
// The statement grammar's "condition" rule hands its parse tree here; an
// empty answer means the text is no condition and makes the rule fail like
// any mismatch. Nothing is reported or thrown for malformed trees.
//
// Rewrites made on the way:
//   x BETWEEN a AND b        and_(x >= a, x <= b)
//   x NOT BETWEEN a AND b    or_(x < a, x > b)
//   x IS NOT NULL            not_(is_null(x))
//   IN lists                 ordered sets (int64, double, timestamp, string)
//   agg(x).$timestamp        the .$timestamp kind of first, last, min, max,
//                            abs_min and abs_max
//   NOT a = b                not_(a = b): done by the chain builder
//                            (operator_chain.hpp) when it regroups by priority
// The grammar folds IS NULL and BETWEEN onto everything read before them, so
// "a = 1 AND b IS NULL" arrives as is_null over (a = 1 AND b); the test is
// moved back onto the right operand of a top-level AND or OR.
//
// Constant sub-conditions are left as they are; statement analysis folds them.
#pragma once

#include <optional>

#include "zdr/query/ast/node.hpp"
#include "zdr/query/expression/conditional_expression.hpp"

namespace zdr::query {

[[nodiscard]] std::optional<conditional_expression> condition_from_ast(const ast::node& node);

// A chain of binary operators regrouped by priority (operator_chain.hpp);
// any other node is the chain's only operand.
[[nodiscard]] std::optional<conditional_expression> condition_from_operator_chain(const ast::node& node);

// The set of an IN list: every item a string, every item a time point, or
// every item a number (integers, or doubles once any item has a fraction;
// "-" over a literal negates it). Empty for mixed or other items.
[[nodiscard]] std::optional<conditional_expression> condition_from_list(const ast::list& list);

// cast(x AS epoch_*) and one-argument aggregations (not row_number).
[[nodiscard]] std::optional<conditional_expression> condition_from_call(const ast::call& call);

[[nodiscard]] std::optional<conditional_expression> condition_from_is_null(bool negated, const ast::node& operand);
[[nodiscard]] std::optional<conditional_expression> condition_from_between(bool negated, const ast::node& operand,
                                                                           const ast::node& low, const ast::node& high);

// first/last/min/max/abs_min/abs_max(x) as their .$timestamp kinds.
[[nodiscard]] std::optional<conditional_expression> to_timestamp_aggregation(const conditional_expression& value);

// BETWEEN and NOT BETWEEN over built operands; x is shared by both sides.
[[nodiscard]] conditional_expression make_between_condition(const conditional_expression& x,
                                                            const conditional_expression& low,
                                                            const conditional_expression& high, bool negated);

} // namespace zdr::query
