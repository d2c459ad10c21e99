// HAVING analysis: the select-list aliases HAVING names replaced by the
// expressions they stand for, then every column and aggregation left in the
// condition checked against the select list (HAVING filters what the select
// list produces, after aggregation).
//
// Runs on the folded `having` slot; a HAVING that folded to TRUE (or none)
// is not checked. A term is selected when some select-list entry, or any
// operand of it at any depth outside an aggregation's operand, has a
// condition form equal to it: `v` is not selected by `last(v)`, since
// grouping leaves no column `v`.
//
// A qualifier names a FROM or JOIN table, by its name or its alias, and is
// written as the table's name (after a join the joined rows' binding has
// done so already, joined_names.hpp). Where each table's groups are
// filtered apart (no join; one table, or grouped by table) a selected `c`
// selects `t.c` and `agg(c)` selects `agg(t.c)`: t's groups read t's own
// column, another table's groups have none. A join's groups, and the groups
// several tables are merged into, are one set of rows: there `t.c` is
// selected only as the select list names it.
//
// Under PIVOT a qualified name the select list does not carry, whose
// qualifier is no table's name or alias, is a column of the pivoted rows,
// `value.name` (a table's column is spread, and the PIVOT check refuses it
// as such; under PIVOT ON $table the values are the tables' names, and a
// table's name or alias is such a value); check_having leaves it, and the PIVOT check
// resolves it once the spread entries are known (resolve_pivoted_having):
//   V.alias     the entry of that alias over V's columns (`last(v) AS lk`:
//               P.lk is last(P.v))
//   V.x         V's column x, where a spread entry reads x as it is
//   agg(V.x)    V's aggregate, where a spread entry holds agg(x)
// and anything else is refused as unselected. A value V the rows do not hold
// has no columns: the name then reads as a column a table lacks (no value,
// so no comparison holds).
//
// Messages, the first ending the check:
//   "Cannot find table '{}'."                              0xb1000008 (a qualifier of no table,
//                                                          also of a special column or inside an
//                                                          aggregation; not under PIVOT)
//   "Got invalid function '{}' in the HAVING clause."      0xc2000042 (an alias of a window function)
//   "Got unsupported function '{}' in the HAVING clause."  0xf3000011 (an alias of an expression
//                                                          without condition form; a .$timestamp term)
//   "Got unselected column '{}' in the HAVING clause."     0xc2000042
//   "Got unselected function '{}' in the HAVING clause."   0xc2000042
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "zdr/query/analysis_context.hpp"
#include "zdr/query/ast/select_statement.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

[[nodiscard]] zdr_error_t check_having(const ast::parsed_select& statement, analysis_context& context);

// The qualified names check_having left under PIVOT, resolved against the
// spread entries ({alias or empty, expression}) and rewritten in `having` to
// the pivoted rows' unqualified "value.column" names; the same messages.
// `on_table`: the PIVOT is ON $table, whose values are the FROM tables'
// names, so a qualifier names a table (by its name or alias) and such a
// name is resolved as any value's; a name no pivoted column has is refused
// (0xc2000042) with the names HAVING may read ("HAVING after PIVOT ON $table
// cannot read '{}': no pivoted column has that name; name one of {}.").
[[nodiscard]] zdr_error_t resolve_pivoted_having(analysis_context& context,
                                                 const std::vector<std::pair<std::string, expression>>& spread,
                                                 bool on_table);

// Those names under PIVOT ON $table, each quoted, ", " between them: per
// FROM table, each spread entry's output ('pa.px', 'max(pa.px)', 'pa.lk').
[[nodiscard]] std::string pivoted_names_text(const analysis_context& context,
                                             const std::vector<std::pair<std::string, expression>>& spread);

// Some column reference of the condition equals `column`.
[[nodiscard]] bool having_mentions_column(const conditional_expression& condition, const identifier& column);

} // namespace zdr::query
