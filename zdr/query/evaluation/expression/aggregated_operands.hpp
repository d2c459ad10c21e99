// The values an aggregation of an expression folds, as the client computes
// it (the whole rows of a table, or each group's rows), and the rows a
// window function runs over.
//
// The kind takes the values of the operand's type as it takes a table
// column of that type (aggregation_supported.hpp): min of a text is refused
// as min of a STRING column is, with its own text, 0xb1000022 "Unsupported
// aggregation: min('x').", instead of a state that cannot be finished.
//
// An operand that reads no row (constant_operand.hpp) evaluates to one row;
// aggregated, it stands for its value on every row of the table: count('x')
// over 2,002 rows is 2,002, min(2.5) is 2.5 and over no row NULL, as
// standard SQL has them. A window function takes it the same way: its
// frames are of the table's rows, so count('x') OVER () is the table's row
// count on every row and row_number('x') OVER () numbers the rows.
#pragma once

#include <cstdint>
#include <memory>

#include "zdr/query/evaluation/expression/execute_expression.hpp"
#include "zdr/query/expression/expression.hpp"
#include "zdr/query_results/column/timestamped_column.hpp"

namespace zdr::query {

// Throws the refusal above when kind `kind` does not take values of result
// type `type`; a type without a table column type (none, arrays) is left to
// the kind's own fold.
void check_aggregated_values(std::uint8_t kind, std::int32_t type, const expression& operand);

// The one value of `constant` on every row of `rows` (at their times); the
// empty column when `rows` has none.
[[nodiscard]] std::shared_ptr<timestamped_column> constant_on_rows(const timestamped_column& constant,
                                                                   const timestamped_column& rows);

// A constant operand on each table's rows: one entry per table that has rows
// read (its $timestamp column), the constant's value on each of them. Empty
// for an operand that reads rows, or without such a table (a SELECT without
// FROM has the constant's one row), where the caller evaluates the operand
// itself.
[[nodiscard]] table_column_list constant_over_rows(const expression_context& context, const expression& operand);

} // namespace zdr::query
