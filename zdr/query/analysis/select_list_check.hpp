// The select-list check of a SELECT: who computes the aggregations, table
// aliases resolved, and the column requests of every table.
//
// Every (aggregation, column) pair the select list names, and every column
// the client-side WHERE reads (position -1: needed, not shown), becomes a
// requested column of each table that has it, under a key qualified with
// that table; `$timestamp` (TIMESTAMP, index -1) and `$rowid` (INT64, -2)
// resolve in every table. Plain `$timestamp`, `$table`, `$api_version` and
// `$server_version` are not asked of the nodes.
//
// Messages, the first ending the check:
//   "Cannot select only special columns."                      0xc2000042
//       (`$timestamp` or `$table` beside no column, no sub-select and no
//       aggregate or window function of constants, such as count('x') or
//       count('x') OVER ())
//   "Unexpanded '*' function. Please report a bug."            0xe3000002
//   "Unsupported adjacent_count aggregation across multiple tables."
//                                                              0xf3000011
//   "Cannot qualify column '{}' without ASOF JOIN."            0xc2000042
//   "Got unknown reserved column '{}'."                        0xc200001d
//   "Could not find column '{}'."                              0xb1000039
//   "Unsupported aggregation: {}."                             0xb1000022
//   and those of the aggregation rules (aggregation_rules.hpp), which run
//   on every entry but the PIVOT ON one.
//
// `$table` beside aggregations over several tables (no join, no PIVOT)
// groups by `$table`: each table's aggregations are its own row, named.
//
// Only the tables of the FROM and JOIN parts take requests: a table that
// only a sub-select reads is read by that sub-select.
#pragma once

#include <utility>
#include <vector>

#include "zdr/query/analysis_context.hpp"
#include "zdr/query/ast/select_statement.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

// (key, output position) in insertion order; the first position given for a
// key is kept.
using selected_columns = std::vector<std::pair<aggregated_column_key, std::int64_t>>;

[[nodiscard]] zdr_error_t check_select_list(const ast::parsed_select& statement, analysis_context& context);

// Gives the columns qualified with a table's alias that table's name. The
// expression is copied before a change, so no other holder of its nodes
// sees it.
void resolve_table_aliases(expression& e, const analysis_context& context);

[[nodiscard]] selected_columns collect_selected_columns(const analysis_context& context);

// Asks every FROM and JOIN table that has the bare column `name` for it,
// outside the output (position -1), as the select list's columns are asked;
// "Could not find column '{}'." (0xb1000039) when no table has it. The
// columns that window functions partition by are read this way.
[[nodiscard]] zdr_error_t request_hidden_column(analysis_context& context, const std::string& name);

// Asks for every column `value` reads as the select list's are asked, with
// their messages, outside the output (position -1); `join`: after an ASOF
// JOIN, where a qualified column is asked of its table alone. A PIVOT
// column that the select list lacks is read this way.
[[nodiscard]] zdr_error_t request_hidden_columns(analysis_context& context, const expression& value, bool join);

} // namespace zdr::query
