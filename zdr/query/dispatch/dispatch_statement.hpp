// Statement dispatch: from an analysed statement to its executor.
//
// Each statement kind that runs has a dispatcher overload here:
//
//   1. build the kind's prepared record and run its preparation step; on
//      failure return its code (nothing bound, kind not stored);
//   2. bind the statement context to the analysis (statement_dispatch_prepare)
//      and store the kind in it;
//   3. run the executor(s) behind the exception barrier (executor_barrier.hpp);
//   4. destroy the prepared record and return the executors' code.
//
// A kind without an overload here is refused by the statement visit with
// 0xf3000011 and "{statement} is not supported yet.": a new kind plugs in by
// declaring its overload below and defining it in a source of its own.
#pragma once

#include "zdr/query/ast/select_statement.hpp"
#include "zdr/query/ast/table_statement_records.hpp"
#include "zdr/query/query_context.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

// CREATE TABLE with a column list; AS SELECT is refused as not supported
// until the SELECT executor exists.
[[nodiscard]] zdr_error_t dispatch_statement(query_context& context, const ast::parsed_create_table& statement);

// SELECT: the preparation step (zdr/query/dispatch/prepare_select.hpp), then
// the plain driver (zdr/query/execution/select_driver.hpp), whose output
// groups the result assembly orders and cuts by ORDER BY, OFFSET and LIMIT.
[[nodiscard]] zdr_error_t dispatch_statement(query_context& context, const ast::parsed_select& statement);

} // namespace zdr::query
