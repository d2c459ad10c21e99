// The expression handlers of the window functions: ROW_NUMBER and the
// aggregations OVER a window (window_op), LEAD and LAG (lead_op, lag_op).
// An aggregation over a window runs its kind's window kernel
// (query_results/windows/window_kernels.hpp) over the rows whose timestamps
// lie in RANGE(begin, end) of each row, within the row's partition.
//
// The value operand is evaluated into its table list; every entry gets its
// own result, labelled with the entry's table. The PARTITION BY names are
// columns of that entry's table (so a value found in two tables is split by
// each table's own column of the name); the rows are partitioned by them
// (query_results/windows/partition_rows.hpp) and the function restarts in
// every partition, the rows of a partition in their time order. A value
// that reads no row (a constant, constant_operand.hpp) stands for its value
// on each row of each table read, as an aggregation's operand does
// (aggregated_operands.hpp): count('x') OVER () is the table's row count on
// every row, lead(1) OVER () is 1 up to the last row.
//
// LEAD and LAG take a default: the NULL literal (or none) gives the null of
// the value's own type; a one-entry default serves every entry, else the
// default's entries pair with the value's by position
// (query_results/windows/shift_rows.hpp for the rules of its rows and type).
//
// Failures, as zdr::api_exception:
//   0xb1000039  a PARTITION BY name that the entry's table lacks ("Got
//               unknown column '{}' in the PARTITION BY clause.")
//   0xb1000022  a PARTITION BY column of an array type, a default of
//               another type than the value's, an aggregation over a
//               column it does not take
//   0xc2000042  default and value lists that cannot be paired
#pragma once

#include "zdr/query/evaluation/expression/execute_expression.hpp"
#include "zdr/query/expression/expression.hpp"

namespace zdr::query {

[[nodiscard]] table_column_list window_node(const expression_context& context,
                                            const unary_operation<expression, window_op>& node);

[[nodiscard]] table_column_list lead_node(const expression_context& context, const expression& value,
                                          const binary_operation<expression, lead_op>& node);
[[nodiscard]] table_column_list lag_node(const expression_context& context, const expression& value,
                                         const binary_operation<expression, lag_op>& node);

} // namespace zdr::query
