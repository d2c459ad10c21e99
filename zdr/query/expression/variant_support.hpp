// Pieces shared by the two expression variants.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <variant>

#include "zdr/query/expression/operation_nodes.hpp"

namespace zdr::query {

// The NULL literal.
struct null_value {
    friend constexpr bool operator==(null_value, null_value) noexcept { return true; }
};

// Nodes are held by shared_ptr, so copying an expression copies the pointer: a change made through
// one copy shows in all of them.
template <class E, class Op>
using unary_node = std::shared_ptr<unary_operation<E, Op>>;
template <class E, class Op>
using binary_node = std::shared_ptr<binary_operation<E, Op>>;
template <class E, class Op>
using ternary_node = std::shared_ptr<ternary_operation<E, Op>>;

namespace detail {

// Declared only, so asking for an index in something that is not a std::variant fails to compile.
template <class T, class Variant>
struct alternative_index;

template <class T, class... Ts>
struct alternative_index<T, std::variant<Ts...>> {
    // Position of T among the alternatives, found at compile time. For three alternatives A, B, C,
    // the type B gives 1, a type that is absent gives 3 and one listed twice gives 4; the last two
    // both fail the assertion below.
    static constexpr std::size_t value = [] {
        constexpr bool matches[] = {std::is_same_v<T, Ts>...};
        std::size_t found = sizeof...(Ts);
        for (std::size_t i = 0; i < sizeof...(Ts); ++i)
            if (matches[i]) {
                if (found != sizeof...(Ts)) return sizeof...(Ts) + 1; // held twice: not a tag
                found = i;
            }
        return found;
    }();
    static_assert(value < sizeof...(Ts), "not an alternative of the variant, or held twice");
};

// No general definition: arity exists for the three operation nodes only, and another type is a
// compile error.
template <class T>
struct node_traits;

template <class E, class Op>
struct node_traits<unary_operation<E, Op>> {
    static constexpr int arity = 1;
};
template <class E, class Op>
struct node_traits<binary_operation<E, Op>> {
    static constexpr int arity = 2;
};
template <class E, class Op>
struct node_traits<ternary_operation<E, Op>> {
    static constexpr int arity = 3;
};

} // namespace detail

} // namespace zdr::query
