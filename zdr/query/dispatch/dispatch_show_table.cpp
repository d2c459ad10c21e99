#include "zdr/query/dispatch/dispatch_frame.hpp"
#include "zdr/query/dispatch/dispatch_statement.hpp"
#include "zdr/query/executors/table_statements.hpp"

namespace zdr::query {

namespace dispatch_show_table_detail {

struct nothing_prepared {};

struct show_table_dispatch : dispatch_kind {
    static constexpr statement_kind kind = statement_kind::show_table;
    using prepared = nothing_prepared;
    static zdr_error_t prepare(prepared&, const ast::parsed_show_table&, query_context&) { return zdr_e_ok; }
    static auto executors(prepared&, const ast::parsed_show_table&, query_context& context)
    {
        return std::tuple{[&context] { return execute_show_table(context); }};
    }
};

struct show_tables_dispatch : dispatch_kind {
    static constexpr statement_kind kind = statement_kind::show_tables;
    using prepared = nothing_prepared;
    static zdr_error_t prepare(prepared&, const ast::parsed_show_tables&, query_context&) { return zdr_e_ok; }
    static auto executors(prepared&, const ast::parsed_show_tables& statement, query_context& context)
    {
        return std::tuple{[&context, &statement] {
            // LIMIT above the largest signed count asks for every name.
            const std::uint64_t limit = statement.max_count;
            return execute_show_tables(context, limit > INT64_MAX ? 0 : static_cast<std::int64_t>(limit));
        }};
    }
};

} // namespace dispatch_show_table_detail

zdr_error_t dispatch_statement(query_context& context, const ast::parsed_show_table& statement)
{
    return dispatch_frame(context, statement, dispatch_show_table_detail::show_table_dispatch{});
}

zdr_error_t dispatch_statement(query_context& context, const ast::parsed_show_tables& statement)
{
    return dispatch_frame(context, statement, dispatch_show_table_detail::show_tables_dispatch{});
}

} // namespace zdr::query
