// GROUP BY analysis: the clause checked against the statement's tables and
// select list, and recorded in the context (group_by_* members).
//
// Entries: a duration (time buckets), WITH_DAY_START(time, duration),
// WITH_START(AS RANGE, duration), `$timestamp` (one-nanosecond buckets, so
// only rows that exist make buckets), `$table` and ordinary columns, the
// latter registered under every FROM/JOIN table that declares them.
//
// Messages, the first ending the check:
//   "GROUP BY clause without tables is not allowed."                    0xc2000018
//   "GROUP BY with custom day start must specify date duration."        0xc2000042
//   "GROUP BY with custom day start must specify valid time of day."    0xc2000042
//   "GROUP BY with custom start time is only supported with 'AS RANGE' specifier."
//                                                                       0xf3000011
//   "GROUP BY with custom start time using 'AS RANGE' requires an explicit IN RANGE
//    clause."  / "... requires a single range in the IN RANGE clause."  0xc2000042
//   "GROUP BY clause may have at most one duration."                    0xc2000042
//   "The '$timestamp' column must be selected when grouping by duration" 0xc2000042
//   "GROUP BY duration may specify grouping by either date (years, months, days) or
//    time (seconds, nanoseconds), but not both."                        0xc2000042
//   "The special column {} cannot be qualified (see '{}')."             0xc2000042
//   "Cannot GROUP BY {} twice."  "Cannot GROUP BY duration and {}."     0xc2000042
//   "GROUP BY on table '{}' which is not in FROM clause."               0xc2000042
//   "GROUP BY column '{}' is not present in any selected table."        0xb1000039
//   "GROUP BY column '{}' is not present in SELECT clause."             0xc2000042
//   "Cannot group by PIVOT column '{}'."                                0xc2000042
//   "GROUP BY Json index is not supported."                             0xf3000011
//   "GROUP BY $table cannot be used with ASOF JOIN."                    0xc2000042
//   "Transformations such as '{}' are not supported together with GROUP BY clause."
//                                                                       0xf3000011
// A zero duration (GROUP BY 0s) records nothing: no time grouping.
#pragma once

#include "zdr/query/analysis_context.hpp"
#include "zdr/query/ast/select_statement.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

[[nodiscard]] zdr_error_t check_group_by(const ast::parsed_select& statement, analysis_context& context);

// Some select-list entry is the bare column of that name (qualifiers
// ignored on both sides).
[[nodiscard]] bool is_selected_plain_column(const identifier& column, const std::list<client_function>& select_list);

} // namespace zdr::query
