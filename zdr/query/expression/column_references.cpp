/*
 * Computes and reads the column lists stored in the operation nodes of a condition. Both public
 * functions go through `top_node_columns`, which deals with the top alternative and leaves
 * operation nodes to the callable it is given. The refreshing callable recurses into the operands
 * and merges their lists into the node, while the collecting one returns what is stored. A tree
 * therefore has to be refreshed before collecting from an operation node gives its columns.
 */
#include "zdr/query/expression/column_references.hpp"

#include <type_traits>
#include <variant>

namespace zdr::query {

void merge_column_lists(column_list& into, const column_list& from)
{
    // unique() drops only neighbours, so the sort must come first and must bring equal references
    // together. Merging {b, a} into {a, c} gives a, c, b, a, then a, a, b, c, and finally a, b, c.
    into.insert(into.end(), from.begin(), from.end());
    into.sort(identifier_less{});
    into.unique([](const identifier& a, const identifier& b) { return column_reference_equal(a, b); });
}

namespace {

// The columns of `condition`'s top node: an identifier's own, an operation
// node's as `of_operation` gives them (none for a null node), none for a
// literal.
template <class OfOperation>
column_list top_node_columns(const conditional_expression& condition, OfOperation of_operation)
{
    // Tested first because std::visit throws on a condition that holds no alternative.
    if (condition.valueless_by_exception()) return {};
    return std::visit(
        [&of_operation](const auto& held) -> column_list {
            using T = std::remove_cvref_t<decltype(held)>;
            if constexpr (std::is_same_v<T, identifier>) {
                return column_list{held};
            } else if constexpr (requires { typename T::element_type::operation_type; }) {
                if (!held) return {};
                return of_operation(*held);
            } else {
                return {};
            }
        },
        condition.storage());
}

} // namespace

column_list refresh_column_references(const conditional_expression& condition)
{
    // The condition is const, but its shared_ptr still points to a mutable node, which is what
    // lets `columns` be written here.
    return top_node_columns(condition, [](auto& node) -> column_list {
        if constexpr (requires { node.operand; }) {
            merge_column_lists(node.columns, refresh_column_references(node.operand));
        } else {
            // Operands come first, so their lists are complete when merged: for `a > 1 AND b < 2`
            // the comparisons get {a} and {b}, then the AND node gets {a, b}. Merging instead of
            // assigning makes a second refresh harmless, but a reference since removed from an
            // operand stays listed.
            merge_column_lists(node.columns, refresh_column_references(node.left));
            merge_column_lists(node.columns, refresh_column_references(node.right));
        }
        return node.columns;
    });
}

column_list collect_column_references(const conditional_expression& condition)
{
    return top_node_columns(condition, [](const auto& node) -> column_list { return node.columns; });
}

} // namespace zdr::query
