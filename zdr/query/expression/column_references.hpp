// The column references a condition reads.
//
// Every operation node of a condition carries `columns`, the sorted,
// duplicate-free list of the references below it (compare_column_reference
// order). Nodes are made with an empty list; refresh fills the lists of a
// whole tree bottom-up, in place (every holder of a node sees its list), and
// collect reads the list of the top node without walking.
#pragma once

#include "zdr/query/expression/conditional_expression.hpp"

namespace zdr::query {

// Appends `from` to `into`, then sorts `into` and drops repeated entries.
void merge_column_lists(column_list& into, const column_list& from);

// Fills the list of every node of `condition` (a node keeps what it already
// held) and returns the list of the whole condition: a column reference
// gives itself, a literal nothing.
column_list refresh_column_references(const conditional_expression& condition);

// The list of `condition` as it stands: itself for a column reference, the
// stored list for a node (empty when never refreshed), else empty.
[[nodiscard]] column_list collect_column_references(const conditional_expression& condition);

} // namespace zdr::query
