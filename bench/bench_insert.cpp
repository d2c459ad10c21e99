// INSERT end to end through zdr_query against three node doubles (in a child
// process, support/forked_ring.hpp):
//
//   BM_insert_select  INSERT INTO <new table> SELECT $timestamp, p, n, k FROM
//                     src over 1,000,000 rows, beside the batch push of the
//                     same rows into another new table (transactional, the
//                     mode INSERT writes in), alternately in each iteration:
//                     "insert rows/s", "push rows/s" and "insert/push" (the
//                     goal: at least 0.5); "select rows/s" is the SELECT of
//                     the same rows alone, timed apart; one untimed INSERT
//                     and push come first
//
// INSERT ... VALUES of many rows in one statement is bench_insert_values.
#include <chrono>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/support/ring_client.hpp"
#include "zdr/zdr_api.h"

namespace bench_insert {

namespace {

namespace node = zdr::test::node;

using zdr::bench::trade_rows;

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Statements succeed or stop the benchmark: a boolean answer reads best.
class insert_client : public zdr::bench::ring_client {
public:
    insert_client() : ring_client{600000} {}
    bool run(const std::string& statement) { return ring_client::run(statement) >= 0; }
    bool create(const std::string& name) { return create_table(name); }
};

void BM_insert_select(benchmark::State& state)
{
    const auto count = static_cast<std::size_t>(state.range(0));
    insert_client client;
    if (!client.error().empty()) return state.SkipWithError(client.error().c_str());
    const trade_rows rows{0, count};
    if (!client.create("src") || !client.push("src", rows, zdr_exp_batch_push_fast))
        return state.SkipWithError(client.error().c_str());
    // The node doubles lay a table's rows out at its first read: one read
    // before the timed ones, so that the first INSERT does not pay for it.
    if (!client.run("SELECT $timestamp, p, n, k FROM src")) return state.SkipWithError(client.error().c_str());
    // One INSERT and one push before the timed ones: the process's first
    // statement of each kind meets memory nothing has used yet (the
    // allocators' and the result memory's first pages, the first huge-page
    // faults), which the first timed INSERT would pay alone, and the push
    // after it would not.
    if (!client.create("warm_insert") || !client.create("warm_push") ||
        !client.run("INSERT INTO warm_insert SELECT $timestamp, p, n, k FROM src") ||
        !client.push("warm_push", rows, zdr_exp_batch_push_transactional) ||
        !client.run("DROP TABLE warm_insert, warm_push"))
        return state.SkipWithError(client.error().c_str());

    double insert_seconds = 0, push_seconds = 0, select_seconds = 0;
    int round = 0;
    for (auto _ : state) {
        const std::string inserted = fmt::format("by_insert_{}", round), pushed = fmt::format("by_push_{}", round);
        ++round;
        if (!client.create(inserted) || !client.create(pushed)) return state.SkipWithError(client.error().c_str());
        // Alternately first, so that neither side always meets a warmer node.
        double this_insert = 0;
        for (int side = 0; side < 2; ++side) {
            const auto t0 = std::chrono::steady_clock::now();
            if ((side == 0) == (round % 2 == 1)) {
                if (!client.run(fmt::format("INSERT INTO {} SELECT $timestamp, p, n, k FROM src", inserted)))
                    return state.SkipWithError(client.error().c_str());
                this_insert = seconds_since(t0);
                insert_seconds += this_insert;
            } else {
                if (!client.push(pushed, rows, zdr_exp_batch_push_transactional))
                    return state.SkipWithError(client.error().c_str());
                push_seconds += seconds_since(t0);
            }
        }
        state.SetIterationTime(this_insert);
        // The SELECT alone, which the INSERT runs before its push.
        const auto t0 = std::chrono::steady_clock::now();
        if (!client.run("SELECT $timestamp, p, n, k FROM src")) return state.SkipWithError(client.error().c_str());
        select_seconds += seconds_since(t0);
        // The tables go: the node doubles keep every row in memory.
        if (!client.run(fmt::format("DROP TABLE {}, {}", inserted, pushed)))
            return state.SkipWithError(client.error().c_str());
    }
    const double total = static_cast<double>(count) * round;
    state.counters["insert rows/s"] = insert_seconds > 0 ? total / insert_seconds : 0.0;
    state.counters["push rows/s"] = push_seconds > 0 ? total / push_seconds : 0.0;
    state.counters["insert/push"] = insert_seconds > 0 ? push_seconds / insert_seconds : 0.0;
    state.counters["select rows/s"] = select_seconds > 0 ? total / select_seconds : 0.0;
}

} // namespace

BENCHMARK(BM_insert_select)->Arg(1'000'000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace bench_insert
