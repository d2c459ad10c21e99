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

#include <sys/resource.h>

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

// Minor page faults of the calling thread so far.
[[nodiscard]] inline long thread_minor_faults() noexcept
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// The same for a baseline and a body that each make memory (a copy of rows,
// a result column) and return it. What they return lives until both clocks
// have stopped: neither side is timed freeing it, and every iteration
// allocates in the same order from the same allocator state. Fresh pages
// cost about as much as the copy into them, so the page faults each side
// takes are reported beside the ratio ("faults_baseline" and "faults_body",
// per iteration): the ratio is like for like when both sides write into
// memory in the same state. Returns the baseline's total seconds.
template <typename Baseline, typename Body>
double run_against_kept_baseline(benchmark::State& state, Baseline&& baseline, Body&& body)
{
    using clock = std::chrono::steady_clock;
    double baseline_seconds = 0;
    double body_seconds = 0;
    long baseline_faults = 0;
    long body_faults = 0;
    // One untimed round first: the first allocation of each size takes fresh
    // pages on either side, later ones reuse what the allocator keeps.
    {
        auto copy = baseline();
        auto made = body();
        benchmark::DoNotOptimize(copy);
        benchmark::DoNotOptimize(made);
    }
    for (auto _ : state) {
        const long f0 = thread_minor_faults();
        const auto t0 = clock::now();
        auto copy = baseline();
        benchmark::DoNotOptimize(copy);
        benchmark::ClobberMemory();
        const auto t1 = clock::now();
        const long f1 = thread_minor_faults();
        const auto t2 = clock::now();
        auto made = body();
        benchmark::DoNotOptimize(made);
        benchmark::ClobberMemory();
        const auto t3 = clock::now();
        const long f2 = thread_minor_faults();
        const double b = std::chrono::duration<double>(t1 - t0).count();
        const double m = std::chrono::duration<double>(t3 - t2).count();
        baseline_seconds += b;
        body_seconds += m;
        baseline_faults += f1 - f0;
        body_faults += f2 - f1;
        state.SetIterationTime(m);
    }
    if (baseline_seconds > 0) state.counters["x_baseline"] = body_seconds / baseline_seconds;
    state.counters["faults_baseline"] =
        benchmark::Counter(static_cast<double>(baseline_faults), benchmark::Counter::kAvgIterations);
    state.counters["faults_body"] =
        benchmark::Counter(static_cast<double>(body_faults), benchmark::Counter::kAvgIterations);
    return baseline_seconds;
}

} // namespace zdr::bench
