// PIVOT ON of a SELECT, checked against the expanded select list: the pivot
// column is fixed, and the select-list entries that its values spread are
// listed (analysis_context::pivot_plan).
//
//   the pivot column      the first select-list entry that is the PIVOT
//                         expression: an entry without alias whose
//                         expression equals it, or an entry whose alias is
//                         the PIVOT column's name; the entry's expression is
//                         the one pivoted. After an ASOF JOIN the PIVOT
//                         expression's names are bound as the entries' are
//                         (joined_names.hpp: `jl.y` is `y` where no other
//                         table has `y`); one that no entry matches is
//                         qualified with the one table of the join that has
//                         all its columns (a name written with a table:
//                         that table only), and its columns are read for
//                         PIVOT alone
//   the spread entries    every other entry that reads a column of one of
//                         the statement's tables (qualified with a table of
//                         the statement, or unqualified and a column of one
//                         of them), under its alias
//   ORDER BY              by output name: the alias, else the entry's text;
//                         a key written with a pivot value (`Q.lk`) by
//                         that value's output alone
//   HAVING                its `value.name` terms resolved against the
//                         spread entries (resolve_pivoted_having); under
//                         PIVOT ON $table a value is a FROM table's name,
//                         written by the name or the alias
//
// Messages (0xc2000042 unless noted):
//   "Cannot use AS in PIVOT clause."
//   "PIVOT column must be selected (see '{}')."
//   "Ambiguous PIVOT column (see '{}')."        (a join: several tables have it)
//   "PIVOT ON $table after an ASOF JOIN is not supported: ..."
//                                                (a joined row is of no one
//                                                table: its $table is
//                                                $multitables)
//   "HAVING after PIVOT cannot read '{}': ..."  (a table's column: HAVING
//                                                tests the pivoted rows, whose
//                                                columns are value.column;
//                                                under PIVOT ON $table the
//                                                message lists them)
//   "HAVING after PIVOT ON $table cannot read '{}': ..."
//                                                (a name of no table's
//                                                pivoted column; the message
//                                                lists those HAVING may read)
//   "PIVOT with GROUP BY of a column or of $table is not supported: ..."
//                                                0xf3000011 (a time bucket
//                                                or $timestamp groups the
//                                                spread columns)
//   "PIVOT with a sub-select whose range follows the column '{}' is not
//   supported: ..."                              0xf3000011 (a range bound
//                                                other than $timestamp: the
//                                                column is spread apart)
#pragma once

#include <string>

#include "zdr/query/analysis_context.hpp"
#include "zdr/query/ast/select_statement.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

[[nodiscard]] zdr_error_t check_pivot(const ast::parsed_select& statement, analysis_context& context);

// The PIVOT ON expression as the select list's entries name columns: after
// an ASOF JOIN bound as the joined rows' names (joined_names.hpp).
[[nodiscard]] expression bound_pivot_expression(const client_function& item, const analysis_context& context);

// True when the expression reads a column of one of `tables` (literals and
// sub-selects read none).
[[nodiscard]] bool references_table_column(const statement_tables& tables, const expression& value);

// True when `qualifier` is the name or the alias of one of `tables`: under
// PIVOT such a qualifier names a table's column, any other one a pivot value.
[[nodiscard]] bool names_statement_table(const statement_tables& tables, const std::string& qualifier);

} // namespace zdr::query
