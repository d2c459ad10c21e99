/*
 * Turns rows already read into one range per row for each planned sub-select, has the cluster
 * answer them, and stores the answers beside the columns the ranges came from. Selections are
 * handled in order on one shared column map. The first failure ends the work without rollback:
 * columns stored before it stay in the map, and their keys stay in `added`.
 */
#include "zdr/query/execution/condition_sub_selects.hpp"

#include <fmt/format.h>

#include "zdr/query/cluster_operations.hpp"
#include "zdr/query/common/sub_select_columns.hpp"
#include "zdr/query/expression/print.hpp"

namespace zdr::query {

namespace condition_sub_selects_detail {

// The rows of the table's column named like `bound`, as timestamps.
zdr_error_t bound_rows(const aggregated_column_map& columns, const std::string& table, const identifier& bound,
                       std::size_t rows, std::vector<std::string>& messages, const column_vector<zdr::timespec>*& out)
{
    // Only the bound's column name takes part in the lookup; the table is the one the caller
    // passes, whatever qualifier the bound carries.
    const auto found = columns.find(bare_column_key(table, bound.column_name));
    const timestamp_values* times = nullptr;
    if (found != columns.end() && found->second) times = std::get_if<timestamp_values>(&found->second->values);
    // Extra values are accepted, missing ones are not: for 4 rows, a column of 5 values passes and
    // one of 3 is refused.
    if (times == nullptr || times->values.size() < rows) {
        messages.push_back(
            fmt::format("Range bound '{}' of a subquery is not a timestamp column of the result.", bound.column_name));
        return zdr_e_invalid_query;
    }
    // Points into the column's own storage, so it holds only while that column lives unchanged.
    out = &times->values;
    return zdr_e_ok;
}

} // namespace condition_sub_selects_detail

aggregated_column_key condition_sub_select_key(const std::string& row_table, const sub_select& selection)
{
    return bare_column_key(row_table, sub_select_to_string(selection));
}

zdr_error_t add_condition_sub_select_columns(cluster_operations& cluster,
                                             std::span<const condition_sub_select> selections,
                                             aggregated_column_map& columns, std::vector<aggregated_column_key>& added,
                                             std::vector<std::string>& messages)
{
    using condition_sub_selects_detail::bound_rows;
    for (const condition_sub_select& planned : selections) {
        if (!planned.selection) return zdr_e_internal_local;
        const sub_select& s = *planned.selection;
        const auto times = columns.find(bare_column_key(planned.row_table, "$timestamp"));
        if (times == columns.end() || !times->second) return zdr_e_internal_local;
        const std::size_t rows = times->second->size();
        // Such a selection adds neither a column nor a key, so `added` may end up shorter than
        // `selections`.
        if (rows == 0) continue; // no row to test: nothing to ask

        // Stays null unless the bound names a column.
        const column_vector<zdr::timespec>* begins = nullptr;
        const column_vector<zdr::timespec>* ends = nullptr;
        if (const auto* bound = std::get_if<identifier>(&s.range_begin))
            if (const zdr_error_t e = bound_rows(columns, planned.row_table, *bound, rows, messages, begins);
                is_failure(e))
                return e;
        if (const auto* bound = std::get_if<identifier>(&s.range_end))
            if (const zdr_error_t e = bound_rows(columns, planned.row_table, *bound, rows, messages, ends);
                is_failure(e))
                return e;

        std::vector<aggregation_item> items;
        sub_select_row_ranges(s, rows, begins, ends, items);
        std::shared_ptr<timestamped_column> column;
        if (const zdr_error_t e = fetch_sub_select_column(cluster, s, planned.table, planned.column_type,
                                                          std::move(items), column, messages);
            is_failure(e))
            return e;
        aggregated_column_key key = condition_sub_select_key(planned.row_table, s);
        // The map takes a copy of the key, which is moved from only afterwards. Two selections
        // that print alike for one row table share a key: the later column replaces the earlier,
        // and `added` lists the key twice.
        columns.insert_or_assign(key, std::move(column));
        added.push_back(std::move(key));
    }
    return zdr_e_ok;
}

} // namespace zdr::query
