// Whether the nodes can decide a DELETE's or UPDATE's condition for one
// table exactly, the way the client would: the statement changes exactly the
// rows its condition holds for, or it is refused, never widened.
//
// Exact: literals and sets; the table's own columns (unqualified or
// qualified with it) and `$timestamp`; AND, OR, NOT, the comparisons,
// arithmetic, concatenation, the pattern matches, IN and IS NULL over those.
// A symbol column only in = and != with a text, IN with a set of texts, and
// IS NULL (the nodes hold its codes). Anything else (another table's
// column, `$table`, a sub-select, FIND, an aggregation, a cast, AT TIME
// ZONE, a double compared for equality, which the client tests as near
// equality) is not.
#pragma once

#include "zdr/query/analysis/conditions/condition_table.hpp"
#include "zdr/query/expression/conditional_expression.hpp"

namespace zdr::query {

[[nodiscard]] bool decided_exactly_on_nodes(const conditional_expression& condition, const condition_table& table);

// The condition as it reads for one table: `$table` (unqualified, or
// qualified with the table's name or alias) becomes the table's name, and
// what became constant is folded, so that `$table = 'a'` is TRUE for table
// a and FALSE for every other. Nothing else changes.
[[nodiscard]] conditional_expression with_table_name(const conditional_expression& condition,
                                                     const condition_table& table);
// True when `mentions` holds a `$table` reference.
[[nodiscard]] bool mentions_table_name(const conditional_expression& condition);

// The condition with every column of the table qualified with it.
[[nodiscard]] conditional_expression qualify_for_table(const conditional_expression& condition,
                                                       const condition_table& table);

} // namespace zdr::query
