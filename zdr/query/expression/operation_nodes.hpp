// Operation nodes of expression trees.
//
// A node is made once (factories.hpp: one shared allocation holding the
// counts and the node), held by shared pointer and shared by every copy of
// the expressions that refer to it; a rewrite builds new nodes. Two fields
// are written in place by statement analysis: `columns` of condition nodes
// and `op.resolved_zone` of time zone nodes; every holder of the node sees
// those writes.
//
// `columns`: the distinct column references of the node's subtree, sorted by
// qualifier, column name, JSON path (compare_column_reference). Always empty
// when the node is made; value-side nodes keep it empty.
//
// E is `expression` or `conditional_expression`; operands are of the node's
// own side (the condition of IF ... THEN ... ELSE is a value expression).
#pragma once

#include <list>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "zdr/query_results/identifier.hpp"
#include "zdr/query_results/operation_tags.hpp"

namespace zdr::query {

using column_list = std::list<identifier>;

namespace detail {

// Releases the operands of a node without recursion. A long chain such as
// a+a+...+a, freed by plain recursive destructors, would need stack in
// proportion to its length; here the outermost release keeps a queue of the
// subtrees this thread still has to free, and a node destroyed meanwhile
// hands its operands to that queue instead of freeing them in place.
template <class E>
class operand_release {
public:
    template <class... Operands>
    static void release(Operands&... operands) noexcept
    {
        if (!(sole_owner(operands) || ...)) return; // nothing below would be freed now
        if (queue_ != nullptr) {
            (defer(*queue_, operands), ...);
            return;
        }
        std::vector<E> queue;
        queue_ = &queue;
        (defer(queue, operands), ...);
        while (!queue.empty()) {
            E last = std::move(queue.back());
            queue.pop_back();
        } // each `last` is destroyed here, its node's operands deferred to `queue`
        queue_ = nullptr;
    }

private:
    // True when the operand holds the last reference to a node.
    static bool sole_owner(const E& operand) noexcept
    {
        if (operand.valueless_by_exception()) return false;
        return std::visit(
            [](const auto& held) noexcept {
                if constexpr (requires { held.use_count(); })
                    return held.use_count() == 1;
                else
                    return false;
            },
            operand.storage());
    }

    static void defer(std::vector<E>& queue, E& operand) noexcept
    {
        if (!sole_owner(operand)) return;
        try {
            queue.push_back(std::move(operand));
        } catch (...) {
            // No memory for the queue: the operand is freed in place, recursively.
        }
    }

    static inline thread_local std::vector<E>* queue_ = nullptr;
};

} // namespace detail

template <class E, class Op>
struct unary_operation {
    using expression_type = E;
    using operation_type = Op;

    column_list columns;
    E operand;
    Op op;

    unary_operation(E operand_, Op op_) : operand(std::move(operand_)), op(std::move(op_)) {}
    unary_operation(const unary_operation&) = default;
    ~unary_operation() { detail::operand_release<E>::release(operand); }
};

template <class E, class Op>
struct binary_operation {
    using expression_type = E;
    using operation_type = Op;

    column_list columns;
    E left;
    E right;
    Op op;

    binary_operation(E left_, E right_, Op op_) : left(std::move(left_)), right(std::move(right_)), op(std::move(op_))
    {}
    binary_operation(const binary_operation&) = default;
    ~binary_operation() { detail::operand_release<E>::release(right, left); }
};

template <class E, class Op>
struct ternary_operation {
    using expression_type = E;
    using operation_type = Op;

    column_list columns;
    E first;
    E second;
    E third;
    Op op;

    ternary_operation(E first_, E second_, E third_, Op op_)
        : first(std::move(first_)), second(std::move(second_)), third(std::move(third_)), op(std::move(op_))
    {}
    ternary_operation(const ternary_operation&) = default;
    ~ternary_operation() { detail::operand_release<E>::release(third, second, first); }
};

} // namespace zdr::query
