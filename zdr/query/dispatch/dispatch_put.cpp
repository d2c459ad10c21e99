#include "zdr/query/dispatch/dispatch_frame.hpp"
#include "zdr/query/dispatch/dispatch_statement.hpp"
#include "zdr/query/executors/table_statements.hpp"

namespace zdr::query {

zdr_error_t dispatch_statement(query_context& context, const ast::parsed_put& statement)
{
    return dispatch_frame(context, statement, one_executor_kind<statement_kind::put, &execute_put>{});
}

} // namespace zdr::query
