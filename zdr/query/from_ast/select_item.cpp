/*
 * Turns one entry of a select list into a client_function holding its expression, alias and source
 * text. make_client_function first splits off a top-level AS, then select_item_expression reads
 * the rest as a star form or, failing that, as an ordinary value expression. A refusal travels up
 * as an empty optional and ends as a cleared pass flag, so callers have to look at pass before
 * using the item.
 */
#include "zdr/query/from_ast/select_item.hpp"

#include <type_traits>
#include <utility>
#include <variant>

#include "zdr/query/from_ast/expression_from_ast.hpp"

namespace zdr::query {

namespace {

constexpr std::string_view star = "*";

// The pointer is borrowed from node and valid only as long as that tree; null stands for another
// kind of node, an empty pointer or another operator.
const ast::binary* binary_with(const ast::node& node, std::string_view op) noexcept
{
    const auto* held = std::get_if<std::shared_ptr<const ast::binary>>(&node.storage());
    if (held == nullptr || !*held || (*held)->op != op) return nullptr;
    return held->get();
}

bool is_bare_star(const ast::node& node) noexcept
{
    const auto* column = std::get_if<identifier>(&node.storage());
    return column != nullptr && column->table_name.empty() && column->path.empty() && column->column_name == star;
}

} // namespace

std::optional<identifier> star_identifier(const ast::node& node)
{
    if (is_bare_star(node)) return identifier(std::string(star));
    const ast::binary* dot = binary_with(node, ".");
    if (dot == nullptr) return std::nullopt;
    std::optional<std::string> table = bare_name_argument(dot->left);
    std::optional<std::string> column = bare_name_argument(dot->right);
    if (!table || !column) return std::nullopt;
    // The left side is tested first, so a star on both sides would give identifier("*", "*") from
    // this line. With a star on neither side, as in t.c, the tree is no star form.
    if (*table == star) return identifier(std::string(star), std::move(*column));
    if (*column == star) return identifier(std::move(*table), std::string(star));
    return std::nullopt;
}

bool contains_star(const ast::node& root)
{
    // An explicit stack: trees may be as deep as the grammar's nesting bound.
    std::vector<const ast::node*> pending{&root};
    while (!pending.empty()) {
        // The reference is to the tree's node, not to the stack slot, so it stays valid after the
        // pop.
        const ast::node& node = *pending.back();
        pending.pop_back();
        bool found = false;
        std::visit(
            [&](const auto& held) {
                using held_type = std::decay_t<decltype(held)>;
                if constexpr (std::is_same_v<held_type, identifier>) {
                    // The qualifier is not looked at, so a t.* held as one identifier counts as
                    // well; a column with a JSON path does not.
                    found = held.path.empty() && held.column_name == star;
                } else if constexpr (std::is_same_v<held_type, std::shared_ptr<const ast::parenthesized>>) {
                    pending.push_back(&held->inner);
                } else if constexpr (std::is_same_v<held_type, std::shared_ptr<const ast::call>> ||
                                     std::is_same_v<held_type, std::shared_ptr<const ast::list>>) {
                    const auto& children = [&]() -> const std::vector<ast::node>& {
                        if constexpr (std::is_same_v<held_type, std::shared_ptr<const ast::call>>)
                            return held->arguments;
                        else
                            return held->items;
                    }();
                    // Pushed in reverse so that the leftmost child is popped first; the order
                    // changes only how soon a star is met, not the answer.
                    for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(&*it);
                } else if constexpr (std::is_same_v<held_type, std::shared_ptr<const ast::unary>>) {
                    pending.push_back(&held->operand);
                } else if constexpr (std::is_same_v<held_type, std::shared_ptr<const ast::binary>>) {
                    pending.push_back(&held->right);
                    pending.push_back(&held->left);
                } else if constexpr (std::is_same_v<held_type, std::shared_ptr<const ast::ternary>>) {
                    pending.push_back(&held->third);
                    pending.push_back(&held->second);
                    pending.push_back(&held->first);
                } else if constexpr (std::is_same_v<held_type, std::shared_ptr<const ast::window>>) {
                    pending.push_back(&held->function);
                } else if constexpr (std::is_same_v<held_type, std::shared_ptr<const ast::subquery>>) {
                    pending.push_back(&held->expression);
                }
                // Literals, FIND requests and addresses hold no column.
            },
            node.storage());
        if (found) return true;
    }
    return false;
}

std::optional<expression> select_item_expression(const ast::node& node)
{
    if (std::optional<identifier> column = star_identifier(node)) return expression(std::move(*column));
    return expression_from_ast(node);
}

client_function make_client_function(std::string_view text, const ast::node& node, bool& pass)
{
    // Cleared up front, so that each early return below refuses the item without touching pass
    // again.
    pass = false;
    const ast::node* value = &node;
    std::string alias;
    if (const ast::binary* as = binary_with(node, "as")) {
        std::optional<std::string> name = bare_name_argument(as->right);
        // For a + 1 AS n the left side is a + 1 and the alias n; t.* AS n is refused, since a star
        // form stands for columns and not for one value to name.
        if (!name || contains_star(as->left)) return {};
        alias = std::move(*name);
        value = &as->left;
    }
    std::optional<expression> computed = select_item_expression(*value);
    if (!computed) return {};
    pass = true;
    client_function item;
    item.expression = std::move(*computed);
    item.alias = std::move(alias);
    item.text = std::string(text);
    return item;
}

} // namespace zdr::query
