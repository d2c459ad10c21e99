#include "zdr/query/dispatch/dispatch_frame.hpp"
#include "zdr/query/dispatch/dispatch_statement.hpp"
#include "zdr/query/executors/table_statements.hpp"

namespace zdr::query {

namespace dispatch_drop_table_detail {

struct nothing_prepared {};

struct drop_table_dispatch : dispatch_kind {
    static constexpr statement_kind kind = statement_kind::drop_table;
    using prepared = nothing_prepared;
    static zdr_error_t prepare(prepared&, const ast::parsed_drop_table&, query_context&) { return zdr_e_ok; }
    static auto executors(prepared&, const ast::parsed_drop_table& statement, query_context& context)
    {
        return std::tuple{[&context, &statement] { return execute_drop_table(context, statement.if_exists); }};
    }
};

} // namespace dispatch_drop_table_detail

zdr_error_t dispatch_statement(query_context& context, const ast::parsed_drop_table& statement)
{
    return dispatch_frame(context, statement, dispatch_drop_table_detail::drop_table_dispatch{});
}

} // namespace zdr::query
