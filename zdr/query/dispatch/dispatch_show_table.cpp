#include "zdr/query/dispatch/dispatch_frame.hpp"
#include "zdr/query/dispatch/dispatch_statement.hpp"
#include "zdr/query/executors/table_statements.hpp"

namespace zdr::query {

namespace dispatch_show_table_detail {

zdr_error_t show_table(query_context& context, const ast::parsed_show_table&) { return execute_show_table(context); }

zdr_error_t show_tables(query_context& context, const ast::parsed_show_tables& statement)
{
    // LIMIT above the largest signed count asks for every name.
    const std::uint64_t limit = statement.max_count;
    return execute_show_tables(context, limit > INT64_MAX ? 0 : static_cast<std::int64_t>(limit));
}

} // namespace dispatch_show_table_detail

zdr_error_t dispatch_statement(query_context& context, const ast::parsed_show_table& statement)
{
    using kind = one_executor_kind<statement_kind::show_table, &dispatch_show_table_detail::show_table>;
    return dispatch_frame(context, statement, kind{});
}

zdr_error_t dispatch_statement(query_context& context, const ast::parsed_show_tables& statement)
{
    using kind = one_executor_kind<statement_kind::show_tables, &dispatch_show_table_detail::show_tables>;
    return dispatch_frame(context, statement, kind{});
}

} // namespace zdr::query
