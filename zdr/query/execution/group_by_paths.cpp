#include "zdr/query/execution/group_by_paths.hpp"

#include <algorithm>

namespace zdr::query {

group_path choose_group_path(const select_run& run) noexcept
{
    if (run.grouped_by_read) return group_path::folded_by_read;
    // Without GROUP BY the aggregations fold whole columns as the select
    // list is finished, unless a HAVING is to test them first: then the
    // rows of each table (or of the merged tables) are one group.
    if (!run.plan.grouping.groups() && !run.plan.clauses.having) return group_path::whole_columns;
    if (run.reshape.pivoted) return run.reshape.grouped ? group_path::pivot_grouped : group_path::pivoted;
    // After an ASOF JOIN every table's columns lie on the join's one
    // timeline, row for row: the joined rows are one table's, whose groups
    // each aggregation, HAVING and expression of several tables' columns
    // read alike.
    if (run.joined_times.has_value() && run.plan.tables.size() > 1 && !run.plan.grouping.by_table)
        return group_path::joined_rows;
    if (merges_table_groups(run.plan)) return group_path::merged_tables;
    return group_path::per_table;
}

std::vector<std::string> tables_in_map(const select_run& run)
{
    std::vector<std::string> out(run.tables.begin(), run.tables.end());
    for (const auto& [key, column] : run.columns)
        if (std::find(out.begin(), out.end(), key.column.table_name) == out.end()) out.push_back(key.column.table_name);
    return out;
}

} // namespace zdr::query
