#include <memory>

#include "zdr/query/execution/finish_select.hpp"
#include "zdr/query/execution/select_stages.hpp"
#include "zdr/query/result_utilities.hpp"

namespace zdr::query {

namespace finish_stage_detail {

// The joined rows of several tables grouped as one table's: the groups have
// one time, so a table's "$timestamp" is theirs (as HAVING reads it), where
// the groups hold no column of that table's own time to read instead.
void file_groups_time_under_tables(select_run& run, const std::shared_ptr<timestamped_column>& times)
{
    if (run.tables.size() != 1 || run.tables.front() != multitables_name || run.plan.tables.size() < 2) return;
    for (const select_table_read& read : run.plan.tables)
        run.columns.try_emplace(bare_column_key(read.table, "$timestamp"), times);
}

} // namespace finish_stage_detail

zdr_error_t finish_output(select_run& run)
{
    // The joined rows as the stages after the join left them (filtered,
    // grouped): every table's row times are the same, its "$timestamp"'s.
    if (run.joined_times && !run.tables.empty()) {
        const auto found = run.columns.find(bare_column_key(run.tables.front(), "$timestamp"));
        if (found != run.columns.end() && found->second) {
            std::visit([&run](const auto& store) { *run.joined_times = store.timestamps; }, found->second->values);
            // A copy of the handle: filing it may move the map's entries.
            const std::shared_ptr<timestamped_column> times = found->second;
            finish_stage_detail::file_groups_time_under_tables(run, times);
        }
    }
    const table_value_columns::lookup_reader* lookups = run.lookups ? &run.lookups : nullptr;
    const std::list<client_function>& outputs = run.reshape.pivoted ? run.reshape.outputs : *run.plan.outputs;
    return finish_select(
        run.output, finish_inputs{outputs, run.columns, run.tables, nullptr, lookups, &run.message_sink(), &run.cluster,
                                  run.joined_times ? &*run.joined_times : nullptr, run.plan.grouping.statement_ranges});
}

} // namespace zdr::query
