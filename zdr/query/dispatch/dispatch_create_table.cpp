#include "zdr/query/dispatch/dispatch_frame.hpp"
#include "zdr/query/dispatch/dispatch_statement.hpp"
#include "zdr/query/dispatch/prepare_statement.hpp"
#include "zdr/query/dispatch/unsupported_statement.hpp"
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

} // namespace dispatch_create_table_detail

zdr_error_t dispatch_statement(query_context& context, const ast::parsed_create_table& statement)
{
    if (statement.select) return refuse_unsupported_statement(context, "CREATE TABLE ... AS SELECT");
    return dispatch_frame(context, statement, dispatch_create_table_detail::create_table_dispatch{});
}

} // namespace zdr::query
