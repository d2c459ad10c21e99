#include "zdr/query/analysis/user_statement_steps.hpp"

#include "zdr/query/analysis/analysis_report.hpp"
#include "zdr/query/analysis/statement_tables.hpp"
#include "zdr/query/table_listing.hpp"

namespace zdr::query {

zdr_error_t register_named_tables(const ast::table_list& tables, analysis_context& context)
{
    if (tables.empty()) return zdr_e_invalid_argument;
    static const ast::table_list no_joined_tables;
    return resolve_join_tables(tables, no_joined_tables, nullptr, false, context);
}

zdr_error_t register_maintained_tables(const ast::table_list& tables, bool missing_tables_accepted,
                                       analysis_context& context)
{
    static const ast::table_list no_joined_tables;
    return resolve_join_tables(tables, no_joined_tables, nullptr, missing_tables_accepted, context);
}

zdr_error_t list_maintained_table_columns(cluster_operations& cluster, analysis_context& context,
                                          bool missing_tables_tolerated)
{
    if (context.tables.empty()) return zdr_e_ok;
    table_column_listing listing;
    listing.kind = context.kind;
    listing.missing_tables_tolerated = missing_tables_tolerated;
    listing.tables.reserve(context.tables.size());
    for (const auto& [name, table] : context.tables) listing.tables.push_back({table.table, std::nullopt});
    const zdr_error_t code = cluster.list_table_columns(listing);
    for (std::string& message : listing.messages) append_nonempty_message(context.messages, std::move(message));
    if (is_failure(code)) {
        if (listing.messages.empty()) append_nonempty_message(context.messages, "Could not list table columns.");
        return code;
    }
    // The listing answers in the order asked, which is the map's order.
    std::size_t i = 0;
    for (auto& [name, table] : context.tables) {
        if (i < listing.tables.size() && listing.tables[i].table.name == name)
            table.columns = std::move(listing.tables[i].columns);
        ++i;
    }
    return code;
}

void declare_repair_columns(analysis_context& context) { context.column_names = {"$table", "count", "error count"}; }

void declare_trim_columns(analysis_context& context) { context.column_names = {"$table", "count", "bytes"}; }

void declare_analyze_columns(analysis_context& context)
{
    context.column_names = {"$table", "shard offset", "error count"};
}

void declare_disk_usage_columns(analysis_context& context) { context.column_names = {"$table", "disk_usage"}; }

void declare_show_grants_columns(analysis_context& context)
{
    context.column_names = {"$table", "uid", "privileges", "inherited privileges"};
}

void declare_show_users_columns(analysis_context& context)
{
    context.column_names = {"$node", "user name", "uid", "privileges", "super user", "disabled"};
}

void declare_show_user_properties_columns(analysis_context& context)
{
    context.column_names = {"property", "value"};
}

} // namespace zdr::query
