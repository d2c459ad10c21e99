// The window functions of a SELECT's select list (ROW_NUMBER and the
// aggregations OVER a window, LEAD, LAG), as analysis leaves them for
// execution:
//
//   named windows   a function whose OVER names a window of the WINDOW
//                   clause gets a copy of the first definition of that name
//                   (its PARTITION BY and RANGE), so execution never reads
//                   the clause; an item holding one is cloned first, the
//                   statement's own nodes stay as parsed. A function inside
//                   the operand of another is resolved too. A name
//                   without definition: "Window '{}' referenced but not
//                   defined." (0xc2000018).
//   PARTITION BY    every name must be a column of one of the statement's
//                   tables or a reserved column ("$timestamp", "$table"):
//                   "Got unknown column '{}' in the PARTITION BY clause (see
//                   '{}')." with the item as written (0xb1000039); each is
//                   read with the tables' other columns.
//   LEAD, LAG       the row offset must be from 0 to 2^63 - 1: "The offset of
//                   {LEAD|LAG} must be a row count from 0 to
//                   9223372036854775807 (see '{}')." (0xc2000018), a negative
//                   offset and one of 2^63 or more alike.
//
// The first report ends the step.
#pragma once

#include <list>

#include "zdr/query/analysis/conditions/condition_steps.hpp"
#include "zdr/query/expression/client_function.hpp"
#include "zdr/query/expression/expression.hpp"

namespace zdr::query {

// Whether the expression holds a window function, LEAD or LAG anywhere.
[[nodiscard]] bool has_window_function(const expression& e);
[[nodiscard]] bool has_window_functions(const std::list<client_function>& items);

[[nodiscard]] zdr_error_t resolve_window_references(select_step_context& step);

} // namespace zdr::query
