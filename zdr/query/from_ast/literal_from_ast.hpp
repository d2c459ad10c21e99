// A literal of the parse tree as a value tree (an expression or a
// condition): null, an unsigned integer up to 2^63 - 1 as an int64, a double,
// a timestamp and a string as themselves, a boolean only where the tree has
// boolean values; nothing for a duration or a larger integer.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "zdr/query/ast/node.hpp"
#include "zdr/query/expression/expression.hpp"

namespace zdr::query {

enum class literal_booleans : std::uint8_t { kept, refused };

template <class Tree, literal_booleans Booleans>
[[nodiscard]] std::optional<Tree> tree_from_literal(const ast::node_literal& literal)
{
    return std::visit(
        [](const auto& value) -> std::optional<Tree> {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, ast::null_literal>) {
                return Tree(null_value{});
            } else if constexpr (std::is_same_v<T, std::uint64_t>) {
                if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
                return Tree(static_cast<std::int64_t>(value));
            } else if constexpr (std::is_same_v<T, bool> && Booleans == literal_booleans::kept) {
                return Tree(value);
            } else if constexpr (std::is_same_v<T, double> || std::is_same_v<T, zdr::timespec> ||
                                 std::is_same_v<T, std::string>) {
                return Tree(value);
            } else {
                return std::nullopt; // a duration, or a boolean refused
            }
        },
        literal);
}

} // namespace zdr::query
