#include "zdr/query/dispatch/dispatch_frame.hpp"
#include "zdr/query/dispatch/dispatch_statement.hpp"
#include "zdr/query/executors/table_statements.hpp"

namespace zdr::query {

namespace dispatch_put_detail {

struct nothing_prepared {};

struct put_dispatch : dispatch_kind {
    static constexpr statement_kind kind = statement_kind::put;
    using prepared = nothing_prepared;
    static zdr_error_t prepare(prepared&, const ast::parsed_put&, query_context&) { return zdr_e_ok; }
    static auto executors(prepared&, const ast::parsed_put& statement, query_context& context)
    {
        return std::tuple{[&context, &statement] { return execute_put(context, statement); }};
    }
};

} // namespace dispatch_put_detail

zdr_error_t dispatch_statement(query_context& context, const ast::parsed_put& statement)
{
    return dispatch_frame(context, statement, dispatch_put_detail::put_dispatch{});
}

} // namespace zdr::query
