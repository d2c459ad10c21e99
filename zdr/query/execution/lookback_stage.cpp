/*
 * Resolves an ASOF join's lookback through the cluster and publishes the rows on the run only once
 * that call has succeeded.
 */
#include "zdr/query/cluster_operations.hpp"
#include "zdr/query/execution/select_stages.hpp"
#include "zdr/query/lookback_reads.hpp"

namespace zdr::query {

zdr_error_t fetch_lookback(select_run& run)
{
    const asof_join_plan& join = run.plan.asof;
    // A zero lookback asks for nothing: no request, and run.lookback_rows stays untouched.
    if (zdr::time::is_zero(join.lookback)) return zdr_e_ok;
    lookback_request request;
    request.duration = join.lookback;
    request.ranges = join.ranges;
    request.tables = join.lookback_tables;
    auto values = std::make_shared<lookback_values>();
    const zdr_error_t code = run.cluster.resolve_lookback(request, *values);
    if (is_failure(code)) return code;
    run.lookback_rows = std::move(values);
    return zdr_e_ok;
}

} // namespace zdr::query
