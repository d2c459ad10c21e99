/*
 * Measures and compares parse trees by visiting the alternative a node holds. Both public
 * functions tell node kinds from leaves by testing whether the held value has a depth member
 * behind ->, so a new kind with that field is picked up without a new case. Comparison is mutually
 * recursive: equal dispatches to an equal_kind overload, which calls equal again for each child,
 * directly or through equal_nodes.
 */
#include "zdr/query/ast/node.hpp"

#include <algorithm>
#include <type_traits>

namespace zdr::query::ast {

std::size_t depth(const node& value) noexcept
{
    // Constant time: the subtree is not walked, since the number was stored when the kind was
    // built. A null pointer counts as a leaf and gives 0.
    return std::visit(
        [](const auto& held) noexcept -> std::size_t {
            if constexpr (requires { held->depth; })
                return held ? held->depth : 0;
            else
                return 0;
        },
        value.storage());
}

namespace {

bool equal_nodes(const std::vector<node>& a, const std::vector<node>& b) noexcept
{
    // The four-iterator form also compares lengths, so f(a) and f(a, b) differ without reading
    // past the shorter list. The lambda is needed because == on nodes would compare the shared
    // pointers by address instead of the subtrees.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const node& x, const node& y) { return equal(x, y); });
}

// The overloads leave out the stored depth, which follows from the children. Operands are compared
// in place, so a + b and b + a are different trees.
bool equal_kind(const parenthesized& a, const parenthesized& b) noexcept { return equal(a.inner, b.inner); }
bool equal_kind(const call& a, const call& b) noexcept
{
    return a.name == b.name && equal_nodes(a.arguments, b.arguments);
}
bool equal_kind(const list& a, const list& b) noexcept { return equal_nodes(a.items, b.items); }
bool equal_kind(const find& a, const find& b) noexcept { return a.request == b.request; }
bool equal_kind(const unary& a, const unary& b) noexcept { return a.op == b.op && equal(a.operand, b.operand); }
bool equal_kind(const binary& a, const binary& b) noexcept
{
    return a.op == b.op && equal(a.left, b.left) && equal(a.right, b.right);
}
bool equal_kind(const ternary& a, const ternary& b) noexcept
{
    return a.op == b.op && equal(a.first, b.first) && equal(a.second, b.second) && equal(a.third, b.third);
}
// The window text is compared byte for byte, so a difference in spacing alone makes two windows
// unequal.
bool equal_kind(const window& a, const window& b) noexcept { return a.text == b.text && equal(a.function, b.function); }
bool equal_kind(const subquery& a, const subquery& b) noexcept
{
    return a.table == b.table && a.range == b.range && equal(a.expression, b.expression);
}

} // namespace

bool equal(const node& a, const node& b) noexcept
{
    // Must come first: it guarantees that b holds the same alternative, so the std::get below
    // cannot throw inside this noexcept function.
    if (a.index() != b.index()) return false;
    return std::visit(
        [&b](const auto& left) noexcept -> bool {
            using T = std::decay_t<decltype(left)>;
            const T& right = std::get<T>(b.storage());
            if constexpr (requires { left->depth; }) {
                // Copies of a node share one kind object, so the same address settles the answer
                // without descending.
                if (left == right) return true;
                // Reached with different pointers, so at most one is null here and the trees
                // differ; it also protects the dereferences below.
                if (!left || !right) return false;
                return equal_kind(*left, *right);
            } else {
                // Leaves use their own ==. For literals that compares the type first: integer 1
                // and double 1.0 are unequal.
                return left == right;
            }
        },
        a.storage());
}

} // namespace zdr::query::ast
