// Column checks of the filter clauses (PREWHERE, WHERE, and the client-side
// WHERE of an ASOF JOIN), for each slot still to be evaluated (class 3):
//   - no aggregation ("Got forbidden function '{}' in the {} clause.",
//     0xc2000042);
//   - a table alias in a qualifier becomes the table, an unqualified column
//     exactly one table has is qualified with it (written into the slot's
//     nodes);
//   - each table's part of the clause is type-checked (condition_types.hpp);
//   - a column no table has: "Got unknown column '{}' in the {} clause." (or
//     "columns", names ascending, joined by ", "), 0xb1000039;
//   - the nodes' column lists are filled, and the client-side WHERE is also
//     kept with every column qualified (`qualified_client_where`).
// Then the RESTRICT TO clause is checked against every table.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "zdr/query/analysis/conditions/condition_table.hpp"
#include "zdr/query/analysis_context.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

// The statement's tables as the condition checks see them, in table order;
// a table that only sub-selects read is none of them (its columns are not
// the statement's).
[[nodiscard]] std::vector<condition_table> condition_tables_of(const statement_tables& tables);

[[nodiscard]] zdr_error_t check_condition_clauses(analysis_context& context, std::span<const condition_table> tables);

// One clause; `condition` shares the slot's nodes.
[[nodiscard]] zdr_error_t check_clause_columns(std::vector<std::string>& messages,
                                               std::span<const condition_table> tables, const char* clause,
                                               const conditional_expression& condition, bool per_table);

// Qualifies `reference` in place: an alias becomes its table; an unqualified
// name is qualified when exactly one table has it.
void resolve_column_qualifier(identifier& reference, std::span<const condition_table> tables);

// The RESTRICT TO checks: the restriction column exists in every table with
// one type the restriction applies to, and the restricted columns hold
// `$table`, `$timestamp` and only columns every table has.
[[nodiscard]] zdr_error_t check_restriction(std::vector<std::string>& messages, std::span<const condition_table> tables,
                                            const statement_restriction& restriction);

} // namespace zdr::query
