#include "zdr/query/dispatch/dispatch_frame.hpp"
#include "zdr/query/dispatch/dispatch_statement.hpp"
#include "zdr/query/dispatch/prepare_statement.hpp"
#include "zdr/query/executors/table_statements.hpp"

namespace zdr::query {

namespace dispatch_alter_table_detail {

struct alter_table_dispatch : dispatch_kind {
    static constexpr statement_kind kind = statement_kind::alter_table;
    using prepared = prepared_alter_table;

    // The ADD definitions are checked as CREATE TABLE's are (reserved names,
    // symbol tables); `$timestamp` cannot be added.
    static zdr_error_t prepare(prepared& out, const ast::parsed_alter_table& statement, query_context& context)
    {
        for (const column_description& c : statement.added_columns) {
            if (c.name == timestamp_column_name) {
                context.analysis.messages.emplace_back("Got reserved column '$timestamp'.");
                return zdr_e_reserved_alias;
            }
        }
        auto checked = check_column_definitions(statement.added_columns, context.analysis.messages);
        if (!checked) return checked.error();
        out.added = std::move(*checked);
        out.dropped = statement.dropped_columns;
        for (const column_renaming& r : statement.column_renamings) out.renamed.emplace_back(r.old_name, r.new_name);
        if (statement.ttl != 0) out.ttl = ttl_milliseconds(std::chrono::seconds{statement.ttl});
        return zdr_e_ok;
    }

    static auto executors(prepared& p, const ast::parsed_alter_table&, query_context& context)
    {
        return std::tuple{[&context, &p] { return execute_alter_table(context, p); }};
    }
};

} // namespace dispatch_alter_table_detail

zdr_error_t dispatch_statement(query_context& context, const ast::parsed_alter_table& statement)
{
    return dispatch_frame(context, statement, dispatch_alter_table_detail::alter_table_dispatch{});
}

} // namespace zdr::query
