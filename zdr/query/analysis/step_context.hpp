// The step convention of the analysis drivers.
//
// A driver is a fixed sequence of steps over one step context. A step runs
// only while the running code is not a failure, so the first failing step
// ends the analysis and its code is the result; a code without severity bits
// is replaced by the next step's. A step that finds a rule broken appends a
// message for the user to the context's messages and returns its failure
// code; it never throws for that.
#pragma once

#include <initializer_list>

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

// Runs the steps in order while the running code is not a failure.
template <typename Record>
void run_steps(analysis_step_context<Record>& step, std::initializer_list<analysis_step<Record>> steps)
{
    for (const analysis_step<Record> run : steps) {
        if (is_failure(step.result)) return;
        step.result = run(step);
    }
}

} // namespace zdr::query
