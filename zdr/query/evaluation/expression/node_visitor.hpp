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

#include "zdr/query/evaluation/expression/execute_expression.hpp"

namespace zdr::query {

[[nodiscard]] table_column_list execute_expression_node(const expression_context& context, const expression& value);

} // namespace zdr::query
