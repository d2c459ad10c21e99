// The step convention of the analysis drivers.
//
// A driver is a table of steps over one step context, run in order. A step
// runs only while the running code is not a failure, so the first failing
// step ends the analysis and its code is the result; a code without severity
// bits is replaced by the next step's. A step that finds a rule broken
// appends a message for the user to the context's messages and returns its
// failure code; it never throws for that.
//
// An entry of the table is either a step that is built (analysis_step_entry
// made by `built_step`) or the place of one that is not yet (`unbuilt_step`):
// that entry names the feature and tells whether the statement uses it; a
// statement that does is refused with 0xf3000011 and "{feature} is not
// supported yet.", one that does not passes on to the next entry. Building
// the step replaces the entry in place, so the order of checks, and the
// message a statement gets, stay where the table puts them.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zdr/query/analysis_context.hpp"
#include "zdr/query/query_host.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

// What every analysis step of a statement of type Record receives.
template <typename Record>
struct analysis_step_context {
    zdr_error_t& result;
    query_host& host;
    const Record& statement;
    analysis_context& context;
};

template <typename Record>
using analysis_step = zdr_error_t (*)(analysis_step_context<Record>&);

// Whether the statement uses the feature of a step that is not built yet.
template <typename Record>
using analysis_step_use = bool (*)(const analysis_step_context<Record>&);

template <typename Record>
struct analysis_step_entry {
    // The step as the driver's table names it; for a step that is not built
    // yet, the feature its refusal names ("GROUP BY").
    std::string_view name;
    // The step; null while it is not built.
    analysis_step<Record> run = nullptr;
    // Only while the step is not built: whether the statement needs it.
    analysis_step_use<Record> used = nullptr;
};

template <typename Record>
[[nodiscard]] constexpr analysis_step_entry<Record> built_step(std::string_view name, analysis_step<Record> run)
{
    return {name, run, nullptr};
}

template <typename Record>
[[nodiscard]] constexpr analysis_step_entry<Record> unbuilt_step(std::string_view feature,
                                                                 analysis_step_use<Record> used)
{
    return {feature, nullptr, used};
}

// Appends "{feature} is not supported yet." to `messages` and returns
// 0xf3000011 ("The requested operation is not yet available."): what this
// version cannot compute is refused, never answered wrongly.
[[nodiscard]] zdr_error_t refuse_not_supported_yet(std::vector<std::string>& messages, std::string_view feature);

// Runs the entries in order while the running code is not a failure.
template <typename Record>
void run_steps(analysis_step_context<Record>& step, std::span<const analysis_step_entry<Record>> steps)
{
    for (const analysis_step_entry<Record>& entry : steps) {
        if (is_failure(step.result)) return;
        if (entry.run != nullptr)
            step.result = entry.run(step);
        else
            step.result = entry.used(step) ? refuse_not_supported_yet(step.context.messages, entry.name) : zdr_e_ok;
    }
}

} // namespace zdr::query
