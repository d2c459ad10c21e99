#include "zdr/query/dispatch/dispatch_statement.hpp"
#include "zdr/query/dispatch/prepare_statement.hpp"
#include "zdr/query/dispatch/unsupported_statement.hpp"
#include "zdr/query/executors/create_table.hpp"
#include "zdr/query/executors/executor_barrier.hpp"

namespace zdr::query {

zdr_error_t dispatch_statement(query_context& context, const ast::parsed_create_table& statement)
{
    if (statement.select) return refuse_unsupported_statement(context, "CREATE TABLE ... AS SELECT");

    prepared_create_table prepared;
    const zdr_error_t prepared_code = prepare_create_table(prepared, statement, context.analysis);
    if (is_failure(prepared_code)) return prepared_code;

    statement_dispatch_prepare(context.statement, context.analysis);
    context.statement.kind = statement_kind::create_table;
    const create_table_frame frame{context.host, &prepared, nullptr, &context.statement};
    return run_executor_guarded(context.statement.messages, [&frame] { return execute_create_table(frame); });
}

} // namespace zdr::query
