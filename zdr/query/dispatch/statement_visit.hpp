// The statement visit: the one place where a parsed statement becomes a call
// of its kind's entry.
//
// The entry of a statement kind:
//   1. runs the kind's analysis (build_prerequest);
//   2. when it fails: empties the select list, makes the analysis messages
//      the result messages (whatever they held) and returns the code;
//   3. runs the kind's dispatcher (dispatch_statement.hpp), or refuses a kind
//      without one (0xf3000011, "{statement} is not supported yet.");
//   4. when that fails: appends the analysis messages after the result
//      messages; returns the dispatcher's code.
//
// ORDERBOOK and SLIPPAGE answer 0xf3000011 and leave the context as it is
// (the query entry runs them before the visit). A statement holding no
// alternative throws std::bad_variant_access.
#pragma once

#include "zdr/query/ast/parsed_statement.hpp"
#include "zdr/query/query_context.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

[[nodiscard]] zdr_error_t parsed_statement_visit(query_context& context, const ast::parsed_statement& statement);

} // namespace zdr::query
