// HAVING analysis: the select-list aliases HAVING names replaced by the
// expressions they stand for, then every column and aggregation left in the
// condition checked against the select list (HAVING filters what the select
// list produces, after aggregation). Under PIVOT a qualified name the select
// list does not carry becomes the flat "table.column" name PIVOT produces.
//
// Runs on the folded `having` slot; a HAVING that folded to TRUE (or none)
// is not checked. A term is selected when some select-list entry, or any
// operand of it at any depth, has a condition form equal to it.
//
// Messages, the first ending the check:
//   "Got invalid function '{}' in the HAVING clause."      0xc2000042 (an alias of a window function)
//   "Got unsupported function '{}' in the HAVING clause."  0xf3000011 (an alias of an expression
//                                                          without condition form; a .$timestamp term)
//   "Got unselected column '{}' in the HAVING clause."     0xc2000042
//   "Got unselected function '{}' in the HAVING clause."   0xc2000042
#pragma once

#include "zdr/query/analysis_context.hpp"
#include "zdr/query/ast/select_statement.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

[[nodiscard]] zdr_error_t check_having(const ast::parsed_select& statement, analysis_context& context);

// Some column reference of the condition equals `column`.
[[nodiscard]] bool having_mentions_column(const conditional_expression& condition, const identifier& column);

} // namespace zdr::query
