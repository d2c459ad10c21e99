// Log calls per second from several threads into a JSON-lines file, and the
// cost of a call dropped below the minimum level.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "zdr/log/log.hpp"
#include "zdr/log/logger.hpp"

namespace bench_logger {

namespace zl = zdr::log;

namespace {

std::filesystem::path bench_dir()
{
    return std::filesystem::temp_directory_path() / ("zdr_bench_logger_" + std::to_string(::getpid()));
}

// A logger writing JSON lines, delivered every millisecond, for the whole run.
void start_logger(zl::level minimum)
{
    zl::options opts;
    opts.log_level = minimum;
    opts.flush_interval = 1;
    opts.log_directory = bench_dir();
    opts.json_file_output = true;
    zl::initialize("bench_logger", opts);
}

// Returns the number of lines that reached the file.
std::size_t stop_logger()
{
    zl::flush();
    zl::shutdown();
    std::size_t lines = 0;
    for (const auto& e : std::filesystem::directory_iterator(bench_dir())) {
        std::ifstream in(e.path(), std::ios::binary);
        lines += static_cast<std::size_t>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
    }
    std::filesystem::remove_all(bench_dir());
    return lines;
}

// Items processed = calls made. When the log thread falls behind, the pool
// runs dry and calls are dropped: "delivered" counts the lines in the file.
// "delivered_per_second" is the rate at which lines reached the file over
// the whole run, delivery of the last queued records included.
void BM_LogToJsonFile(benchmark::State& state)
{
    std::chrono::steady_clock::time_point start;
    if (state.thread_index() == 0) {
        start_logger(zl::level::info);
        start = std::chrono::steady_clock::now();
    }
    std::int64_t i = 0;
    for (auto _ : state) {
        zl::detail::log_message(zl::level::info, "order {} at {} for {} on {}", i, 101.25, 0.5, "BTC-USD");
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        const auto delivered = static_cast<double>(stop_logger());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.counters["delivered"] = delivered;
        state.counters["delivered_per_second"] = delivered / seconds;
    }
}
BENCHMARK(BM_LogToJsonFile)->Threads(1)->Threads(4)->UseRealTime();

// The cost of a call that takes a record (none dropped): 1000 calls per
// iteration, then an untimed flush that frees the records again.
void BM_LogCallAccepted(benchmark::State& state)
{
    // No output and a sleeping log thread: the untimed flush only recycles.
    zl::options opts;
    opts.flush_interval = 3600 * 1000;
    zl::initialize("bench_logger", opts);
    std::int64_t i = 0;
    for (auto _ : state) {
        for (int k = 0; k < 1000; ++k) {
            zl::detail::log_message(zl::level::info, "order {} at {} for {} on {}", i, 101.25, 0.5, "BTC-USD");
            ++i;
        }
        state.PauseTiming();
        zl::flush();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 1000);
    zl::shutdown();
}
BENCHMARK(BM_LogCallAccepted);

void BM_LogBelowMinimumLevel(benchmark::State& state)
{
    start_logger(zl::level::info);
    std::int64_t i = 0;
    for (auto _ : state) {
        zl::detail::log_message(zl::level::debug, "order {} at {} for {} on {}", i, 101.25, 0.5, "BTC-USD");
        benchmark::DoNotOptimize(++i);
    }
    state.SetItemsProcessed(state.iterations());
    (void)stop_logger();
}
BENCHMARK(BM_LogBelowMinimumLevel);

void BM_LogWithoutLogger(benchmark::State& state)
{
    std::int64_t i = 0;
    for (auto _ : state) {
        zl::detail::log_message(zl::level::error, "order {}", i);
        benchmark::DoNotOptimize(++i);
    }
}
BENCHMARK(BM_LogWithoutLogger);

} // namespace

} // namespace bench_logger
