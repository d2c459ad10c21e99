#include <exception>
#include <memory>
#include <stdexcept>

#include <fmt/format.h>

#include "zdr/query/execution/group_by_paths.hpp"
#include "zdr/query/execution/interpolation.hpp"
#include "zdr/query/execution/select_stages.hpp"

namespace zdr::query {

namespace interpolate_stage_detail {

zdr_error_t interpolate_table(select_run& run, const std::string& table)
{
    const aggregated_column_key timestamp_key = bare_column_key(table, "$timestamp");
    const aggregated_column_key table_key = bare_column_key(table, "$table");
    const interpolation_clause& clause = run.plan.interpolation;
    for (auto& [key, column] : run.columns) {
        if (!column || key.column.table_name != table || key == timestamp_key || key == table_key) continue;
        // Filled in place: a column shared with another holder is copied first.
        if (column.use_count() > 1) column = std::make_shared<timestamped_column>(*column);
        try {
            interpolate_column(*column, clause.method, clause.limit_direction);
        } catch (const api_exception& e) {
            run.message_sink().push_back(fmt::format("INTERPOLATE cannot fit the column '{}' of table '{}': {}",
                                                     key.column.column_name, table,
                                                     e.message().empty() ? "too few values." : e.message()));
            return e.code();
        } catch (const std::domain_error& e) {
            run.message_sink().push_back(fmt::format("INTERPOLATE cannot fit the column '{}' of table '{}': {}",
                                                     key.column.column_name, table, e.what()));
            return zdr_e_invalid_argument;
        } catch (const std::logic_error& e) {
            run.message_sink().push_back(fmt::format("INTERPOLATE cannot fit the column '{}' of table '{}': {}",
                                                     key.column.column_name, table, e.what()));
            return zdr_e_invalid_argument;
        }
    }
    return zdr_e_ok;
}

} // namespace interpolate_stage_detail

zdr_error_t interpolate_buckets(select_run& run)
{
    // Only a time-only grouping has empty buckets to fill.
    if (!run.plan.clauses.time_buckets) return zdr_e_ok;
    // After PIVOT the buckets are those of its one table.
    if (run.reshape.pivoted) return interpolate_stage_detail::interpolate_table(run, run.tables.front());
    // After an ASOF JOIN the joined rows were grouped as one table's: its
    // columns, and the tables' own columns filed beside them.
    if (run.joined_times.has_value()) {
        for (const std::string& table : tables_in_map(run)) {
            const zdr_error_t code = interpolate_stage_detail::interpolate_table(run, table);
            if (is_failure(code)) return code;
        }
        return zdr_e_ok;
    }
    for (const select_table_read& read : run.plan.tables) {
        const zdr_error_t code = interpolate_stage_detail::interpolate_table(run, read.table);
        if (is_failure(code)) return code;
    }
    return zdr_e_ok;
}

} // namespace zdr::query
