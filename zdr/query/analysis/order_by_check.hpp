// ORDER BY of a SELECT: every key resolves to an output position of the
// select list (output positions are set before this step runs).
//
//   an integer N          the N-th output column, counted from 1
//   an expression         the first select-list entry that provides it: the
//                         same expression; a bare column named like the
//                         entry's alias; or, for an unqualified column (or
//                         an aggregation over one), an entry of the same
//                         form over a column of that name in any table
//   under PIVOT, V.x      (V no table's name or alias) the entry that x,
//                         or agg(x) for agg(V.x), resolves to, for the
//                         pivot value V's output alone
//
// Messages (0xc2000042; the first unresolved key ends the check):
//   "Invalid column index {} in ORDER BY."
//   "ORDER BY index is forbidden when pivoting."
//   "All expressions in ORDER BY must be present in SELECT."
//   "ORDER BY sub-query is not supported."
#pragma once

#include <vector>

#include "zdr/query/analysis_context.hpp"
#include "zdr/query/ast/select_clauses.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

[[nodiscard]] zdr_error_t check_order_by(const std::vector<ast::order_by_clause>& order_by, bool pivoting,
                                         analysis_context& context);

[[nodiscard]] bool order_by_matches(const expression& key, const client_function& entry);

} // namespace zdr::query
