// The node visitor of value-expression evaluation: one handler per node
// kind, each evaluating its operands with evaluate_expression and applying
// its column operator to every entry (unary), every pair of entries
// (binary), or every triple (IF/THEN/ELSE).
//
// Pairing of operand lists: a one-entry list pairs with every entry of the
// other; two lists of several entries must have the same count and pair by
// table name (both sorted by name), else the node is logged as "Got invalid
// expression at '<text>'" and 0xc2000042 is thrown. An empty operand list
// gives an empty result.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "zdr/query/evaluation/expression/execute_expression.hpp"

namespace zdr::query {

[[nodiscard]] table_column_list execute_expression_node(const expression_context& context, const expression& value);

// The result type code of an operator node (a binary operator with a column
// kernel, negation, exp, ln or a rounding) over operands of the result types
// `operands` (left first), found by running the node's own kernel over empty
// columns of those types: a pair of types evaluation refuses is refused here
// by the same zdr::api_exception and text ("Operator '+' does not accept
// timestamp and int64."). Nothing for a node of another kind or too few
// operand types.
[[nodiscard]] std::optional<std::int32_t> operator_result_type(const expression& node,
                                                               std::span<const std::int32_t> operands);

} // namespace zdr::query
