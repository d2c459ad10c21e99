#include "zdr/query/dispatch/dispatch_frame.hpp"
#include "zdr/query/dispatch/dispatch_statement.hpp"
#include "zdr/query/dispatch/unsupported_statement.hpp"
#include "zdr/query/executors/table_statements.hpp"

namespace zdr::query {

namespace dispatch_insert_detail {

struct nothing_prepared {};

struct insert_values_dispatch : dispatch_kind {
    static constexpr statement_kind kind = statement_kind::insert;
    using prepared = nothing_prepared;
    static zdr_error_t prepare(prepared&, const ast::parsed_insert_table&, query_context&) { return zdr_e_ok; }
    static auto executors(prepared&, const ast::parsed_insert_table& statement, query_context& context)
    {
        return std::tuple{[&context, &statement] { return execute_insert_values(context, statement); }};
    }
};

} // namespace dispatch_insert_detail

zdr_error_t dispatch_statement(query_context& context, const ast::parsed_insert_table& statement)
{
    if (statement.select) return refuse_unsupported_statement(context, "INSERT ... SELECT");
    return dispatch_frame(context, statement, dispatch_insert_detail::insert_values_dispatch{});
}

} // namespace zdr::query
