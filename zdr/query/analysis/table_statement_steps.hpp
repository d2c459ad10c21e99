// Analysis steps of the table statements (SHOW TABLE, DROP TABLE, ALTER
// TABLE, INSERT ... VALUES, DELETE, UPDATE), for their rows of the driver
// table (build_prerequest.cpp).
//
//   named-table registration  the statement's tables as written, and the
//                             tables its FIND sources found (run before);
//                             an empty list, which no parse makes:
//                             0xc2000018, "The statement names no table."
//   INSERT target             the target table registered by its name
//   INSERT values             every value computable before a row is read:
//                             a column is "Got unsupported identifier '{}'
//                             for column {}.", an aggregation "Got
//                             unsupported function '{}' for column {}."
//                             (0xc2000042); a row with another number of
//                             values than the column list names is
//                             0xc2000042
//   UPDATE SET                the targets resolved in the tables ("Invalid
//                             use of qualified column '{}'.", "Could not
//                             find column '{}'.", "Could not find column '{}'
//                             in table '{}'.", "Incompatible type for
//                             column '{}'."), values without conditions or
//                             aggregations
//   WHERE DUPLICATE           the listed columns must include `$timestamp`
//                             once and exist in every table
#pragma once

#include "zdr/query/analysis/step_context.hpp"
#include "zdr/query/ast/table_statement_records.hpp"
#include "zdr/query/ast/user_statement_records.hpp"

namespace zdr::query {

[[nodiscard]] zdr_error_t register_named_tables(const ast::table_list& tables, bool missing_accepted,
                                                analysis_context& context);
[[nodiscard]] zdr_error_t register_insert_target(const ast::parsed_insert_table& statement, analysis_context& context);
[[nodiscard]] zdr_error_t check_insert_values(const ast::parsed_insert_table& statement, analysis_context& context);
[[nodiscard]] zdr_error_t check_update_assignments(const ast::parsed_update& statement, analysis_context& context);
[[nodiscard]] zdr_error_t check_where_duplicate(const ast::parsed_delete& statement, analysis_context& context);

// Condition intake, fold (no join, no restriction), time ranges and the
// column checks of a DELETE's or UPDATE's WHERE.
[[nodiscard]] zdr_error_t analyse_change_condition(const conditional_expression& where,
                                                   const time_ranges_clause& ranges, analysis_context& context);

} // namespace zdr::query
