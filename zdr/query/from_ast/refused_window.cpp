/*
 * Finds the call to blame when a statement with a window function is refused, together with the
 * words for what was expected. first_refused_window walks the tree depth first, operands from left
 * to right, and asks refusal_of about a window only after the tree below it gave nothing. The
 * tests in refusal_of mirror those window_function_from_ast applies to the OVER text and the
 * offset, so the two have to change together.
 */
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

#include "zdr/query/from_ast/expression_from_ast.hpp"
#include "zdr/query/from_ast/parse_over_clause.hpp"

namespace zdr::query {

namespace {

// Why one window call is refused, when its function is known.
std::optional<refused_call> refusal_of(const ast::window& window)
{
    // A window over something other than a call has no name to report and answers nothing.
    const auto* held = std::get_if<std::shared_ptr<const ast::call>>(&window.function.storage());
    if (held == nullptr || !*held) return std::nullopt;
    const ast::call& call = **held;
    // The clause is tested before the offset, so a LEAD with both wrong is reported for its
    // clause.
    if (!parse_over_clause(window.text))
        return refused_call{call.name, "a window after OVER: a defined name, or PARTITION BY columns and "
                                       "RANGE(begin, end) bounds of $timestamp with a duration, a time point, a "
                                       "duration or $unbounded"};
    // Argument 0 is the value and argument 1 the offset; with fewer than two arguments there is no
    // written offset to test.
    if ((call.name == "lead" || call.name == "lag") && call.arguments.size() >= 2) {
        const ast::node* count = &call.arguments[1];
        // One minus is looked through, so lag(x, -3) passes here as it does in
        // window_function_from_ast; under a second minus lies another unary node, which is no
        // literal and is refused.
        if (const auto* unary = std::get_if<std::shared_ptr<const ast::unary>>(&count->storage());
            unary != nullptr && *unary && (*unary)->op == "-")
            count = &(*unary)->operand;
        const auto* literal = std::get_if<ast::node_literal>(&count->storage());
        if (literal == nullptr || !std::holds_alternative<std::uint64_t>(*literal))
            return refused_call{call.name, "a row count as the offset of " + call.name};
    }
    return std::nullopt;
}

} // namespace

std::optional<refused_call> first_refused_window(const ast::node& node)
{
    const auto first_of = [](const auto& nodes) -> std::optional<refused_call> {
        for (const ast::node* n : nodes)
            if (auto found = first_refused_window(*n)) return found;
        return std::nullopt;
    };
    return std::visit(
        [&](const auto& held) -> std::optional<refused_call> {
            using T = std::remove_cvref_t<decltype(held)>;
            if constexpr (std::is_same_v<T, std::shared_ptr<const ast::window>>) {
                if (!held) return std::nullopt;
                // Searching the function's arguments before its own clause names the innermost
                // culprit: in sum(lag(x, y) over w) over (...), lag is answered even when the
                // outer clause does not read either.
                if (auto inner = first_refused_window(held->function)) return inner;
                return refusal_of(*held);
            } else if constexpr (std::is_same_v<T, std::shared_ptr<const ast::call>>) {
                if (!held) return std::nullopt;
                std::vector<const ast::node*> nodes;
                for (const ast::node& argument : held->arguments) nodes.push_back(&argument);
                return first_of(nodes);
            } else if constexpr (std::is_same_v<T, std::shared_ptr<const ast::list>>) {
                if (!held) return std::nullopt;
                std::vector<const ast::node*> nodes;
                for (const ast::node& item : held->items) nodes.push_back(&item);
                return first_of(nodes);
            } else if constexpr (std::is_same_v<T, std::shared_ptr<const ast::parenthesized>>) {
                return held ? first_refused_window(held->inner) : std::nullopt;
            } else if constexpr (std::is_same_v<T, std::shared_ptr<const ast::unary>>) {
                return held ? first_refused_window(held->operand) : std::nullopt;
            } else if constexpr (std::is_same_v<T, std::shared_ptr<const ast::binary>>) {
                if (!held) return std::nullopt;
                return first_of(std::array<const ast::node*, 2>{&held->left, &held->right});
            } else if constexpr (std::is_same_v<T, std::shared_ptr<const ast::ternary>>) {
                if (!held) return std::nullopt;
                return first_of(std::array<const ast::node*, 3>{&held->first, &held->second, &held->third});
            } else if constexpr (std::is_same_v<T, std::shared_ptr<const ast::subquery>>) {
                return held ? first_refused_window(held->expression) : std::nullopt;
            } else {
                // The kinds not named above end the walk: they are not searched for windows.
                return std::nullopt;
            }
        },
        node.storage());
}

} // namespace zdr::query
