// Dispatch of REPAIR TABLE, TRIM TABLE, ANALYZE and SHOW DISK_USAGE: the
// preparation takes the analysed tables (in name order, with their listed
// columns) and the statement's time ranges.
#include "zdr/query/analysis/conditions/statement_time_ranges.hpp"
#include "zdr/query/analysis/step_context.hpp"
#include "zdr/query/dispatch/dispatch_frame.hpp"
#include "zdr/query/dispatch/dispatch_statement.hpp"
#include "zdr/query/executors/maintenance.hpp"

namespace zdr::query {

namespace dispatch_maintenance_detail {

// The statement's ranges as the requests carry them; without IN (or with
// an IN that leaves nothing) the whole default range.
zdr_error_t prepare_ranges(prepared_table_maintenance& out, const time_ranges_clause& clause, query_context& context)
{
    zdr::time::interval_list ranges;
    std::string message;
    if (const zdr_error_t code = compute_time_ranges(clause, ranges, message); zdr::is_failure(code)) {
        context.statement.messages.push_back(std::move(message));
        return code;
    }
    for (const zdr::time::interval& i : ranges) out.ranges.emplace_back(i.begin, i.end);
    if (out.ranges.empty()) out.ranges.emplace_back(default_time_range.begin, default_time_range.end);
    return zdr_e_ok;
}

void prepare_tables(prepared_table_maintenance& out, const query_context& context)
{
    out.tables.reserve(context.analysis.tables.size());
    for (const auto& [name, table] : context.analysis.tables)
        out.tables.push_back({table.table, table.columns.value_or(table_columns{})});
}

struct repair_dispatch : framed_executor_kind<statement_kind::repair_table, &execute_repair_table> {
    static zdr_error_t prepare(prepared& out, const ast::parsed_repair_table& s, query_context& context)
    {
        out.mode = s.index == 1 ? 1 : 0;
        if (out.mode == 1 && !(s.time_ranges == time_ranges_clause{})) {
            context.statement.messages.emplace_back("REPAIR TABLE in INDEX mode does not support time ranges.");
            return zdr_e_invalid_query;
        }
        prepare_tables(out, context);
        return prepare_ranges(out, s.time_ranges, context);
    }
};

struct trim_dispatch : framed_executor_kind<statement_kind::trim_table, &execute_trim> {
    static zdr_error_t prepare(prepared& out, const ast::parsed_trim& s, query_context& context)
    {
        prepare_tables(out, context);
        return prepare_ranges(out, s.time_ranges, context);
    }
};

struct analyze_dispatch : framed_executor_kind<statement_kind::analyze, &execute_analyze> {
    static zdr_error_t prepare(prepared& out, const ast::parsed_analyze& s, query_context& context)
    {
        out.all_columns = s.columns.empty();
        prepare_tables(out, context);
        return prepare_ranges(out, s.time_ranges, context);
    }
};

struct disk_usage_dispatch : framed_executor_kind<statement_kind::show_disk_usage, &execute_show_disk_usage> {
    static zdr_error_t prepare(prepared& out, const ast::parsed_show_disk_usage&, query_context& context)
    {
        for (const auto& [name, table] : context.analysis.tables) out.tables.push_back(table.table);
        return zdr_e_ok;
    }
};

} // namespace dispatch_maintenance_detail

namespace detail_m = dispatch_maintenance_detail;

zdr_error_t dispatch_statement(query_context& context, const ast::parsed_repair_table& statement)
{
    return dispatch_frame(context, statement, detail_m::repair_dispatch{});
}

zdr_error_t dispatch_statement(query_context& context, const ast::parsed_trim& statement)
{
    return dispatch_frame(context, statement, detail_m::trim_dispatch{});
}

zdr_error_t dispatch_statement(query_context& context, const ast::parsed_analyze& statement)
{
    return dispatch_frame(context, statement, detail_m::analyze_dispatch{});
}

zdr_error_t dispatch_statement(query_context& context, const ast::parsed_show_disk_usage& statement)
{
    return dispatch_frame(context, statement, detail_m::disk_usage_dispatch{});
}

} // namespace zdr::query
