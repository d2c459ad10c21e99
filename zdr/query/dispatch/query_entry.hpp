// The query entry over a query host: parse, run, hand back. run_query of
// zdr/api/run_query.hpp builds the host from a client handle and calls this;
// tests call it with a host of their own.
//
//   1. "$query" := the text in the host's user properties (erased instead
//      for an empty text), erased again on every way out;
//   2. parse; the parse message (a syntax-error report) becomes a result
//      message; a failed parse hands back a message result of it with the
//      parse's code mapped to a result code (1 and 5 give 0xc2000042,
//      4 gives 0xc2000043);
//   3. ORDERBOOK and SLIPPAGE go to the host's order-book runner, which
//      fills the result (a failure becomes a message result of its
//      messages); a host without one refuses them as not supported yet
//      (0xf3000011, "ORDERBOOK is not supported yet.");
//   4. any other statement goes through the statement visit, then
//      finish_statement;
//   5. the result becomes a public result (none for a message result with an
//      empty message), tracked by the host's objects tracker under its
//      view's address with the label "query result", and the view's address
//      goes to the slot.
#pragma once

#include "zdr/query/query_context.hpp"
#include "zdr/query/query_host.hpp"
#include "zdr/query/result/query_result.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

[[nodiscard]] zdr_error_t run_query(query_host& host, const char* first, const char* last, zdr_query_result_t** result);

// The last step of an ordinary statement, after the visit returned `code`:
//   0xb2000049   the statement's result is built anyway; 0xb2000049 returned
//   success      the result is built; the building's code returned
//   failure      a message result of the result messages joined by "\n";
//                `code` returned
// The building runs behind the executor barrier (executor_barrier.hpp): a
// failure of it (the time-out of the call's deadline while it orders the
// rows, a fault, no memory) is a failure as above, its code returned and its
// text among the messages.
[[nodiscard]] zdr_error_t finish_statement(query_context& context, query_result& result, zdr_error_t code);

// Builds the statement's result from the statement context: its output
// groups when it produced some (result_assembly.hpp), else a message result
// of its joined messages. Returns 0.
[[nodiscard]] zdr_error_t execute_prepared_query(query_context& context, query_result& result);

// Hands back the parse message of a query that did not parse: a message
// result (none when the message is empty), tracked as in step 5; returns
// `code`.
[[nodiscard]] zdr_error_t finish_parse_failure(query_context& context, zdr_query_result_t** slot, zdr_error_t code);

} // namespace zdr::query
