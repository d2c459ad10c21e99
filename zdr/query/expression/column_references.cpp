#include "zdr/query/expression/column_references.hpp"

#include <type_traits>
#include <variant>

namespace zdr::query {

void merge_column_lists(column_list& into, const column_list& from)
{
    into.insert(into.end(), from.begin(), from.end());
    into.sort(identifier_less{});
    into.unique([](const identifier& a, const identifier& b) { return column_reference_equal(a, b); });
}

column_list refresh_column_references(const conditional_expression& condition)
{
    if (condition.valueless_by_exception()) return {};
    return std::visit(
        [](const auto& held) -> column_list {
            using T = std::remove_cvref_t<decltype(held)>;
            if constexpr (std::is_same_v<T, identifier>) {
                return column_list{held};
            } else if constexpr (requires { typename T::element_type::operation_type; }) {
                if (!held) return {};
                if constexpr (requires { held->operand; }) {
                    merge_column_lists(held->columns, refresh_column_references(held->operand));
                } else {
                    merge_column_lists(held->columns, refresh_column_references(held->left));
                    merge_column_lists(held->columns, refresh_column_references(held->right));
                }
                return held->columns;
            } else {
                return {};
            }
        },
        condition.storage());
}

column_list collect_column_references(const conditional_expression& condition)
{
    if (condition.valueless_by_exception()) return {};
    return std::visit(
        [](const auto& held) -> column_list {
            using T = std::remove_cvref_t<decltype(held)>;
            if constexpr (std::is_same_v<T, identifier>) {
                return column_list{held};
            } else if constexpr (requires { typename T::element_type::operation_type; }) {
                return held ? held->columns : column_list{};
            } else {
                return {};
            }
        },
        condition.storage());
}

} // namespace zdr::query
