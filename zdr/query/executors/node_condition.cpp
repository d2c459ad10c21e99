#include "zdr/query/executors/node_condition.hpp"

#include <variant>

#include "zdr/query/expression/clone.hpp"
#include "zdr/query/expression/constant_folding.hpp"
#include "zdr/util/kernel_types.hpp"

namespace zdr::query {

namespace {

namespace tags {
constexpr std::uint8_t string = 6, regex = 7, column = 8, string_set = 13, and_ = 14, or_ = 15, equal = 16,
                       not_equal = 17, greater_equal = 21, not_ = 22, negation = 26, plus = 27, bitwise_and = 32,
                       match = 33, no_insensitive_match = 36, in = 37, concat = 38, is_null = 39;
} // namespace tags

const identifier* column_of(const conditional_expression& c) noexcept { return std::get_if<identifier>(&c.storage()); }

struct exactness {
    const condition_table& table;

    // The column a reference names in the table; null for `$timestamp`
    // (known to every node) and for a name that is not the table's.
    [[nodiscard]] bool own_column(const identifier& id, const kernel::column_info** info) const
    {
        *info = nullptr;
        if (!id.path.empty()) return false;
        if (!id.table_name.empty() && id.table_name != table.name() && id.table_name != table.alias) return false;
        if (id.column_name == kernel::timestamp_column_name) return true;
        *info = table.find(id.column_name);
        return *info != nullptr;
    }

    [[nodiscard]] bool is_symbol(const conditional_expression& c) const
    {
        const identifier* id = column_of(c);
        const kernel::column_info* info = nullptr;
        return id && own_column(*id, &info) && info && info->type == 5;
    }

    [[nodiscard]] bool is_double(const conditional_expression& c) const
    {
        if (std::holds_alternative<double>(c.storage())) return true;
        const identifier* id = column_of(c);
        const kernel::column_info* info = nullptr;
        return id && own_column(*id, &info) && info && info->type == 0;
    }

    [[nodiscard]] bool operator()(const conditional_expression& c) const
    {
        const std::uint8_t tag = c.tag();
        if (tag <= tags::regex || (tag >= 10 && tag <= tags::string_set)) return true;
        if (tag == tags::column) {
            const kernel::column_info* info = nullptr;
            // A symbol column alone (outside the forms below) is not decided.
            return own_column(*column_of(c), &info) && !(info && info->type == 5);
        }
        const bool binary = (tag >= tags::and_ && tag <= tags::greater_equal) ||
                            (tag >= tags::plus && tag <= tags::no_insensitive_match) || tag == tags::in ||
                            tag == tags::concat;
        const bool unary = tag == tags::not_ || tag == tags::negation || tag == tags::is_null;
        if (!binary && !unary) return false;
        bool exact = true;
        std::visit(
            [&](const auto& held) {
                if constexpr (requires { held->right; }) {
                    if (!held) {
                        exact = false;
                        return;
                    }
                    const bool left_symbol = is_symbol(held->left), right_symbol = is_symbol(held->right);
                    if (left_symbol || right_symbol) {
                        const conditional_expression& other = left_symbol ? held->right : held->left;
                        const std::uint8_t o = other.tag();
                        const bool text = o == tags::string;
                        exact = ((tag == tags::equal || tag == tags::not_equal) && text) ||
                                (tag == tags::in && left_symbol && o == tags::string_set);
                        return;
                    }
                    if (tag == tags::equal && is_double(held->left) && is_double(held->right)) {
                        exact = false;
                        return;
                    }
                    exact = (*this)(held->left) && (*this)(held->right);
                } else if constexpr (requires { held->operand; }) {
                    if (!held) {
                        exact = false;
                        return;
                    }
                    if (tag == tags::is_null && is_symbol(held->operand)) return;
                    exact = (*this)(held->operand);
                } else {
                    exact = false;
                }
            },
            c.storage());
        return exact;
    }
};

void qualify_in_place(conditional_expression& c, const condition_table& table)
{
    if (auto* id = std::get_if<identifier>(&c.storage())) {
        if (id->table_name.empty() && id->column_name != kernel::timestamp_column_name && table.find(id->column_name))
            *id = qualified_with(*id, *table.table);
        else if (!id->table_name.empty() && id->table_name == table.alias)
            *id = qualified_with(*id, *table.table);
        return;
    }
    std::visit(
        [&](auto& held) {
            if constexpr (requires { held->right; }) {
                if (!held) return;
                qualify_in_place(held->left, table);
                qualify_in_place(held->right, table);
            } else if constexpr (requires { held->operand; }) {
                if (held) qualify_in_place(held->operand, table);
            }
        },
        c.storage());
}

bool names_table(const identifier& id, const condition_table& table)
{
    return id.column_name == "$table" && id.path.empty() &&
           (id.table_name.empty() || id.table_name == table.name() || id.table_name == table.alias);
}

void put_table_name(conditional_expression& c, const condition_table& table)
{
    if (const auto* id = std::get_if<identifier>(&c.storage())) {
        if (names_table(*id, table)) c = conditional_expression{std::string{table.name()}};
        return;
    }
    std::visit(
        [&](auto& held) {
            if constexpr (requires { held->right; }) {
                if (!held) return;
                put_table_name(held->left, table);
                put_table_name(held->right, table);
            } else if constexpr (requires { held->operand; }) {
                if (held) put_table_name(held->operand, table);
            }
        },
        c.storage());
}

bool holds_table_name(const conditional_expression& c)
{
    if (const auto* id = std::get_if<identifier>(&c.storage())) return id->column_name == "$table";
    bool found = false;
    std::visit(
        [&](const auto& held) {
            if constexpr (requires { held->right; }) {
                if (held) found = holds_table_name(held->left) || holds_table_name(held->right);
            } else if constexpr (requires { held->operand; }) {
                if (held) found = holds_table_name(held->operand);
            }
        },
        c.storage());
    return found;
}

} // namespace

conditional_expression with_table_name(const conditional_expression& condition, const condition_table& table)
{
    conditional_expression copy = clone_conditional_expression(condition);
    put_table_name(copy, table);
    fold_constants_in_place(copy);
    return copy;
}

bool mentions_table_name(const conditional_expression& condition) { return holds_table_name(condition); }

bool decided_exactly_on_nodes(const conditional_expression& condition, const condition_table& table)
{
    return exactness{table}(condition);
}

conditional_expression qualify_for_table(const conditional_expression& condition, const condition_table& table)
{
    conditional_expression copy = clone_conditional_expression(condition);
    qualify_in_place(copy, table);
    return copy;
}

} // namespace zdr::query
