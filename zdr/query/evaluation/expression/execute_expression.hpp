// Evaluation of a value expression (a select-list entry, a PIVOT value, a
// GROUP BY value) over the statement's result columns.
//
// execute_expression is the barrier: it never throws a standard exception.
// Inside, evaluate_expression is the recursive driver every node handler
// calls for its operands; failures travel as a thrown zdr::api_exception,
// whose code becomes the result's (its text, when it has one, is logged):
//   0xc2000042  operand lists that cannot be paired by table (logged with
//               the expression's text)
//   0xb1000022  an operator over types it does not take
//   0xf3000011  a remote lookup without a cluster
//   0xb1000039  a PARTITION BY column the table lacks (window_nodes.hpp)
//   0xa3000031  fetched rows that do not match their table's description
//   the code of a failed lookup read (the statement's lookup reader)
//   0xc2000018, 0xe3000002  bad transformation parameters
//   0xe3000002  a node status document without the version members
// Any other standard exception from below becomes 0xe3000002 with one error
// line.
#pragma once

#include <string>

#include "zdr/query/evaluation/expression/expression_columns.hpp"
#include "zdr/query/evaluation/expression/table_column.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

struct expression;

struct expression_context {
    const expression_columns& columns;
    // Aggregated values over several tables are merged into one column.
    bool merge_tables = false;
};

struct expression_result {
    table_column_list columns;
    zdr_error_t code = zdr_e_ok;
    // What the failure said, for the user; empty when it said nothing.
    std::string message;
    bool has_value = false;
};

[[nodiscard]] expression_result execute_expression(const expression& value, const expression_columns& columns,
                                                   bool merge_tables);

[[nodiscard]] table_column_list evaluate_expression(const expression_context& context, const expression& value);

// The list of one column reference under aggregation `kind` (21 for none):
//   qualified      one entry under the qualifier, an empty untyped column
//                  when the table lacks it
//   unqualified    one entry per table that has it, in table order, then
//                  the "$multitables" pseudo-table; with merge_tables and an
//                  aggregation, those merged into one entry
//   found nowhere  one "$none" entry with an empty column of the
//                  aggregation's result type for the type the tables'
//                  descriptions hint at (merged: only when they hint at
//                  one, else an empty list); grouped by time over explicit
//                  ranges, one row per bucket (joins, merged cluster
//                  aggregations) or one row at the null timestamp
// An unqualified "$timestamp" or "$table" of a join reads the timestamps of
// the statement's first computed column under "$multitables" (no computed
// column: an empty list).
[[nodiscard]] table_column_list evaluate_column_reference(const expression_context& context, std::uint8_t kind,
                                                          const identifier& reference);

// The column a reference names in one table, or null: the computed column
// (expression_columns::resolve), else the reserved columns "$timestamp" (the
// table's row times, as values too; fetched rows first, else the union of
// the computed columns' times), "$table" (the table's name in every row),
// "$api_version" and "$server_version" ("<engine_version>
// <engine_build_date>" of the first node's status; one row at 0 s when the
// table has no times), else the fetched column.
[[nodiscard]] std::shared_ptr<timestamped_column> resolve_table_column(const expression_context& context,
                                                                       const table_identity& table, std::uint8_t kind,
                                                                       const identifier& reference);

// The column `reference` names in the rows fetched for `table`, read as its
// described type (a symbol column as its strings); "$rowid" gives per row
// "bkt.<block start ms>.index.<row index>". Null when nothing was fetched
// for the table or the table has no such column.
[[nodiscard]] std::shared_ptr<timestamped_column>
fetch_table_column(const expression_columns& columns, const table_identity& table, const identifier& reference);

} // namespace zdr::query
