// The condition steps of the SELECT analysis driver, in the order the driver
// runs them:
//
//   take_statement_conditions   the statement's PREWHERE, WHERE and HAVING
//                               become the context's slots; AT TIME ZONE
//                               zones are resolved
//   fold_select_conditions      the slots are folded and classified, the
//                               RESTRICT TO clause copied into the context
//   compute_statement_time_ranges  IN RANGE narrowed by the slots' timestamp
//                               comparisons (HAVING's only when it tests
//                               the rows read: no grouping, aggregation or
//                               ASOF JOIN)
//   check_condition_columns     the columns the class-3 slots name exist
//   resolve_condition_symbols   string literals compared with symbol columns
//                               become symbol codes
#pragma once

#include "zdr/query/analysis/step_context.hpp"
#include "zdr/query/ast/select_statement.hpp"

namespace zdr::query {

using select_step_context = analysis_step_context<ast::parsed_select>;

[[nodiscard]] zdr_error_t take_statement_conditions(select_step_context& step);
[[nodiscard]] zdr_error_t fold_select_conditions(select_step_context& step);
[[nodiscard]] zdr_error_t compute_statement_time_ranges(select_step_context& step);
[[nodiscard]] zdr_error_t check_condition_columns(select_step_context& step);
[[nodiscard]] zdr_error_t resolve_condition_symbols(select_step_context& step);

// The check of resolve_condition_symbols on the context's `where`, for every
// statement kind that has one (SELECT, DELETE, UPDATE).
[[nodiscard]] zdr_error_t check_where_symbol_literals(analysis_context& context);

} // namespace zdr::query
