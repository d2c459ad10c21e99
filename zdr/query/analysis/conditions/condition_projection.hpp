// The part of a condition one table can evaluate alone, with that table's
// unqualified columns qualified by it.
//
// project_condition_to_table, by kind: literals and sets project as they are
// (sets shared); a qualified column projects unchanged onto every table; an
// unqualified special column ($timestamp, $table, $rowid) is qualified with
// the table; another unqualified column is qualified when the table has it
// and projects to nothing otherwise. AND keeps what projects of either side.
// OR needs both sides, unless `partial_or` is set (then it keeps the side
// that projects, as AND does: right for collecting a table's names and
// types, wrong for a condition that must select the same rows). Every other
// node needs all its operands. The result's nodes are new, with their column
// lists filled; the input is never changed.
//
// distribute_condition_over_tables qualifies a condition over all tables:
// a copy when every column is already qualified (or there is no table),
// else the AND of its projections (OR needing both sides) in table order,
// TRUE when none projects.
#pragma once

#include <optional>
#include <span>

#include "zdr/query/analysis/conditions/condition_table.hpp"
#include "zdr/query/expression/conditional_expression.hpp"

namespace zdr::query {

[[nodiscard]] std::optional<conditional_expression> project_condition_to_table(const condition_table& table,
                                                                               const conditional_expression& condition,
                                                                               bool partial_or = true);

[[nodiscard]] bool all_columns_qualified(const conditional_expression& condition);

[[nodiscard]] conditional_expression distribute_condition_over_tables(std::span<const condition_table> tables,
                                                                      const conditional_expression& condition);

} // namespace zdr::query
