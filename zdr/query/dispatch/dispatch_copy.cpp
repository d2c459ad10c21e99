#include "zdr/query/dispatch/dispatch_frame.hpp"
#include "zdr/query/dispatch/dispatch_statement.hpp"
#include "zdr/query/executors/copy.hpp"

namespace zdr::query {

namespace dispatch_copy_detail {

// The table as written: a quoted name with dots stays one name.
std::string source_table_name(const identifier& name)
{
    if (name.table_name.empty()) return name.column_name;
    return name.table_name + "." + name.column_name;
}

struct copy_dispatch : framed_executor_kind<statement_kind::copy, &execute_copy_select> {
    static zdr_error_t prepare(prepared_copy_select& out, const ast::parsed_copy_select& statement,
                               query_context& context)
    {
        const ast::parsed_select& select = statement.select;
        if (select.from.tables.size() != 1) return zdr_e_invalid_argument;
        const auto* source = std::get_if<named_identifier>(&select.from.tables.front());
        if (source == nullptr) return zdr_e_invalid_argument;
        out.table = source_table_name(source->name);
        for (const client_function& item : select.select_list)
            if (const auto* column = std::get_if<identifier>(&item.expression))
                out.columns.push_back(column->column_name);
        const analysis_context& analysis = context.analysis;
        // Ranges that no time can satisfy read nothing; none at all is the
        // whole table.
        out.no_rows = analysis.where_truth == condition_truth::always_false;
        for (const zdr::time::interval& range : analysis.time_ranges)
            out.ranges.push_back(zdr_time_range_t{range.begin, range.end});
        out.output_path = statement.output_path;
        out.format = statement.format;
        out.overwrite = statement.overwrite;
        return zdr_e_ok;
    }
};

} // namespace dispatch_copy_detail

zdr_error_t dispatch_statement(query_context& context, const ast::parsed_copy_select& statement)
{
    return dispatch_frame(context, statement, dispatch_copy_detail::copy_dispatch{});
}

} // namespace zdr::query
