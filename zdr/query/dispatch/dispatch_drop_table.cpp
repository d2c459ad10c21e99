#include "zdr/query/dispatch/dispatch_frame.hpp"
#include "zdr/query/dispatch/dispatch_statement.hpp"
#include "zdr/query/executors/table_statements.hpp"

namespace zdr::query {

namespace dispatch_drop_table_detail {

zdr_error_t drop_tables(query_context& context, const ast::parsed_drop_table& statement)
{
    return execute_drop_table(context, statement.if_exists);
}

} // namespace dispatch_drop_table_detail

zdr_error_t dispatch_statement(query_context& context, const ast::parsed_drop_table& statement)
{
    using kind = one_executor_kind<statement_kind::drop_table, &dispatch_drop_table_detail::drop_tables>;
    return dispatch_frame(context, statement, kind{});
}

} // namespace zdr::query
