// The condition an aggregated read sends with its requests, over which every
// node drops the groups it computed before answering (the statement's HAVING,
// or true).
//
// A node drops a group by the state it holds of it. That is exact only where
// the node holds the whole group: one node in the ring and the groups of one
// table (no merge of several tables into one set). Wherever one group's rows
// can lie on several nodes, or in several merged tables, a node sees only
// part of a group, and no condition over aggregates is safe to drop by:
//   - one that stays true as rows are added (count(x) > 5, the monotone
//     part below) drops a group that has 3 rows on each of two nodes;
//   - one that stays false as rows are added (count(x) < 5) drops the part of
//     a group with 6 rows on one node and keeps its 2 rows on another, whose
//     merge then passes.
// So there the nodes get true and the client's exact HAVING after the merge
// does all the filtering.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "zdr/query/expression/conditional_expression.hpp"

namespace zdr::query {

// The part of `condition` that, once true on some of a group's rows, stays
// true as more rows are merged into the group: comparisons in which an
// aggregate that only decreases (min, abs_min) lies below, or one that only
// increases (max, abs_max, count, distinct_count, adjacent_count,
// sum_of_squares, sum_of_abs, sum_of_abs_changes) lies above, the other
// side; IS NOT NULL; literals and columns; AND of two such parts, OR keeping
// what qualifies. Nothing (the constant false) when no part qualifies.
// Monotone comparison nodes are shared with the input, and so are literals.
[[nodiscard]] std::optional<conditional_expression> extract_monotone_condition(const conditional_expression& condition);

// The condition the nodes drop their groups by: `condition` where every
// node holds whole groups (`groups_split` false), else true (see above).
[[nodiscard]] conditional_expression apply_monotone_condition(bool groups_split,
                                                              const conditional_expression& condition);

// `having` as one table's nodes can evaluate it over their groups: column
// references unqualified (or qualified with `table`) naming a GROUP BY column
// of the table, and aggregations of the plain columns `table_columns` (or of
// "$timestamp") of kinds the nodes compute; the references made unqualified.
// Nothing when any other node (a value the cluster computes, FIND, an
// aggregation of an expression, another table's column) is part of it.
[[nodiscard]] std::optional<conditional_expression>
group_condition_for_table(const conditional_expression& having, const std::string& table,
                          const std::vector<std::string>& table_columns, const std::vector<std::string>& grouping);

} // namespace zdr::query
