#include "zdr/query/dispatch/dispatch_frame.hpp"
#include "zdr/query/dispatch/dispatch_statement.hpp"
#include "zdr/query/dispatch/prepare_statement.hpp"
#include "zdr/query/executors/create_table.hpp"

namespace zdr::query {

namespace dispatch_create_aggregated_table_detail {

struct create_aggregated_table_dispatch : dispatch_kind {
    static constexpr statement_kind kind = statement_kind::create_aggregated_table;
    using prepared = prepared_create_aggregated_table;

    static zdr_error_t prepare(prepared& out, const ast::parsed_create_aggregated_table& statement,
                               query_context& context)
    {
        return prepare_create_aggregated_table(out, statement, context.analysis);
    }

    static auto executors(const prepared& p, const ast::parsed_create_aggregated_table&, query_context& context)
    {
        return std::tuple{[&p, &context] { return execute_create_aggregated_table(context.host, p); }};
    }
};

} // namespace dispatch_create_aggregated_table_detail

zdr_error_t dispatch_statement(query_context& context, const ast::parsed_create_aggregated_table& statement)
{
    return dispatch_frame(context, statement,
                          dispatch_create_aggregated_table_detail::create_aggregated_table_dispatch{});
}

} // namespace zdr::query
