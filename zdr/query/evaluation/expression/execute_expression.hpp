// Evaluation of a value expression (a select-list entry, a PIVOT value, a
// GROUP BY value) over the statement's result columns.
//
// execute_expression is the barrier: it never throws a zdr_error_t or a
// standard exception. Inside, evaluate_expression is the recursive driver
// every node handler calls for its operands; failures travel as a thrown
// zdr_error_t:
//   0xc2000042  operand lists that cannot be paired by table (logged with
//               the expression's text)
//   0xb1000022  an operator over types it does not take
//   0xf3000011  a node kind this evaluator does not compute (windows,
//               LEAD/LAG, two-column statistics, lookups, agg_timestamp)
//   0xc2000018, 0xe3000002  bad transformation parameters
// A standard exception from below becomes 0xe3000002 with one error line.
#pragma once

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
//                  aggregation's result type (merged: an empty list)
[[nodiscard]] table_column_list evaluate_column_reference(const expression_context& context, std::uint8_t kind,
                                                          const identifier& reference);

} // namespace zdr::query
