/*
 * Rebuilds an expression bottom-up so that its unqualified columns name one table. A recursive
 * visitor returns leaves as they are or qualified, and builds a new operator node once its
 * operands have succeeded. An empty result from an operand travels straight up to the caller, and
 * no partial tree is returned. The column lookup is the one place that adds a message.
 */
#include "zdr/query/analysis/conditions/qualify_expression.hpp"

#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "zdr/query/expression/factories.hpp"

namespace zdr::query {

namespace qualify_expression_detail {

using qualified = std::optional<expression>;

qualified qualify(std::vector<std::string>& messages, const condition_table& table, const expression& value)
{
    // An expression without a value gives an empty result and no message, as does a null operator
    // node below; callers must test the result, not the message list.
    if (value.valueless_by_exception()) return std::nullopt;
    return std::visit(
        [&](const auto& held) -> qualified {
            using T = std::remove_cvref_t<decltype(held)>;
            if constexpr (std::is_same_v<T, identifier>) {
                // A column that already has a qualifier is returned before any lookup, so a wrong
                // table or column name in it is not reported here.
                if (!held.table_name.empty()) return expression(held);
                if (held.column_name.starts_with('$') && held.column_name != "$key") return expression(held);
                if (table.find(held.column_name) != nullptr) return expression(qualified_with(held, *table.table));
                messages.push_back(
                    fmt::format("Could not find column '{}' in table '{}'.", held.column_name, table.name()));
                return std::nullopt;
            } else if constexpr (std::is_same_v<T, std::shared_ptr<sub_select>>) {
                if (!held) return expression(held);
                return expression(make_sub_select_node(*held));
            } else if constexpr (requires { typename T::element_type::operation_type; }) {
                if (!held) return std::nullopt;
                // The node's shape is read from its members: operand means unary, third means
                // ternary, and anything else must have left and right or this does not compile.
                if constexpr (requires { held->operand; }) {
                    qualified operand = qualify(messages, table, held->operand);
                    if (!operand) return std::nullopt;
                    return expression(make_unary_node(*operand, held->op));
                } else if constexpr (requires { held->third; }) {
                    qualified first = qualify(messages, table, held->first);
                    if (!first) return std::nullopt;
                    qualified second = qualify(messages, table, held->second);
                    if (!second) return std::nullopt;
                    qualified third = qualify(messages, table, held->third);
                    if (!third) return std::nullopt;
                    return expression(
                        make_ternary_node(std::move(*first), std::move(*second), std::move(*third), held->op));
                } else {
                    qualified left = qualify(messages, table, held->left);
                    // Returning before the right operand is visited keeps it to one message: for a
                    // + b with both columns missing, only a is reported.
                    if (!left) return std::nullopt;
                    qualified right = qualify(messages, table, held->right);
                    if (!right) return std::nullopt;
                    return expression(make_binary_node(std::move(*left), std::move(*right), held->op));
                }
            } else {
                return expression(held); // literals
            }
        },
        value.storage());
}

} // namespace qualify_expression_detail

std::optional<expression> qualify_expression_for_table(std::vector<std::string>& messages, const condition_table& table,
                                                       const expression& value)
{
    return qualify_expression_detail::qualify(messages, table, value);
}

} // namespace zdr::query
