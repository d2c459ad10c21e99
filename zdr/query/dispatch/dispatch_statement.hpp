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
#include "zdr/query/query_context.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

// CREATE TABLE with a column list; AS SELECT is refused with "CREATE TABLE
// ... AS SELECT is not supported yet." until its executors exist.
[[nodiscard]] zdr_error_t dispatch_statement(query_context& context, const ast::parsed_create_table& statement);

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

} // namespace zdr::query
