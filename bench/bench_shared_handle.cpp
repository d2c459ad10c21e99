// Many threads on one handle against a handle each: T readers running
// `SELECT count(v) FROM read_t` (10,000 rows, stored before the run) in a
// loop and one pusher storing 100 rows a push into another table (so that
// the readers' work does not grow with the pushes), for a fixed time,
// against node doubles of one or three nodes in a child process (default
// connection limits, a 10 s time-out).
//
// Arguments: nodes, threads T, shared (1: every thread on one handle; 0: a
// handle each, the pusher's too). Counters: statements and pushes completed
// per second of the run, and the calls that failed ("failed"; the first
// failure's code is printed). The two sides of one T are meant to be read
// as a ratio taken in the same minutes.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/forked_ring.hpp"
#include "tests/support/node/node_server.hpp"
#include "zdr/zdr_api.h"

namespace bench_shared_handle {

namespace {

constexpr auto run_time = std::chrono::seconds{10};
constexpr std::int32_t timeout_ms = 10000;
constexpr int rows_per_push = 100;

bool failed(zdr_error_t code) { return (static_cast<std::uint32_t>(code) & 0x0f000000u) != 0; }

zdr_handle_t open_handle(const std::string& uri)
{
    zdr_handle_t h = nullptr;
    if (zdr_open(&h, 0) != zdr_e_ok) return nullptr;
    (void)zdr_option_set_timeout(h, timeout_ms);
    if (failed(zdr_connect(h, uri.c_str()))) {
        (void)zdr_close(h);
        return nullptr;
    }
    return h;
}

struct tally {
    std::atomic<std::uint64_t> statements{0};
    std::atomic<std::uint64_t> pushes{0};
    std::atomic<std::uint64_t> failures{0};
    std::atomic<std::uint32_t> first_failure{0};

    void fail(zdr_error_t code)
    {
        if (failures++ == 0) first_failure = static_cast<std::uint32_t>(code);
    }
};

void read_loop(zdr_handle_t h, const std::atomic<bool>& stop, tally& t)
{
    while (!stop.load()) {
        zdr_query_result_t* r = nullptr;
        const zdr_error_t code = zdr_query(h, "SELECT count(v) FROM read_t", &r);
        (void)zdr_release(h, r);
        if (failed(code))
            t.fail(code);
        else
            ++t.statements;
    }
}

void push_loop(zdr_handle_t h, const std::atomic<bool>& stop, tally& t)
{
    std::vector<zdr_timespec_t> times(rows_per_push);
    std::vector<double> v(rows_per_push);
    for (std::int64_t k = 0; !stop.load(); ++k) {
        for (int i = 0; i < rows_per_push; ++i) {
            times[i] = zdr_timespec_t{1709251200 + k, i * 10'000'000};
            v[i] = i % 10 == 0 ? NAN : static_cast<double>(k * rows_per_push + i);
        }
        const zdr_exp_batch_push_column_t columns[] = {{"v", zdr_column_type_double, v.data()}};
        zdr_exp_batch_push_table_t table{};
        table.name = "pushed_t";
        table.data = {static_cast<std::uint64_t>(rows_per_push), 1, times.data(), columns};
        const zdr_error_t code =
            zdr_exp_batch_push_with_options(h, zdr_exp_batch_push_transactional, &table, nullptr, 1);
        if (failed(code))
            t.fail(code);
        else
            ++t.pushes;
    }
}

void readers_and_a_pusher(benchmark::State& state)
{
    const auto nodes = static_cast<std::size_t>(state.range(0));
    const auto threads = static_cast<int>(state.range(1));
    const bool shared = state.range(2) != 0;
    zdr::test::node::node_options o;
    o.count = nodes;
    const zdr::bench::forked_ring ring{o};
    if (ring.uri().empty()) {
        state.SkipWithError("the node doubles did not start");
        return;
    }
    // handles[0] makes the table; with `shared` every thread uses it.
    std::vector<zdr_handle_t> handles;
    for (int i = 0; i < (shared ? 1 : threads + 1); ++i) {
        zdr_handle_t h = open_handle(ring.uri());
        if (h == nullptr) {
            state.SkipWithError("cannot connect");
            for (zdr_handle_t o2 : handles) (void)zdr_close(o2);
            return;
        }
        handles.push_back(h);
    }
    for (const char* table : {"read_t", "pushed_t"}) {
        zdr_query_result_t* r = nullptr;
        const std::string create =
            std::string{"CREATE TABLE "} + table + " ($timestamp TIMESTAMP, v DOUBLE) SHARD_SIZE = 1h";
        const zdr_error_t created = zdr_query(handles[0], create.c_str(), &r);
        (void)zdr_release(handles[0], r);
        if (failed(created)) state.SkipWithError("CREATE TABLE failed");
    }
    {
        constexpr std::size_t stored = 10'000;
        std::vector<zdr_timespec_t> times(stored);
        std::vector<double> v(stored);
        for (std::size_t i = 0; i < stored; ++i) {
            times[i] = zdr_timespec_t{1709251200 + static_cast<std::int64_t>(i), 0};
            v[i] = i % 10 == 0 ? NAN : static_cast<double>(i);
        }
        const zdr_exp_batch_push_column_t columns[] = {{"v", zdr_column_type_double, v.data()}};
        zdr_exp_batch_push_table_t table{};
        table.name = "read_t";
        table.data = {stored, 1, times.data(), columns};
        if (failed(zdr_exp_batch_push_with_options(handles[0], zdr_exp_batch_push_transactional, &table, nullptr, 1)))
            state.SkipWithError("the stored rows could not be pushed");
    }

    tally t;
    double seconds = 0;
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        std::vector<std::thread> workers;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < threads; ++i)
            workers.emplace_back(read_loop, handles[shared ? 0 : static_cast<std::size_t>(i)], std::cref(stop),
                                 std::ref(t));
        workers.emplace_back(push_loop, handles[shared ? 0 : static_cast<std::size_t>(threads)], std::cref(stop),
                             std::ref(t));
        std::this_thread::sleep_for(run_time);
        stop = true;
        for (auto& w : workers) w.join();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    for (zdr_handle_t h : handles) (void)zdr_close(h);
    state.counters["statements/s"] = static_cast<double>(t.statements.load()) / seconds;
    state.counters["pushes/s"] = static_cast<double>(t.pushes.load()) / seconds;
    state.counters["failed"] = static_cast<double>(t.failures.load());
    if (t.failures.load() != 0)
        std::printf("nodes %zu threads %d %s: %llu failed calls, the first 0x%08x\n", nodes, threads,
                    shared ? "one handle" : "a handle each", static_cast<unsigned long long>(t.failures.load()),
                    t.first_failure.load());
}

BENCHMARK(readers_and_a_pusher)
    ->ArgNames({"nodes", "threads", "shared"})
    ->ArgsProduct({{1, 3}, {1, 4, 8, 16}, {1, 0}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace

} // namespace bench_shared_handle
