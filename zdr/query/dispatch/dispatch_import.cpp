#include "zdr/query/dispatch/dispatch_frame.hpp"
#include "zdr/query/dispatch/dispatch_statement.hpp"
#include "zdr/query/executors/import.hpp"

namespace zdr::query {

namespace dispatch_import_detail {

struct import_dispatch : framed_executor_kind<statement_kind::import, &execute_import_table> {
    // The reader and the table's columns are analysis's: it opened the file
    // and checked its header against them.
    static zdr_error_t prepare(prepared_import_table& out, const ast::parsed_import_table& statement,
                               query_context& context)
    {
        const analysis_context& analysis = context.analysis;
        if (statement.uris.size() != 1 || !analysis.import_reader || analysis.tables.size() != 1)
            return zdr_e_invalid_argument;
        const statement_table& table = analysis.tables.begin()->second;
        if (!table.columns) return zdr_e_invalid_argument;
        out.table = statement.table_name;
        out.path = statement.uris.front();
        out.format = statement.format;
        out.deduplication = statement.deduplication;
        out.push_mode = statement.push_mode;
        out.max_errors = statement.max_errors.value_or(0);
        out.columns = *table.columns;
        out.reader = analysis.import_reader;
        return zdr_e_ok;
    }
};

} // namespace dispatch_import_detail

zdr_error_t dispatch_statement(query_context& context, const ast::parsed_import_table& statement)
{
    return dispatch_frame(context, statement, dispatch_import_detail::import_dispatch{});
}

} // namespace zdr::query
