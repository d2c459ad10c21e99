// Sub-selects of a SELECT's select list: one aggregated column of one table
// over a time range, allowed only as a whole select-list entry.
//
// Messages, in the order checked (the first failing entry ends the step):
//   "Arithmetics are not supported with subqueries."           0xf3000011
//   "Invalid selection '{}', expected an aggregation."         0xc2000042
//   "Cannot qualify column '{}' without ASOF JOIN."            0xc2000042
//   "Special column '{}' in subquery is not supported."        0xc2000042
//   "Could not find table '{}'."                               0xb1000008
//   "Could not find column '{}'."                              0xb1000039
//   "'{}' is not supported for type {}."   0xb1000022, 0xf3000011 for SYMBOL
// and for a range bound that is a column (it must name a TIMESTAMP column
// of a table of the statement, qualified by the table's name or alias):
//   "Expected qualified column '{}'."                          0xc2000042
//   "Incompatible type {}, expected TIMESTAMP."                0xc2000042
// with the table, special-column and column messages above.
#pragma once

#include "zdr/query/analysis_context.hpp"
#include "zdr/query/expression/sub_select.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

[[nodiscard]] zdr_error_t check_sub_selects(analysis_context& context);
[[nodiscard]] zdr_error_t check_sub_select(analysis_context& context, const sub_select& selection);
[[nodiscard]] zdr_error_t check_sub_select_bound(analysis_context& context, identifier bound);
[[nodiscard]] bool contains_sub_select(const expression& e);

} // namespace zdr::query
