// The expression handlers of covariance, correlation, slope and
// time_weighted_avg: both operands evaluated, their table lists paired by
// table (each table of the statement once; where a table lacks an operand
// its statistic has no value), one double column per pair carrying the
// statistic's aggregation kind (30, 31, 34, 40), filled by
// apply_two_column_statistic. Lists of no table or of merged tables pair
// entry by entry, with no broadcast of a one-entry list: different counts
// fail with 0xc2000042 and a message naming the statistic.
// Before a time-weighted average each pair is extended to the statement's
// time range (statement_facts::ranges), on copies of the operand columns.
#pragma once

#include "zdr/aggregation/state/aggregation_type.hpp"
#include "zdr/query/evaluation/expression/execute_expression.hpp"

namespace zdr::query {

[[nodiscard]] table_column_list statistic_node(const expression_context& context, const expression& node,
                                               const expression& left, const expression& right,
                                               zdr::aggregation_type kind);

} // namespace zdr::query
