// Deep copies: trees that share no operation node, set or sub-select with
// their source (a plain copy shares them all).
#pragma once

#include "zdr/query/expression/conditional_expression.hpp"
#include "zdr/query/expression/expression.hpp"

namespace zdr::query {

// Every node is made anew through its factory with the source's payload and
// deep copies of its operands; literals and column references are copied.
// A node referenced twice in the source is copied twice. The new nodes'
// `columns` lists are empty.
[[nodiscard]] expression clone_expression(const expression& source);

// The same for conditions; sets are copied into new sets; a pattern literal
// keeps sharing its compiled form.
[[nodiscard]] conditional_expression clone_conditional_expression(const conditional_expression& source);

// The operand step of every condition node copy.
[[nodiscard]] inline conditional_expression clone_conditional_operand(const conditional_expression& source)
{
    return clone_conditional_expression(source);
}

} // namespace zdr::query
