/*
 * Copies a tree by visiting its variant with `cloner`, which copies plain alternatives by value
 * and hands shared ones to a `clone_node` overload. For operation nodes that overload copies the
 * operands through `deep`, which calls back into the two public functions, so the recursion runs
 * through them until it reaches alternatives without operands. Each operation node is then rebuilt
 * by its factory from the copied operands and the source's `op`.
 */
#include "zdr/query/expression/clone.hpp"

#include <type_traits>

#include "zdr/query/expression/factories.hpp"

namespace zdr::query {

namespace {

// Overloading on the operand type lets the same clone_node templates serve value trees and
// condition trees.
expression deep(const expression& value) { return clone_expression(value); }

conditional_expression deep(const conditional_expression& value) { return clone_conditional_expression(value); }

// Operands are copied right to left, as the node is then rebuilt from them.
template <class E, class Op>
unary_node<E, Op> clone_node(const unary_operation<E, Op>& node)
{
    E operand = deep(node.operand);
    return make_unary_node(operand, node.op);
}

template <class E, class Op>
binary_node<E, Op> clone_node(const binary_operation<E, Op>& node)
{
    E right = deep(node.right);
    E left = deep(node.left);
    return make_binary_node(std::move(left), std::move(right), node.op);
}

template <class E, class Op>
ternary_node<E, Op> clone_node(const ternary_operation<E, Op>& node)
{
    E third = deep(node.third);
    E second = deep(node.second);
    E first = deep(node.first);
    return make_ternary_node(std::move(first), std::move(second), std::move(third), node.op);
}

std::shared_ptr<sub_select> clone_node(const sub_select& node) { return std::make_shared<sub_select>(node); }

// The elements need no recursion, so the set's own copy constructor does the work; the new
// shared_ptr is what separates the copy from its source.
template <class T>
std::shared_ptr<ordered_set<T>> clone_node(const ordered_set<T>& node)
{
    return std::make_shared<ordered_set<T>>(node);
}

template <class Result>
struct cloner {
    // Taken by alternatives that are not a shared_ptr; for those that are, the overload below is
    // more specialised and wins.
    template <class T>
    Result operator()(const T& value) const
    {
        return Result(value);
    }

    template <class Node>
    Result operator()(const std::shared_ptr<Node>& node) const
    {
        // The empty pointer keeps its node type, so the copy holds the same alternative as the
        // source and the null is never dereferenced.
        if (!node) return Result(std::shared_ptr<Node>()); // a moved-from value stays empty
        return Result(clone_node(*node));
    }
};

} // namespace

// The source must hold an alternative, as std::visit throws std::bad_variant_access on a valueless
// variant.
expression clone_expression(const expression& source) { return std::visit(cloner<expression>{}, source.storage()); }

conditional_expression clone_conditional_expression(const conditional_expression& source)
{
    return std::visit(cloner<conditional_expression>{}, source.storage());
}

} // namespace zdr::query
