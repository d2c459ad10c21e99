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
#include <utility>

#include "zdr/query/expression/operation_tags.hpp"
#include "zdr/query/identifier.hpp"

namespace zdr::query {

using column_list = std::list<identifier>;

template <class E, class Op>
struct unary_operation
{
    using expression_type = E;
    using operation_type = Op;

    column_list columns;
    E operand;
    Op op;

    unary_operation(E operand_, Op op_) : operand(std::move(operand_)), op(std::move(op_)) {}
};

template <class E, class Op>
struct binary_operation
{
    using expression_type = E;
    using operation_type = Op;

    column_list columns;
    E left;
    E right;
    Op op;

    binary_operation(E left_, E right_, Op op_) : left(std::move(left_)), right(std::move(right_)), op(std::move(op_))
    {}
};

template <class E, class Op>
struct ternary_operation
{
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
};

} // namespace zdr::query
