// INSERT end to end through zdr_query against three node doubles (in a child
// process, support/forked_ring.hpp):
//
//   BM_insert_select  INSERT INTO <new table> SELECT $timestamp, p, n, k FROM
//                     src over 1,000,000 rows, beside the batch push of the
//                     same rows into a new table (transactional, the mode
//                     INSERT writes in), alternately first in each
//                     iteration: "insert rows/s", "push rows/s" and
//                     "insert/push" (the goal: at least 0.5), "min round
//                     insert/push" the lowest of one iteration's; "select
//                     rows/s" is the SELECT of the same rows alone, timed
//                     apart; one untimed INSERT and push come first. Each
//                     iteration prints its times, its ratio and how the
//                     target's shards spread over the nodes to stderr.
//
// Both sides of an iteration write into a table of the same name, created
// afresh for each and dropped after it: a table's shards spread over the
// nodes by the hash of its name (by_insert_2 and by_push_2 put 6/13/15 and
// 12/8/14 of their 34 shards on the three nodes), so that with a name per
// side an iteration compares two spreads beside the two ways of writing.
// With ZDR_BENCH_INSERT_TARGETS=apart each side writes into a name of its
// own (by_insert_N, by_push_N), as this benchmark first did, for comparison.
//
// INSERT ... VALUES of many rows in one statement is bench_insert_values.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/support/ring_client.hpp"
#include "zdr/client/metadata/entry_names.hpp"
#include "zdr/client/requests/named_id.hpp"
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

    // The shards of rows [0, count) per node (by the nodes' order on the
    // ring), as "a/b/c": the trade rows' five-minute shards from 2024-03-01.
    std::string shard_spread(const std::string& table, std::size_t count)
    {
        constexpr std::int64_t first_ms = 1709251200000, shard_ms = 300000;
        const std::int64_t last_ms = first_ms + static_cast<std::int64_t>(count - 1) * 10;
        std::map<zdr::id, int> per_node;
        for (std::int64_t start = first_ms; start <= last_ms; start += shard_ms) {
            zdr::chord::node_info node;
            const auto key = zdr::make_entry_id(zdr::client::shard_bucket_text(table, start, shard_ms, 0));
            if (h_->select_node_for_key(key.id, 0, false, node).failed()) return "?";
            ++per_node[node.id];
        }
        std::string out;
        for (const auto& [id, shards] : per_node) out += fmt::format("{}{}", out.empty() ? "" : "/", shards);
        return out;
    }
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

    const char* targets = std::getenv("ZDR_BENCH_INSERT_TARGETS");
    const bool apart = targets != nullptr && std::strcmp(targets, "apart") == 0;
    double insert_seconds = 0, push_seconds = 0, select_seconds = 0, lowest = 0;
    int round = 0;
    for (auto _ : state) {
        const std::string same = fmt::format("target_{}", round);
        const std::string inserted = apart ? fmt::format("by_insert_{}", round) : same;
        const std::string pushed = apart ? fmt::format("by_push_{}", round) : same;
        ++round;
        // Alternately first, so that neither side always meets a warmer node.
        double this_insert = 0, this_push = 0;
        for (int side = 0; side < 2; ++side) {
            const bool insert = (side == 0) == (round % 2 == 1);
            const std::string& target = insert ? inserted : pushed;
            if (!client.create(target)) return state.SkipWithError(client.error().c_str());
            const auto t0 = std::chrono::steady_clock::now();
            if (insert) {
                if (!client.run(fmt::format("INSERT INTO {} SELECT $timestamp, p, n, k FROM src", target)))
                    return state.SkipWithError(client.error().c_str());
                this_insert = seconds_since(t0);
            } else {
                if (!client.push(target, rows, zdr_exp_batch_push_transactional))
                    return state.SkipWithError(client.error().c_str());
                this_push = seconds_since(t0);
            }
            // The table goes: the node doubles keep every row in memory.
            if (!client.run(fmt::format("DROP TABLE {}", target))) return state.SkipWithError(client.error().c_str());
        }
        insert_seconds += this_insert;
        push_seconds += this_push;
        const double ratio = this_insert > 0 ? this_push / this_insert : 0.0;
        lowest = round == 1 ? ratio : std::min(lowest, ratio);
        std::fprintf(stderr,
                     "round %d (%s first): insert %.1f ms into %s (shards %s), push %.1f ms into %s (shards %s), "
                     "insert/push %.3f\n",
                     round, round % 2 == 1 ? "insert" : "push", this_insert * 1e3, inserted.c_str(),
                     client.shard_spread(inserted, count).c_str(), this_push * 1e3, pushed.c_str(),
                     client.shard_spread(pushed, count).c_str(), ratio);
        state.SetIterationTime(this_insert);
        // The SELECT alone, which the INSERT runs before its push.
        const auto t0 = std::chrono::steady_clock::now();
        if (!client.run("SELECT $timestamp, p, n, k FROM src")) return state.SkipWithError(client.error().c_str());
        select_seconds += seconds_since(t0);
    }
    const double total = static_cast<double>(count) * round;
    state.counters["insert rows/s"] = insert_seconds > 0 ? total / insert_seconds : 0.0;
    state.counters["push rows/s"] = push_seconds > 0 ? total / push_seconds : 0.0;
    state.counters["insert/push"] = insert_seconds > 0 ? push_seconds / insert_seconds : 0.0;
    state.counters["min round insert/push"] = lowest;
    state.counters["select rows/s"] = select_seconds > 0 ? total / select_seconds : 0.0;
}

} // namespace

BENCHMARK(BM_insert_select)->Arg(1'000'000)->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace bench_insert
