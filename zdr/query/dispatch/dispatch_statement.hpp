// Statement dispatch: from an analysed statement to its executor.
//
// Each statement kind that runs has one dispatcher overload here, defined in
// a source of its own (dispatch_<kind>.cpp) over the one frame of
// dispatch_frame.hpp: the kind's preparation step, the binding of the
// statement context, the kind stored, the executor(s) behind the exception
// barrier. The source holds the kind's class (prepared record, preparation
// step, executors and the steps where the kind differs from the frame).
//
// A kind without an overload here is refused by the statement visit with
// 0xf3000011 and "{statement} is not supported yet.": a new kind plugs in by
// declaring its overload below and adding its source.
#pragma once

#include "zdr/query/ast/select_statement.hpp"
#include "zdr/query/ast/table_statement_records.hpp"
#include "zdr/query/ast/user_statement_records.hpp"
#include "zdr/query/query_context.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

// CREATE TABLE with a column list; with AS SELECT, the SELECT's stages, the
// columns derived from its result (executors/select_source.hpp) and the
// creation of the empty table.
[[nodiscard]] zdr_error_t dispatch_statement(query_context& context, const ast::parsed_create_table& statement);

// CREATE AGGREGATED TABLE: the table and its aggregation definition in one
// transaction with its tags (zdr/query/executors/create_table.hpp).
[[nodiscard]] zdr_error_t dispatch_statement(query_context& context,
                                             const ast::parsed_create_aggregated_table& statement);

// COPY: the table's rows through a bulk read into a CSV, TSV or Parquet
// file (zdr/query/executors/copy.hpp).
[[nodiscard]] zdr_error_t dispatch_statement(query_context& context, const ast::parsed_copy_select& statement);

// IMPORT: one CSV, TSV or Parquet file into one table through the batch
// push (zdr/query/executors/import.hpp).
[[nodiscard]] zdr_error_t dispatch_statement(query_context& context, const ast::parsed_import_table& statement);

// SELECT: the preparation step (zdr/query/dispatch/prepare_select.hpp), then
// the stages of the SELECT driver (zdr/query/execution/select_driver.hpp),
// whose output groups the result assembly orders and cuts by ORDER BY,
// OFFSET and LIMIT.
[[nodiscard]] zdr_error_t dispatch_statement(query_context& context, const ast::parsed_select& statement);

// Users, access rights and user properties (dispatch_user_statements.cpp;
// executors in zdr/query/executors/user_statements.hpp).
[[nodiscard]] zdr_error_t dispatch_statement(query_context& context, const ast::parsed_create_user& statement);
[[nodiscard]] zdr_error_t dispatch_statement(query_context& context, const ast::parsed_drop_user& statement);
[[nodiscard]] zdr_error_t dispatch_statement(query_context& context, const ast::parsed_alter_user& statement);
[[nodiscard]] zdr_error_t dispatch_statement(query_context& context, const ast::parsed_reload_user_config& statement);
[[nodiscard]] zdr_error_t dispatch_statement(query_context& context, const ast::parsed_show_users& statement);
[[nodiscard]] zdr_error_t dispatch_statement(query_context& context, const ast::parsed_grant& statement);
[[nodiscard]] zdr_error_t dispatch_statement(query_context& context, const ast::parsed_revoke& statement);
[[nodiscard]] zdr_error_t dispatch_statement(query_context& context, const ast::parsed_show_grants& statement);
[[nodiscard]] zdr_error_t dispatch_statement(query_context& context, const ast::parsed_set_user_properties& statement);
[[nodiscard]] zdr_error_t dispatch_statement(query_context& context, const ast::parsed_drop_user_properties& statement);
[[nodiscard]] zdr_error_t dispatch_statement(query_context& context, const ast::parsed_show_user_properties& statement);

// Table maintenance (dispatch_maintenance.cpp; executors in
// zdr/query/executors/maintenance.hpp).
[[nodiscard]] zdr_error_t dispatch_statement(query_context& context, const ast::parsed_repair_table& statement);
[[nodiscard]] zdr_error_t dispatch_statement(query_context& context, const ast::parsed_trim& statement);
[[nodiscard]] zdr_error_t dispatch_statement(query_context& context, const ast::parsed_analyze& statement);
[[nodiscard]] zdr_error_t dispatch_statement(query_context& context, const ast::parsed_show_disk_usage& statement);
// The table statements (executors in zdr/query/executors/table_statements.hpp).
[[nodiscard]] zdr_error_t dispatch_statement(query_context& context, const ast::parsed_show_table& statement);
[[nodiscard]] zdr_error_t dispatch_statement(query_context& context, const ast::parsed_show_tables& statement);
[[nodiscard]] zdr_error_t dispatch_statement(query_context& context, const ast::parsed_drop_table& statement);
[[nodiscard]] zdr_error_t dispatch_statement(query_context& context, const ast::parsed_alter_table& statement);
// INSERT with VALUES; with a SELECT source, the SELECT stages and then the
// push of their output.
[[nodiscard]] zdr_error_t dispatch_statement(query_context& context, const ast::parsed_insert_table& statement);
[[nodiscard]] zdr_error_t dispatch_statement(query_context& context, const ast::parsed_delete& statement);
[[nodiscard]] zdr_error_t dispatch_statement(query_context& context, const ast::parsed_update& statement);
[[nodiscard]] zdr_error_t dispatch_statement(query_context& context, const ast::parsed_put& statement);
[[nodiscard]] zdr_error_t dispatch_statement(query_context& context, const ast::parsed_nuke& statement);

// ATTACH TAGS, DETACH TAGS and GET TAGS (zdr/query/executors/tags.hpp).
[[nodiscard]] zdr_error_t dispatch_statement(query_context& context, const ast::parsed_attach_tags& statement);
[[nodiscard]] zdr_error_t dispatch_statement(query_context& context, const ast::parsed_detach_tags& statement);
[[nodiscard]] zdr_error_t dispatch_statement(query_context& context, const ast::parsed_get_tags& statement);

} // namespace zdr::query
