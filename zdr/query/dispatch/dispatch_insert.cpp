#include "zdr/query/dispatch/dispatch_frame.hpp"
#include "zdr/query/dispatch/dispatch_statement.hpp"
#include "zdr/query/dispatch/select_source_dispatch.hpp"
#include "zdr/query/executors/select_source.hpp"
#include "zdr/query/executors/table_statements.hpp"

namespace zdr::query {

namespace dispatch_insert_detail {

// INSERT ... SELECT: the SELECT's stages, then the push of its rows.
struct insert_select_dispatch : dispatch_kind {
    static constexpr statement_kind kind = statement_kind::insert;
    using prepared = select_plan;
    static zdr_error_t prepare(prepared& plan, const ast::parsed_insert_table& statement, query_context& context)
    {
        return prepare_select_source(plan, *statement.select, context);
    }
    static void after_binding(prepared&, const ast::parsed_insert_table& statement, query_context& context)
    {
        bind_select_source(*statement.select, context);
    }
    static auto executors(prepared& plan, const ast::parsed_insert_table& statement, query_context& context)
    {
        // The output only feeds the push and dies with the statement: its
        // symbol rows need not own their texts one by one.
        plan.symbol_text_owners = &context.statement.symbol_text_owners;
        // The push can take the symbol columns' codes as read.
        plan.symbol_codes = &context.statement.symbol_codes;
        return std::tuple{[&plan, &context] { return run_select_source(plan, context); },
                          [&statement, &context] { return execute_insert_select(context, statement.table_name); }};
    }
};

} // namespace dispatch_insert_detail

zdr_error_t dispatch_statement(query_context& context, const ast::parsed_insert_table& statement)
{
    if (statement.select) return dispatch_frame(context, statement, dispatch_insert_detail::insert_select_dispatch{});
    return dispatch_frame(context, statement, one_executor_kind<statement_kind::insert, &execute_insert_values>{});
}

} // namespace zdr::query
