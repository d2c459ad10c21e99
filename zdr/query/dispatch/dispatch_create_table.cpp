#include "zdr/query/dispatch/dispatch_frame.hpp"
#include "zdr/query/dispatch/dispatch_statement.hpp"
#include "zdr/query/dispatch/prepare_statement.hpp"
#include "zdr/query/dispatch/select_source_dispatch.hpp"
#include "zdr/query/executors/select_source.hpp"
#include "zdr/query/executors/create_table.hpp"

namespace zdr::query {

namespace dispatch_create_table_detail {

// CREATE TABLE with a column list.
struct create_table_dispatch : dispatch_kind {
    static constexpr statement_kind kind = statement_kind::create_table;
    using prepared = prepared_create_table;

    static zdr_error_t prepare(prepared_create_table& out, const ast::parsed_create_table& statement,
                               query_context& context)
    {
        return prepare_create_table(out, statement, context.analysis);
    }

    static auto executors(const prepared_create_table& prepared, const ast::parsed_create_table&,
                          query_context& context)
    {
        return std::tuple{[&prepared, &context] {
            return execute_create_table(create_table_frame{context.host, &prepared, nullptr, &context.statement});
        }};
    }
};

// CREATE TABLE ... AS SELECT: the SELECT's stages, the columns derived from
// its result, then the creation.
struct create_from_select_prepared {
    select_plan plan;
    prepared_create_table_from_select header;
};

struct create_from_select_dispatch : dispatch_kind {
    static constexpr statement_kind kind = statement_kind::create_table;
    using prepared = create_from_select_prepared;

    static zdr_error_t prepare(prepared& out, const ast::parsed_create_table& statement, query_context& context)
    {
        if (const zdr_error_t e = prepare_create_table_from_select(out.header, statement); is_failure(e)) return e;
        return prepare_select_source(out.plan, *statement.select, context);
    }
    static void after_binding(prepared&, const ast::parsed_create_table& statement, query_context& context)
    {
        bind_select_source(*statement.select, context);
    }
    static auto executors(prepared& p, const ast::parsed_create_table&, query_context& context)
    {
        return std::tuple{[&p, &context] { return run_select_source(p.plan, context); },
                          [&context] { return derive_columns_from_select(context); },
                          [&p, &context] {
                              // The table holds no row of the SELECT: the
                              // statement answers no table.
                              context.statement.output.reset();
                              return execute_create_table(
                                  create_table_frame{context.host, nullptr, &p.header, &context.statement});
                          }};
    }
};

} // namespace dispatch_create_table_detail

zdr_error_t dispatch_statement(query_context& context, const ast::parsed_create_table& statement)
{
    if (statement.select)
        return dispatch_frame(context, statement, dispatch_create_table_detail::create_from_select_dispatch{});
    return dispatch_frame(context, statement, dispatch_create_table_detail::create_table_dispatch{});
}

} // namespace zdr::query
