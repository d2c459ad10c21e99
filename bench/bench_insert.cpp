// INSERT end to end through zdr_query against three node doubles (in a child
// process, support/forked_ring.hpp):
//
//   BM_insert_select  INSERT INTO <new table> SELECT $timestamp, p, n, k FROM
//                     src over 1,000,000 rows, beside the batch push of the
//                     same rows into another new table (transactional, the
//                     mode INSERT writes in), alternately in each iteration:
//                     "insert rows/s", "push rows/s" and "insert/push" (the
//                     goal: at least 0.5)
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

#include "bench/support/forked_ring.hpp"
#include "tests/support/node/node_server.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/query/ast/parsed_statement.hpp"
#include "zdr/query/grammar/parse_query.hpp"
#include "zdr/zdr_api.h"

namespace bench_insert {

namespace {

namespace node = zdr::test::node;

constexpr const char* keys[] = {"alpha", "beta", "gamma", "delta", "epsilon"};

bool succeeded(zdr_error_t code) { return (static_cast<std::uint32_t>(code) & 0x0f000000u) == 0; }

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The rows of the source table: one every 10 ms from 2024-03-01.
struct source_rows {
    explicit source_rows(std::size_t count) : ts(count), p(count), n(count), k(count)
    {
        for (std::size_t i = 0; i < count; ++i) {
            const auto row = static_cast<std::int64_t>(i);
            ts[i] = {1709251200 + row / 100, (row % 100) * 10'000'000};
            p[i] = 100.0 + static_cast<double>(row % 1000) / 100.0;
            n[i] = row;
            const char* s = keys[i % 5];
            k[i] = {s, std::strlen(s)};
        }
    }
    std::vector<zdr_timespec_t> ts;
    std::vector<double> p;
    std::vector<std::int64_t> n;
    std::vector<zdr_string_t> k;
};

class insert_client {
public:
    insert_client() : ring_{ring_options()}
    {
        if (ring_.uri().empty()) {
            error_ = "the node doubles did not start";
            return;
        }
        if (zdr_open(&h_, 0) != zdr_e_ok) {
            error_ = "zdr_open";
            return;
        }
        (void)zdr_option_set_timeout(h_, 600000);
        if (zdr_connect(h_, ring_.uri().c_str()) != zdr_e_ok) error_ = h_->last_error().second;
    }
    insert_client(const insert_client&) = delete;
    insert_client& operator=(const insert_client&) = delete;
    ~insert_client()
    {
        if (h_ != nullptr) (void)zdr_close(h_);
    }

    [[nodiscard]] const std::string& error() const noexcept { return error_; }

    bool run(const std::string& statement)
    {
        zdr_query_result_t* r = nullptr;
        const zdr_error_t code = zdr_query(h_, statement.c_str(), &r);
        if (r != nullptr) (void)zdr_release(h_, r);
        if (succeeded(code)) return true;
        error_ = fmt::format("{:.80}: {:#x} {}", statement, static_cast<std::uint32_t>(code), h_->last_error().second);
        return false;
    }

    bool create(const std::string& name)
    {
        return run(fmt::format(
            "CREATE TABLE {} ($timestamp TIMESTAMP, p DOUBLE, n INT64, k SYMBOL(keys)) SHARD_SIZE = 5min", name));
    }

    // All rows in one push of the given mode.
    bool push(const std::string& name, const source_rows& rows, zdr_exp_batch_push_mode_t mode)
    {
        const zdr_exp_batch_push_column_t columns[] = {{"p", zdr_column_type_double, rows.p.data()},
                                                       {"n", zdr_column_type_int64, rows.n.data()},
                                                       {"k", zdr_column_type_string, rows.k.data()}};
        zdr_exp_batch_push_table_t table{};
        table.name = name.c_str();
        table.data = {rows.ts.size(), 3, rows.ts.data(), columns};
        const zdr_error_t code = zdr_exp_batch_push_with_options(h_, mode, &table, nullptr, 1);
        if (succeeded(code)) return true;
        error_ = fmt::format("push: {:#x} {}", static_cast<std::uint32_t>(code), h_->last_error().second);
        return false;
    }

private:
    static node::node_options ring_options()
    {
        node::node_options o;
        o.count = 3;
        return o;
    }

    zdr::bench::forked_ring ring_;
    zdr_handle_t h_ = nullptr;
    std::string error_;
};

void BM_insert_select(benchmark::State& state)
{
    const auto count = static_cast<std::size_t>(state.range(0));
    insert_client client;
    if (!client.error().empty()) return state.SkipWithError(client.error().c_str());
    const source_rows rows{count};
    if (!client.create("src") || !client.push("src", rows, zdr_exp_batch_push_fast))
        return state.SkipWithError(client.error().c_str());

    double insert_seconds = 0, push_seconds = 0;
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
        // The tables go: the node doubles keep every row in memory.
        if (!client.run(fmt::format("DROP TABLE {}, {}", inserted, pushed)))
            return state.SkipWithError(client.error().c_str());
    }
    const double total = static_cast<double>(count) * round;
    state.counters["insert rows/s"] = insert_seconds > 0 ? total / insert_seconds : 0.0;
    state.counters["push rows/s"] = push_seconds > 0 ? total / push_seconds : 0.0;
    state.counters["insert/push"] = insert_seconds > 0 ? push_seconds / insert_seconds : 0.0;
}

std::string values_statement(std::size_t count)
{
    std::string text = "INSERT INTO vals ($timestamp, p, n, k) VALUES ";
    text.reserve(count * 64);
    for (std::size_t i = 0; i < count; ++i) {
        if (i != 0) text += ", ";
        fmt::format_to(std::back_inserter(text), "(2024-03-01T00:{:02}:{:02}.{:03}, {}.25, {}, '{}')", i / 60000 % 60,
                       i / 1000 % 60, i % 1000, i % 997, i, keys[i % 5]);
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
