/*
 * Registers the tables of user and maintenance statements, lists their columns, and declares the
 * fixed result columns. The per-table declarations and the column listing walk context.tables, so
 * registration has to run first. Select-list entries and column headers are filled separately: one
 * output position may have an entry for each table, but it has a single header.
 */
#include "zdr/query/analysis/user_statement_steps.hpp"

#include "zdr/query/analysis/analysis_report.hpp"
#include "zdr/query/analysis/statement_tables.hpp"
#include "zdr/query/result_utilities.hpp"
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
    // Without tables there is nothing to list, and the cluster is not asked.
    if (context.tables.empty()) return zdr_e_ok;
    table_column_listing listing;
    listing.kind = context.kind;
    listing.missing_tables_tolerated = missing_tables_tolerated;
    listing.tables.reserve(context.tables.size());
    for (const auto& [name, table] : context.tables) listing.tables.push_back({table.table, std::nullopt});
    const zdr_error_t code = run_table_column_listing(cluster, listing, context);
    // Only failures end the step here; any other code is kept and returned after the columns have
    // been stored.
    if (is_failure(code)) return code;
    // The listing answers in the order asked, which is the map's order.
    std::size_t i = 0;
    for (auto& [name, table] : context.tables) {
        // Answers are paired with tables by position, and the name comparison guards that pairing:
        // a table whose key differs from the answer's name keeps the columns it had. The index
        // advances either way, so one mismatch does not shift the later pairs.
        if (i < listing.tables.size() && listing.tables[i].table.name == name)
            table.columns = std::move(listing.tables[i].columns);
        ++i;
    }
    return code;
}

void declare_result_column(analysis_context& context, identifier column, std::uint64_t position)
{
    // The name is copied before `column` is moved into the expression below; taken afterwards it
    // could be empty.
    std::string text = column.column_name;
    context.select_list.push_back(client_function{expression{std::move(column)}, {}, std::move(text), position, false});
}

namespace {

// "$table" at position 0, then the names at positions 1, 2, ... for every
// registered table (in name order); the header "$table" and the names.
void declare_per_table_columns(analysis_context& context, std::vector<std::string> names)
{
    // With tables a and b and the names "count" and "bytes", the select list gets five entries at
    // positions 0, 1, 2, 1, 2, while column_names gets three headers. Entries of different tables
    // share a position on purpose of the layout: the position follows the name, not the table.
    declare_result_column(context, table_column_reference(), 0);
    for (const auto& [table, entry] : context.tables)
        for (std::size_t k = 0; k < names.size(); ++k) declare_result_column(context, {table, names[k]}, k + 1);
    // "$table" is put in front only after the loop. Inserted earlier, it would be declared once
    // more for each table and push the other names one position on.
    names.insert(names.begin(), "$table");
    context.column_names = std::move(names);
}

} // namespace

void declare_repair_columns(analysis_context& context) { declare_per_table_columns(context, {"count", "error count"}); }

void declare_trim_columns(analysis_context& context) { declare_per_table_columns(context, {"count", "bytes"}); }

void declare_analyze_columns(analysis_context& context)
{
    declare_per_table_columns(context, {"shard offset", "error count"});
}

void declare_disk_usage_columns(analysis_context& context) { declare_per_table_columns(context, {"disk_usage"}); }

void declare_show_grants_columns(analysis_context& context)
{
    declare_per_table_columns(context, {"uid", "privileges", "inherited privileges"});
}

void declare_show_users_columns(analysis_context& context)
{
    // The nodes' own columns are declared by the rows: which nodes answer is
    // known only once the statement runs.
    declare_result_column(context, table_column_reference(), 0);
    // Six headers stand against the single entry declared above, so the select list's length must
    // not be taken as the column count here.
    context.column_names = {"$node", "user name", "uid", "privileges", "super user", "disabled"};
}

void declare_show_user_properties_columns(analysis_context& context)
{
    // No table is involved, so both columns are qualified by none_name and the declaration does
    // not depend on registration.
    declare_result_column(context, {std::string{none_name}, "property"}, 0);
    declare_result_column(context, {std::string{none_name}, "value"}, 1);
    context.column_names = {"property", "value"};
}

} // namespace zdr::query
