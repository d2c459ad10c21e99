#include "zdr/query/dispatch/dispatch_frame.hpp"
#include "zdr/query/dispatch/dispatch_statement.hpp"
#include "zdr/query/executors/table_statements.hpp"

namespace zdr::query {

namespace dispatch_nuke_detail {

struct nothing_prepared {};

struct nuke_dispatch : dispatch_kind {
    static constexpr statement_kind kind = statement_kind::nuke;
    using prepared = nothing_prepared;
    static zdr_error_t prepare(prepared&, const ast::parsed_nuke&, query_context&) { return zdr_e_ok; }
    static auto executors(prepared&, const ast::parsed_nuke& statement, query_context& context)
    {
        return std::tuple{[&context, &statement] { return execute_nuke(context, statement); }};
    }
};

} // namespace dispatch_nuke_detail

zdr_error_t dispatch_statement(query_context& context, const ast::parsed_nuke& statement)
{
    return dispatch_frame(context, statement, dispatch_nuke_detail::nuke_dispatch{});
}

} // namespace zdr::query
