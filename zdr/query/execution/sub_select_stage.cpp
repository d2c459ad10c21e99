#include <algorithm>
#include <vector>

#include "zdr/query/common/sub_select_columns.hpp"
#include "zdr/query/execution/select_stages.hpp"

namespace zdr::query {

namespace sub_select_stage_detail {

// After PIVOT the output is the reshaped select list: each sub-select is
// filed under its entry there (another position), in list order, so that
// two equal sub-selects keep their own places.
std::vector<sub_select_source> reshaped_sources(const select_run& run)
{
    std::vector<sub_select_source> out;
    std::vector<const client_function*> taken;
    for (const sub_select_source& source : run.plan.sub_selects) {
        if (source.output == nullptr) continue;
        const auto found =
            std::find_if(run.reshape.outputs.begin(), run.reshape.outputs.end(), [&](const client_function& entry) {
                return entry.expression == source.output->expression &&
                       std::find(taken.begin(), taken.end(), &entry) == taken.end();
            });
        if (found == run.reshape.outputs.end()) continue;
        taken.push_back(&*found);
        sub_select_source moved = source;
        moved.output = &*found;
        out.push_back(std::move(moved));
    }
    return out;
}

} // namespace sub_select_stage_detail

zdr_error_t add_sub_select_columns(select_run& run)
{
    std::vector<sub_select_source> reshaped;
    if (run.reshape.pivoted) reshaped = sub_select_stage_detail::reshaped_sources(run);
    const std::span<const sub_select_source> sources =
        run.reshape.pivoted ? std::span<const sub_select_source>(reshaped) : run.plan.sub_selects;
    const zdr_error_t code = append_sub_select_columns(run.cluster, sources, run.output, run.message_sink());
    if (is_failure(code)) run.output.clear();
    return code;
}

} // namespace zdr::query
