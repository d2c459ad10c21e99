// The operands of one expression or condition node, for the analysis walks
// that visit every column reference of a select-list item or a condition
// slot.
//
// Operation nodes are held through shared pointers to non-const nodes, so
// the visitor receives operands it may rewrite; a walk that rewrites must
// work on a tree it owns alone (clone_expression), or every holder of the
// shared node sees the change.
#pragma once

#include <variant>

namespace zdr::query {

// Calls visit(operand) for the operand of a unary node, the left then the
// right operand of a binary node, the three operands of IF/THEN/ELSE, in
// that order; literals, column references, sets and sub-selects have none.
template <class Expression, class Visit>
void for_each_operand(const Expression& node, Visit&& visit)
{
    if (node.valueless_by_exception()) return;
    std::visit(
        [&visit](const auto& held) {
            if constexpr (requires { held->third; }) {
                visit(held->first);
                visit(held->second);
                visit(held->third);
            } else if constexpr (requires { held->right; }) {
                visit(held->left);
                visit(held->right);
            } else if constexpr (requires { held->operand; }) {
                visit(held->operand);
            }
        },
        node.storage());
}

} // namespace zdr::query
