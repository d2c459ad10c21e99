// Sub-selects used as values inside the conditions of a SELECT, for example
// WHERE price > (SELECT max(price) FROM t IN RANGE(2024-01-01, +1d)).
//
// Each one is checked as a sub-select of the select list is (an aggregation
// of one unqualified column of one table, range bounds that are timestamp
// columns of the statement's tables). Then:
//   constant range    both bounds are time points (the end may be an
//                     interval after the begin): the cluster computes the
//                     one aggregate now and the sub-select is replaced by
//                     its value, a literal (NULL when the range holds no
//                     value), so the condition is folded, narrowed and sent
//                     to the nodes like any other
//   per-row range     a bound names a column of a table of the statement:
//                     the node is kept; the nodes are sent TRUE for the part
//                     of the condition that holds it, and the client computes
//                     one aggregate per row after the read and tests the
//                     whole condition (execution/condition_sub_selects.hpp)
// A sub-select whose aggregation gives an array (array_accum) has no value a
// condition can compare: 0xf3000011. Bounds naming two different tables:
// 0xf3000011 as well.
#pragma once

#include "zdr/query/analysis/conditions/condition_steps.hpp"
#include "zdr/query/expression/conditional_expression.hpp"

namespace zdr::query {

// True when a sub-select occurs anywhere in the condition.
[[nodiscard]] bool condition_has_sub_select(const conditional_expression& condition);

// The table a per-row sub-select's bounds name (the table's name, an alias
// resolved), or empty for a constant range.
[[nodiscard]] std::string sub_select_row_table(const sub_select& selection, const analysis_context& context);

// The step of the SELECT driver, run after the conditions were taken into
// the context and before they are folded.
[[nodiscard]] zdr_error_t resolve_condition_sub_selects(select_step_context& step);

} // namespace zdr::query
