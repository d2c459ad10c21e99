// GROUP BY end to end through zdr_query against three node doubles on
// loopback (clear channel), over 1,000,000 stored rows of (timestamp,
// double p, int64 n, symbol k): one row every 10 ms from 2024-03-01, five-
// minute shards spread over the three nodes.
//
// Every iteration runs, one after the other in the same minutes:
//   plain    SELECT $timestamp, p FROM t             (the rows read back)
//   nodes    SELECT $timestamp, count(p), sum(p), min(p), max(p), avg(p) FROM t
//            GROUP BY 1min                           (the nodes aggregate,
//                                                    the client merges)
//   client   SELECT $timestamp, count(p), sum(p * 2), min(p), max(p), avg(p) FROM t
//            GROUP BY 1min                           (an aggregation over an
//                                                    expression: the client
//                                                    groups the rows read)
// and reports, as wall seconds per statement (averaged over the
// iterations): "plain s", "nodes s", "client s", and their ratios
// "plain/nodes" and "plain/client" (above 1: faster than reading the rows
// back; the goal for the client's GROUP BY is at least 1), with the rows
// per second of each ("... rows/s": stored rows over wall time).
//
// The nodes run in a child process (forked before the handle exists), so
// that this process's memory and threads are the client's alone. A
// statement the library refuses stops the benchmark with its error text.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/support/ring_client.hpp"

namespace bench_group_by_nodes {

namespace {

constexpr std::size_t total_rows = 1'000'000;
constexpr std::size_t rows_per_push = 100'000;
using zdr::bench::ring_client;

const char* const statements[] = {
    "SELECT $timestamp, p FROM t",
    "SELECT $timestamp, count(p), sum(p), min(p), max(p), avg(p) FROM t GROUP BY 1min",
    "SELECT $timestamp, count(p), sum(p * 2), min(p), max(p), avg(p) FROM t GROUP BY 1min",
};

void BM_group_by_end_to_end(benchmark::State& state)
{
    ring_client client;
    if (!client.error().empty()) return state.SkipWithError(client.error().c_str());
    if (!client.fill("t", total_rows, rows_per_push)) return state.SkipWithError(client.error().c_str());
    // The node doubles lay a table's rows out at its first read: one read
    // of each statement before the timed ones.
    for (const char* s : statements)
        if (client.run(s) < 0) return state.SkipWithError(client.error().c_str());
    double sums[3] = {0, 0, 0};
    for (auto _ : state) {
        double total = 0;
        for (std::size_t i = 0; i < 3; ++i) {
            const double seconds = client.run(statements[i]);
            if (seconds < 0) return state.SkipWithError(client.error().c_str());
            sums[i] += seconds;
            total += seconds;
        }
        state.SetIterationTime(total);
    }
    const double n = static_cast<double>(state.iterations());
    const double plain = sums[0] / n, nodes = sums[1] / n, client_side = sums[2] / n;
    const double rows = static_cast<double>(total_rows);
    state.counters["plain s"] = plain;
    state.counters["nodes s"] = nodes;
    state.counters["client s"] = client_side;
    state.counters["plain/nodes"] = plain / nodes;
    state.counters["plain/client"] = plain / client_side;
    state.counters["plain rows/s"] = rows / plain;
    state.counters["nodes rows/s"] = rows / nodes;
    state.counters["client rows/s"] = rows / client_side;
}

BENCHMARK(BM_group_by_end_to_end)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// One of the three statements alone, again and again (0 plain, 1 nodes,
// 2 client): for a profile of one statement.
void BM_one_statement(benchmark::State& state)
{
    ring_client client;
    if (!client.error().empty()) return state.SkipWithError(client.error().c_str());
    if (!client.fill("t", total_rows, rows_per_push)) return state.SkipWithError(client.error().c_str());
    const std::string statement = statements[state.range(0)];
    if (client.run(statement) < 0) return state.SkipWithError(client.error().c_str());
    for (auto _ : state) {
        const double seconds = client.run(statement);
        if (seconds < 0) return state.SkipWithError(client.error().c_str());
        state.SetIterationTime(seconds);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(total_rows));
}

BENCHMARK(BM_one_statement)->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

} // namespace bench_group_by_nodes
