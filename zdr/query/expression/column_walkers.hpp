// Walks over the column references of expression trees: qualification with
// a table and collection of the unqualified columns.
//
// The walks change the tree they are given in place. Operation nodes are
// shared between copies of an expression, so a caller that must leave the
// statement's own tree alone qualifies a deep clone
// (qualified_condition_for_table does exactly that).
#pragma once

#include <set>
#include <string>

#include "zdr/query/expression/conditional_expression.hpp"
#include "zdr/query/expression/expression.hpp"

namespace zdr::query {

using column_reference_set = std::set<identifier, identifier_less>;

// Gives every unqualified reference the qualifier `table` (its entry id and
// name). A reference that names a table already keeps it: `a.x > b.y`
// qualified for a stays `a.x > b.y`, `x > b.y` becomes `a.x > b.y`.
void qualify_condition_columns(conditional_expression& condition, const std::string& table);
void qualify_expression_columns(expression& value, const std::string& table);

// A deep clone of `condition` with its unqualified references qualified
// for `table`; the argument and every holder of its nodes are left alone.
[[nodiscard]] conditional_expression qualified_condition_for_table(const conditional_expression& condition,
                                                                   const std::string& table);

// Adds every unqualified reference whose name does not start with '$' (the
// special columns) to `out`, each once.
void collect_unqualified_columns(column_reference_set& out, const expression& value);
void collect_unqualified_columns(column_reference_set& out, const conditional_expression& condition);

// Every reference of the tree, qualified or not, special ones included, in
// walk order (depth first, left before right).
template <typename Visit>
void for_each_column_reference(const conditional_expression& condition, Visit&& visit);
template <typename Visit>
void for_each_column_reference(const expression& value, Visit&& visit);

namespace detail {

template <typename E, typename Visit>
void walk_references(E& tree, Visit& visit)
{
    std::visit(
        [&visit](auto& v) {
            using T = std::remove_cvref_t<decltype(v)>;
            if constexpr (std::is_same_v<T, identifier>) {
                visit(v);
            } else if constexpr (requires {
                                     v->first;
                                     v->second;
                                     v->third;
                                 }) {
                if (!v) return;
                walk_references(v->first, visit);
                walk_references(v->second, visit);
                walk_references(v->third, visit);
            } else if constexpr (requires {
                                     v->left;
                                     v->right;
                                 }) {
                if (!v) return;
                walk_references(v->left, visit);
                walk_references(v->right, visit);
            } else if constexpr (requires { v->operand; }) {
                if (!v) return;
                walk_references(v->operand, visit);
            }
        },
        tree.storage());
}

} // namespace detail

template <typename Visit>
void for_each_column_reference(const conditional_expression& condition, Visit&& visit)
{
    detail::walk_references(condition, visit);
}

template <typename Visit>
void for_each_column_reference(const expression& value, Visit&& visit)
{
    detail::walk_references(value, visit);
}

} // namespace zdr::query
