/*
 * Cuts a condition down to what one table can evaluate and, from such cuts, builds a condition
 * whose columns are qualified over several tables. The recursive walk answers each node with a new
 * expression or with nothing, and a parent decides from its operands' answers whether it survives.
 * The entry point refreshes the column lists once, after the whole tree is built, because the
 * inner calls leave them to it.
 */
#include "zdr/query/analysis/conditions/condition_projection.hpp"

#include <memory>
#include <type_traits>
#include <variant>

#include "zdr/query/expression/column_references.hpp"
#include "zdr/query/expression/factories.hpp"

namespace zdr::query {

namespace condition_projection_detail {

using projection = std::optional<conditional_expression>;

projection project_column(const condition_table& table, const identifier& column)
{
    // A column that names a table passes whatever `table` is, so `u.b` also survives a projection
    // onto t; callers that need t's columns alone must look at the qualifier.
    if (!column.table_name.empty()) return conditional_expression(column);
    if (is_special_condition_column(column.column_name) || table.find(column.column_name) != nullptr)
        return conditional_expression(qualified_with(column, *table.table));
    return std::nullopt;
}

projection project(const condition_table& table, const conditional_expression& condition, bool partial_or)
{
    if (condition.valueless_by_exception()) return std::nullopt;
    return std::visit(
        [&](const auto& held) -> projection {
            using T = std::remove_cvref_t<decltype(held)>;
            if constexpr (std::is_same_v<T, identifier>) {
                return project_column(table, held);
            } else if constexpr (requires { typename T::element_type::operation_type; }) {
                using Node = typename T::element_type;
                using Op = typename Node::operation_type;
                if (!held) return std::nullopt;
                if constexpr (requires { held->operand; }) {
                    projection operand = project(table, held->operand, partial_or);
                    if (!operand) return std::nullopt;
                    return conditional_expression(make_unary_node(*operand, held->op));
                } else {
                    projection left = project(table, held->left, partial_or);
                    projection right = project(table, held->right, partial_or);
                    constexpr bool is_and = std::is_same_v<Op, and_>;
                    constexpr bool is_or = std::is_same_v<Op, or_>;
                    // The operator is copied with `held->op`, since an operator may carry data of
                    // its own, as a cast carries its kind.
                    if (left && right)
                        return conditional_expression(make_binary_node(std::move(*left), std::move(*right), held->op));
                    // At most one side is left here. If neither projected, `right` is empty and
                    // the result is nothing, so no separate test is needed.
                    if (is_and || (is_or && partial_or)) return left ? std::move(left) : std::move(right);
                    return std::nullopt;
                }
            } else {
                return conditional_expression(held); // literals, FIND requests, shared sets
            }
        },
        condition.storage());
}

} // namespace condition_projection_detail

std::optional<conditional_expression>
project_condition_to_table(const condition_table& table, const conditional_expression& condition, bool partial_or)
{
    auto out = condition_projection_detail::project(table, condition, partial_or);
    if (out) (void)refresh_column_references(*out);
    return out;
}

bool all_columns_qualified(const conditional_expression& condition)
{
    if (condition.valueless_by_exception()) return true;
    return std::visit(
        [](const auto& held) -> bool {
            using T = std::remove_cvref_t<decltype(held)>;
            if constexpr (std::is_same_v<T, identifier>) {
                return !held.table_name.empty();
            } else if constexpr (requires { typename T::element_type::operation_type; }) {
                // An empty node or a valueless expression names no column and so counts as
                // qualified.
                if (!held) return true;
                if constexpr (requires { held->operand; })
                    return all_columns_qualified(held->operand);
                else
                    return all_columns_qualified(held->left) && all_columns_qualified(held->right);
            } else {
                return true;
            }
        },
        condition.storage());
}

conditional_expression distribute_condition_over_tables(std::span<const condition_table> tables,
                                                        const conditional_expression& condition)
{
    if (tables.empty() || all_columns_qualified(condition)) return condition;
    std::optional<conditional_expression> accumulated;
    for (const condition_table& table : tables) {
        // `partial_or` is false because the result must select the same rows. With `a` in t and
        // `b` in u, `a = 1 AND b = 2` gives `t.a = 1` from t and `u.b = 2` from u, joined by AND.
        // `a = 1 OR b = 2` projects onto neither and ends as TRUE; keeping single OR sides would
        // give `t.a = 1 AND u.b = 2`, which drops rows.
        auto projected = project_condition_to_table(table, condition, false);
        if (!projected) continue;
        if (!accumulated)
            accumulated = std::move(projected);
        else
            accumulated =
                conditional_expression(make_conditional_and_node(std::move(*accumulated), std::move(*projected)));
    }
    if (!accumulated) return make_true_condition();
    (void)refresh_column_references(*accumulated);
    return std::move(*accumulated);
}

} // namespace zdr::query
