// Analysis of CREATE AGGREGATED TABLE, after the duplicate-column check:
//
//   definition  PARTITION BY names each column once ("Duplicate columns
//               selected in PARTITION BY.") and only declared columns
//               ("Partition column '{}' does not exist in the table."); the
//               window and hop sizes are both durations or both row counts
//               ("Window size and hop size must be either both durations or
//               both a number of rows."), each above 0 ("Window size must be
//               greater than 0.", "Hop size must be greater than 0.")
//   selection   SAMPLE_SIZE above 0, WATERMARK at or above 0, every selected
//               column other than the special ones declared ("All declared
//               columns must be selected."), a bare $timestamp among them
//               ("Timestamp column must be selected."), and each entry a
//               constant, $timestamp, $table, a column or an aggregation of a
//               column: an aggregation of a special column ("Cannot apply
//               '{}' on special column '{}'."), another function ("Expression
//               '{}' is not an aggregation."), an operator ("Binary
//               expressions are not implemented for aggregated table
//               functions."), IF ("Ternary expressions ...") or a sub-select
//               (no text) are refused; $table takes no output name
//               ("Special column '$table' cannot be aliased.")
// Every refusal is 0xc2000042 with its text in the messages; the first ends
// the step.
#pragma once

#include <list>
#include <vector>

#include "zdr/query/analysis/step_context.hpp"
#include "zdr/query/ast/table_statement_records.hpp"

namespace zdr::query {

[[nodiscard]] zdr_error_t check_aggregated_table_definition(const ast::parsed_create_aggregated_table& statement,
                                                            std::vector<std::string>& messages);
[[nodiscard]] zdr_error_t check_aggregated_table_select(const ast::parsed_create_aggregated_table& statement,
                                                        std::vector<std::string>& messages);

// Every selected column that is not a special one ("$...") is declared.
[[nodiscard]] bool declared_columns_cover_selection(const std::list<aggregated_table_function>& selection,
                                                    const std::vector<column_description>& declared);

} // namespace zdr::query
