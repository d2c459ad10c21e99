// Timing against a baseline measured in the same run. The cores of the
// benchmark machines change speed for minutes at a time, so a figure is only
// comparable to one taken moments apart: each iteration runs the baseline
// (typically a copy of the same bytes) and then the measured body, times
// both, reports the body's time as the iteration time and the ratio of the
// two sums as the counter "x_baseline".
//
// Use with ->UseManualTime().
#pragma once

#include <chrono>

#include <benchmark/benchmark.h>

namespace zdr::bench {

template <typename Baseline, typename Body>
void run_against_baseline(benchmark::State& state, Baseline&& baseline, Body&& body)
{
    using clock = std::chrono::steady_clock;
    double baseline_seconds = 0;
    double body_seconds = 0;
    for (auto _ : state) {
        const auto t0 = clock::now();
        baseline();
        benchmark::ClobberMemory();
        const auto t1 = clock::now();
        body();
        benchmark::ClobberMemory();
        const auto t2 = clock::now();
        const double b = std::chrono::duration<double>(t1 - t0).count();
        const double m = std::chrono::duration<double>(t2 - t1).count();
        baseline_seconds += b;
        body_seconds += m;
        state.SetIterationTime(m);
    }
    if (baseline_seconds > 0) state.counters["x_baseline"] = body_seconds / baseline_seconds;
}

} // namespace zdr::bench
