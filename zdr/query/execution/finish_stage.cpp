#include "zdr/query/execution/finish_select.hpp"
#include "zdr/query/execution/select_stages.hpp"

namespace zdr::query {

zdr_error_t finish_output(select_run& run)
{
    const table_value_columns::lookup_reader* lookups = run.lookups ? &run.lookups : nullptr;
    const std::list<client_function>& outputs = run.reshape.pivoted ? run.reshape.outputs : *run.plan.outputs;
    return finish_select(run.output,
                         finish_inputs{outputs, run.columns, run.tables, nullptr, lookups, &run.message_sink(),
                                       &run.cluster});
}

} // namespace zdr::query
