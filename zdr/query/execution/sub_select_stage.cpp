#include "zdr/query/execution/select_stages.hpp"
#include "zdr/query/execution/sub_select_columns.hpp"

namespace zdr::query {

zdr_error_t add_sub_select_columns(select_run& run)
{
    const zdr_error_t code =
        append_sub_select_columns(run.cluster, run.plan.sub_selects, run.output, run.message_sink());
    if (is_failure(code)) run.output.clear();
    return code;
}

} // namespace zdr::query
