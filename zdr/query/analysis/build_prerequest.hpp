// Statement analysis: the step between parsing and dispatch.
//
// build_prerequest writes the statement's kind into the analysis context and
// runs the statement's driver, a fixed sequence of steps:
//
//   - a step runs only while the running code is not a failure, so the first
//     failing step ends the analysis and its code is the result; a code
//     without severity bits is replaced by the next step's;
//   - a step that finds a rule broken appends a message for the user to the
//     context's messages and returns its failure code (0xc2000042 "The
//     provided query is invalid." for most rules); it never throws for that;
//   - a zdr::api_exception thrown by a step (a refusal of constant folding)
//     gives its code, its text (when not empty) joining the messages; any
//     other standard exception gives 0xe3000002; both are logged at error
//     level as "exception caught during prerequest building: {}", and what
//     the steps wrote stays in the context.
//
// The drivers are one table (build_prerequest.cpp), a row per statement kind
// with its steps in order (step_context.hpp); a kind without a row has
// nothing to analyse and answers 0:
//
//   CREATE TABLE, CREATE AGGREGATED TABLE, ALTER TABLE   duplicate column names
//   INSERT with VALUES (kind 2)                           duplicate column names
//   SELECT (kind 1)                                       the SELECT driver
//                                                         (select_driver.hpp),
//                                                         then a select list
//                                                         left empty is refused:
//                                                         "SELECT is not
//                                                         supported yet."
//   INSERT with a SELECT (kind 1)                         the SELECT driver on
//                                                         the source; when it
//                                                         fails the messages
//                                                         are emptied
//
// ORDERBOOK and SLIPPAGE never come here (the query entry runs them first).
#pragma once

#include "zdr/query/analysis_context.hpp"
#include "zdr/query/ast/for_each_statement.hpp"
#include "zdr/query/query_host.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

#define ZDR_QUERY_DECLARE_BUILD_PREREQUEST(record)                                                                     \
    [[nodiscard]] zdr_error_t build_prerequest(query_host& host, const ast::record& statement,                         \
                                               analysis_context& context);
ZDR_QUERY_FOR_EACH_STATEMENT(ZDR_QUERY_DECLARE_BUILD_PREREQUEST)
#undef ZDR_QUERY_DECLARE_BUILD_PREREQUEST

} // namespace zdr::query
