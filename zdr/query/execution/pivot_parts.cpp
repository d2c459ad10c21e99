#include "zdr/query/execution/pivot_rows.hpp"

#include <algorithm>

#include "zdr/query/evaluation/expression/execute_expression.hpp"
#include "zdr/query/result_utilities.hpp"

namespace zdr::query::pivot_stage_detail {

// One table's spread columns, by the values of `pivot` on its rows, into
// `parts`; refused when a spread column's rows differ from the pivot's.
// `skipped`: the pivot column's own name, not spread (empty: none).
zdr_error_t add_part(select_run& run, const std::string& skipped, const std::string& table,
                     const std::shared_ptr<timestamped_column>& pivot, std::vector<table_part>& parts)
{
    table_part part{table, pivot, {}};
    std::vector<std::string> names;
    for (const auto& value : run.plan.pivot->values) collect_value_names(value.second, table, names);
    for (const std::string& name : names) {
        if (!skipped.empty() && name == skipped) continue;
        const auto found = run.columns.find(bare_column_key(table, name));
        if (found == run.columns.end() || !found->second) continue;
        if (found->second->size() != part.pivot->size())
            return refuse(run, zdr_e_internal_local, "Unsupported PIVOT operation due to columns of different sizes");
        part.values.push_back({name, found->second});
    }
    std::sort(part.values.begin(), part.values.end(),
              [](const value_source& a, const value_source& b) { return a.name < b.name; });
    parts.push_back(std::move(part));
    return zdr_e_ok;
}

std::shared_ptr<timestamped_column> find_pivot(const select_run& run, const std::string& table,
                                               const std::string& pivot_name)
{
    const auto found = run.columns.find(bare_column_key(table, pivot_name));
    return found == run.columns.end() ? nullptr : found->second;
}

// The PIVOT expression's column of each table (under a join, the first one
// is the joined rows' and every table shares it).
zdr_error_t evaluated_parts(select_run& run, std::vector<table_part>& parts)
{
    table_value_columns columns;
    for (const std::string& name : run.tables)
        for (const auto& [key, column] : run.columns)
            if (column && key.column.table_name == name && key.column.path.empty())
                columns.add(name, key.column.column_name, column, static_cast<std::uint8_t>(key.aggregation));
    if (run.plan.clauses.join != join_type::inner)
        for (const auto& [key, column] : run.columns)
            if (column && key.column.table_name == multitables_name && key.column.path.empty())
                columns.add(std::string{multitables_name}, key.column.column_name, column,
                            static_cast<std::uint8_t>(key.aggregation));
    expression_result evaluated = execute_expression(run.plan.pivot->column, columns, false);
    if (is_failure(evaluated.code)) {
        if (!evaluated.message.empty()) run.message_sink().push_back(evaluated.message);
        return evaluated.code;
    }
    std::vector<std::pair<std::string, std::shared_ptr<timestamped_column>>> found;
    for (const table_column& entry : evaluated.columns)
        if (entry.column && entry.column->type >= 0) found.emplace_back(entry.table.name, entry.column);
    if (run.plan.clauses.join != join_type::inner && !found.empty()) {
        std::vector<std::string> tables = run.tables;
        std::sort(tables.begin(), tables.end());
        const auto [first, shared] = found.front();
        found.resize(1);
        for (const std::string& table : tables)
            if (table != first) found.emplace_back(table, shared);
    }
    for (const auto& [table, column] : found)
        if (const zdr_error_t code = add_part(run, {}, table, column, parts); is_failure(code)) return code;
    return zdr_e_ok;
}

// An ASOF JOIN laid every table's rows on one timeline, row for row: the
// joined rows have one pivot column (the named table's, else the merged
// one of several tables, else the first table's that has it), and it
// spreads every table's columns alike.
zdr_error_t joined_parts(select_run& run, const identifier& pivot, std::vector<table_part>& parts)
{
    const std::string multi{multitables_name};
    std::vector<std::string> tables = run.tables;
    std::sort(tables.begin(), tables.end());
    std::vector<std::string> candidates;
    if (!pivot.table_name.empty())
        candidates.push_back(pivot.table_name);
    else {
        candidates.push_back(multi);
        candidates.insert(candidates.end(), tables.begin(), tables.end());
    }
    std::string first;
    std::shared_ptr<timestamped_column> shared;
    for (const std::string& table : candidates) {
        shared = find_pivot(run, table, pivot.column_name);
        if (shared) {
            first = table;
            break;
        }
    }
    if (!shared) return zdr_e_ok;
    const std::string& skipped = pivot.column_name;
    if (const zdr_error_t code = add_part(run, skipped, first, shared, parts); is_failure(code)) return code;
    if (first != multi)
        if (const zdr_error_t code = add_part(run, skipped, multi, shared, parts); is_failure(code)) return code;
    for (const std::string& table : tables)
        if (table != first)
            if (const zdr_error_t code = add_part(run, skipped, table, shared, parts); is_failure(code)) return code;
    return zdr_e_ok;
}

} // namespace zdr::query::pivot_stage_detail
