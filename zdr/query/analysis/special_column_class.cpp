#include "zdr/query/analysis/special_column_class.hpp"

#include <variant>

#include "zdr/query/expression/expression.hpp"
#include "zdr/util/kernel_types.hpp"

namespace zdr::query {

namespace {

[[nodiscard]] bool plain_named(const identifier& c, std::string_view name) noexcept
{
    return c.table_name.empty() && c.path.empty() && c.column_name == name;
}

} // namespace

special_class classify_identifier(const identifier& column) noexcept
{
    if (plain_named(column, kernel::timestamp_column_name)) return special_class::timestamp;
    if (plain_named(column, "$table")) return special_class::table;
    if (plain_named(column, "$api_version") || plain_named(column, "$server_version")) return special_class::constant;
    return special_class::column;
}

special_class special_class_combine(special_class a, special_class b) noexcept
{
    if (a == b) return a;
    if (a == special_class::constant) return b;
    if (b == special_class::constant) return a;
    if (a == special_class::timestamp || a == special_class::table) return b;
    if (b == special_class::timestamp || b == special_class::table) return a;
    // One ordinary column, one sub-select.
    return special_class::column;
}

special_class classify_special_columns(const expression& root)
{
    // Unary chains are followed in a loop; binary and ternary nodes recurse
    // into their operands.
    const expression* e = &root;
    for (;;) {
        const std::uint8_t tag = e->tag();
        if (tag >= 1 && tag <= 5) return special_class::constant;
        if (tag == 6) return classify_identifier(std::get<identifier>(e->storage()));
        if (tag == 44) return special_class::sub_select;
        if (tag >= 7 && tag <= 20) {
            e = std::visit(
                [](const auto& held) -> const expression* {
                    if constexpr (requires { held->operand; })
                        return &held->operand;
                    else
                        return nullptr;
                },
                e->storage());
            if (e == nullptr) return special_class::column;
            continue;
        }
        return std::visit(
            [](const auto& held) -> special_class {
                if constexpr (requires { held->third; }) {
                    const special_class ab = special_class_combine(classify_special_columns(held->first),
                                                                   classify_special_columns(held->second));
                    return special_class_combine(ab, classify_special_columns(held->third));
                } else if constexpr (requires { held->right; }) {
                    return special_class_combine(classify_special_columns(held->left),
                                                 classify_special_columns(held->right));
                } else {
                    return special_class::column;
                }
            },
            e->storage());
    }
}

} // namespace zdr::query
