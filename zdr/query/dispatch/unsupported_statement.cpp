/*
 * Refuses a statement by handing its name and the statement context's messages to the analysis
 * steps' shared refusal.
 */
#include "zdr/query/dispatch/unsupported_statement.hpp"

#include "zdr/query/analysis/step_context.hpp"

namespace zdr::query {

zdr_error_t refuse_unsupported_statement(query_context& context, std::string_view statement)
{
    return refuse_not_supported_yet(context.statement.messages, statement);
}

} // namespace zdr::query
