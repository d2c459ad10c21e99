#include "zdr/query/analysis/conditions/condition_steps.hpp"

namespace zdr::query {

// Placeholders until the condition analysis lands: every slot keeps its
// initial TRUE, so nothing is filtered yet.

zdr_error_t take_statement_conditions(select_step_context&) { return zdr_e_ok; }

zdr_error_t fold_select_conditions(select_step_context&) { return zdr_e_ok; }

zdr_error_t compute_statement_time_ranges(select_step_context&) { return zdr_e_ok; }

zdr_error_t check_condition_columns(select_step_context&) { return zdr_e_ok; }

zdr_error_t resolve_condition_symbols(select_step_context&) { return zdr_e_ok; }

} // namespace zdr::query
