// INSERT end to end through zdr_query against three node doubles (in a child
// process, support/forked_ring.hpp):
//
//   BM_insert_select  INSERT INTO <new table> SELECT $timestamp, p, n, k FROM
//                     src over 1,000,000 rows, beside the batch push of the
//                     same rows into another new table (transactional, the
//                     mode INSERT writes in), alternately in each iteration:
//                     "insert rows/s", "push rows/s" and "insert/push" (the
//                     goal: at least 0.5); "select rows/s" is the SELECT of
//                     the same rows alone, timed apart
//   BM_insert_values  INSERT ... VALUES of 10,000 rows in one statement: "parse
//                     ns/row" (the grammar alone) and "statement ns/row"
//                     (parse, analysis, checks and the push), "send ns/row"
//                     their difference
#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/support/ring_client.hpp"
#include "zdr/query/ast/parsed_statement.hpp"
#include "zdr/query/grammar/parse_query.hpp"
#include "zdr/zdr_api.h"

namespace bench_insert {

namespace {

namespace node = zdr::test::node;

using zdr::bench::trade_rows;
using zdr::bench::trade_symbols;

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

std::string values_statement(std::size_t count)
{
    std::string text = "INSERT INTO vals ($timestamp, p, n, k) VALUES ";
    text.reserve(count * 64);
    for (std::size_t i = 0; i < count; ++i) {
        if (i != 0) text += ", ";
        fmt::format_to(std::back_inserter(text), "(2024-03-01T00:{:02}:{:02}.{:03}, {}.25, {}, '{}')", i / 60000 % 60,
                       i / 1000 % 60, i % 1000, i % 997, i, trade_symbols[i % 5]);
    }
    return text;
}

void BM_insert_values(benchmark::State& state)
{
    const auto count = static_cast<std::size_t>(state.range(0));
    insert_client client;
    if (!client.error().empty()) return state.SkipWithError(client.error().c_str());
    if (!client.create("vals")) return state.SkipWithError(client.error().c_str());
    const std::string text = values_statement(count);

    double parse_seconds = 0, statement_seconds = 0;
    std::size_t rounds = 0;
    for (auto _ : state) {
        {
            zdr::query::ast::parsed_statement parsed;
            std::string message;
            const auto t0 = std::chrono::steady_clock::now();
            const auto ec = zdr::query::grammar::parse_query(text.data(), text.data() + text.size(), parsed, message);
            parse_seconds += seconds_since(t0);
            if (ec.failed()) return state.SkipWithError(message.c_str());
        }
        const auto t0 = std::chrono::steady_clock::now();
        if (!client.run(text)) return state.SkipWithError(client.error().c_str());
        const double s = seconds_since(t0);
        statement_seconds += s;
        state.SetIterationTime(s);
        ++rounds;
    }
    const double rows = static_cast<double>(count) * static_cast<double>(std::max<std::size_t>(rounds, 1));
    state.counters["parse ns/row"] = parse_seconds * 1e9 / rows;
    state.counters["statement ns/row"] = statement_seconds * 1e9 / rows;
    state.counters["send ns/row"] = (statement_seconds - parse_seconds) * 1e9 / rows;
}

} // namespace

BENCHMARK(BM_insert_select)->Arg(1'000'000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_insert_values)->Arg(10'000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace bench_insert
