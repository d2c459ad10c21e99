// The names of an ASOF JOIN's rows that several of its tables share (a
// column `a` of both sides): which of them are one merged column, and which
// tables' own columns of them the statement names with their table.
//
//   merged      a shared name written without a table in the select list,
//               the WHERE tested after the join, GROUP BY or HAVING: the
//               joined rows have it once, the tables' rows of it merged, and
//               every clause reads that one column (never one table's in
//               one clause and the merged one in another)
//   own         a shared name written with its table (`t.a`, or its alias):
//               t's own column, kept beside the merged one
//   own keys    the GROUP BY items among them
//
// A name only one table has is not shared: analysis writes it without its
// table wherever it stands (analysis/joined_names.hpp).
#pragma once

#include "zdr/query/analysis_context.hpp"
#include "zdr/query/ast/select_statement.hpp"
#include "zdr/query/execution/select_plan.hpp"

namespace zdr::query {

void plan_joined_names(asof_join_plan& out, const ast::parsed_select& statement, const analysis_context& analysis);

} // namespace zdr::query
