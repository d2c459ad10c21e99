#include "zdr/query/execution/finish_select.hpp"
#include "zdr/query/execution/select_stages.hpp"

namespace zdr::query {

zdr_error_t finish_output(select_run& run)
{
    // The joined rows as the stages after the join left them (filtered,
    // grouped): every table's row times are the same, its "$timestamp"'s.
    if (run.joined_times && !run.tables.empty()) {
        const auto found = run.columns.find(bare_column_key(run.tables.front(), "$timestamp"));
        if (found != run.columns.end() && found->second)
            std::visit([&run](const auto& store) { *run.joined_times = store.timestamps; }, found->second->values);
    }
    const table_value_columns::lookup_reader* lookups = run.lookups ? &run.lookups : nullptr;
    const std::list<client_function>& outputs = run.reshape.pivoted ? run.reshape.outputs : *run.plan.outputs;
    return finish_select(
        run.output, finish_inputs{outputs, run.columns, run.tables, nullptr, lookups, &run.message_sink(), &run.cluster,
                                  run.joined_times ? &*run.joined_times : nullptr, run.plan.grouping.statement_ranges});
}

} // namespace zdr::query
