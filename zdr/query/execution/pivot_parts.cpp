#include "zdr/query/execution/pivot_rows.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "zdr/query/evaluation/expression/execute_expression.hpp"
#include "zdr/query/expression/column_walkers.hpp"
#include "zdr/query/result_utilities.hpp"

namespace zdr::query::pivot_stage_detail {

namespace {

const std::string& merged_table()
{
    static const std::string name{multitables_name};
    return name;
}

bool joined(const select_run& run) noexcept { return run.plan.clauses.join != join_type::inner; }

// The names of `table`'s columns that the spread entries read. After an
// ASOF JOIN every name is one column of the joined rows: written alone, the
// merged column of the tables that share it, else the column of the one
// table that has it; written with its table, that table's own.
std::vector<std::string> spread_names(const select_run& run, const std::string& table)
{
    std::vector<std::string> names;
    if (!joined(run)) {
        for (const auto& value : run.plan.pivot->values) collect_value_names(value.second, table, names);
        return names;
    }
    for (const auto& value : run.plan.pivot->values) {
        for_each_column_reference(value.second, [&](const identifier& column) {
            const std::string& name = column.column_name;
            if (name.empty() || name.front() == '$' || !column.path.empty()) return;
            const bool merged = run.columns.contains(bare_column_key(merged_table(), name));
            const std::string& owner = !column.table_name.empty() ? column.table_name : merged ? merged_table() : table;
            if (owner != table) return;
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
        });
    }
    return names;
}

// After an ASOF JOIN the parts share one row set: a name spread from two of
// them (the merged column and a table's own, or two tables' own) would put
// each joined row twice into one pivoted column, and both read one name.
zdr_error_t one_column_per_name(select_run& run, const std::vector<table_part>& parts)
{
    std::vector<std::string> seen;
    for (const table_part& part : parts) {
        for (const value_source& v : part.values) {
            if (std::find(seen.begin(), seen.end(), v.name) == seen.end()) {
                seen.push_back(v.name);
                continue;
            }
            return refuse(run, zdr_e_not_implemented,
                          fmt::format("PIVOT of two columns named '{}' after an ASOF JOIN is not supported: both "
                                      "would be spread into the same columns. Select one of them.",
                                      v.name));
        }
    }
    return zdr_e_ok;
}

// Every source of the joined rows' columns, sharing the one pivot column
// `shared` found under `first`: that source, the merged columns, then each
// table in name order.
zdr_error_t joined_sources(select_run& run, const std::string& first, const std::shared_ptr<timestamped_column>& shared,
                           std::vector<table_part>& parts)
{
    std::vector<std::string> tables = run.tables;
    std::sort(tables.begin(), tables.end());
    if (const zdr_error_t code = add_part(run, first, shared, parts); is_failure(code)) return code;
    if (first != merged_table())
        if (const zdr_error_t code = add_part(run, merged_table(), shared, parts); is_failure(code)) return code;
    for (const std::string& table : tables)
        if (table != first)
            if (const zdr_error_t code = add_part(run, table, shared, parts); is_failure(code)) return code;
    return one_column_per_name(run, parts);
}

} // namespace

zdr_error_t add_part(select_run& run, const std::string& table, const std::shared_ptr<timestamped_column>& pivot,
                     std::vector<table_part>& parts)
{
    table_part part{table, pivot, {}};
    for (const std::string& name : spread_names(run, table)) {
        const auto found = run.columns.find(bare_column_key(table, name));
        // The pivot column itself is what spreads, not a column spread.
        if (found == run.columns.end() || !found->second || found->second == pivot) continue;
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

zdr_error_t evaluated_parts(select_run& run, std::vector<table_part>& parts)
{
    table_value_columns columns;
    for (const std::string& name : run.tables)
        for (const auto& [key, column] : run.columns)
            if (column && key.column.table_name == name && key.column.path.empty())
                columns.add(name, key.column.column_name, column, static_cast<std::uint8_t>(key.aggregation));
    if (joined(run))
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
    if (joined(run)) {
        if (found.empty()) return zdr_e_ok;
        return joined_sources(run, found.front().first, found.front().second, parts);
    }
    for (const auto& [table, column] : found)
        if (const zdr_error_t code = add_part(run, table, column, parts); is_failure(code)) return code;
    return zdr_e_ok;
}

zdr_error_t joined_parts(select_run& run, const identifier& pivot, std::vector<table_part>& parts)
{
    std::vector<std::string> candidates;
    if (!pivot.table_name.empty()) {
        candidates.push_back(pivot.table_name);
    } else {
        candidates.push_back(merged_table());
        candidates.insert(candidates.end(), run.tables.begin(), run.tables.end());
        std::sort(candidates.begin() + 1, candidates.end());
    }
    for (const std::string& table : candidates)
        if (const std::shared_ptr<timestamped_column> shared = find_pivot(run, table, pivot.column_name))
            return joined_sources(run, table, shared, parts);
    return zdr_e_ok;
}

} // namespace zdr::query::pivot_stage_detail
