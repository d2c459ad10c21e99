// GROUP BY end to end through zdr_query against three node doubles on
// loopback (clear channel), over 1,000,000 stored rows of (timestamp,
// double p, int64 n, symbol k): one row every 10 ms from 2024-03-01, five-
// minute shards spread over the three nodes.
//
// Every iteration runs, one after the other in the same minutes:
//   plain    SELECT $timestamp, p FROM t             (the rows read back)
//   nodes    SELECT count(p), sum(p), min(p), max(p), avg(p) FROM t
//            GROUP BY 1min                           (the nodes aggregate,
//                                                    the client merges)
//   client   SELECT count(p), sum(p * 2), min(p), max(p), avg(p) FROM t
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

#include "bench/support/forked_ring.hpp"
#include "tests/support/node/node_server.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/zdr_api.h"

namespace bench_group_by_nodes {

namespace {

constexpr std::size_t total_rows = 1'000'000;
constexpr std::size_t rows_per_push = 100'000;
constexpr const char* symbols[] = {"alpha", "beta", "gamma", "delta", "epsilon"};

[[nodiscard]] bool failed(zdr_error_t code) { return (static_cast<std::uint32_t>(code) & 0x0f000000u) != 0; }

class ring_client {
public:
    ring_client() : ring_{options()}
    {
        if (ring_.uri().empty()) {
            error_ = "the node doubles did not start";
            return;
        }
        if (zdr_open(&h_, 0) != zdr_e_ok) {
            error_ = "zdr_open";
            return;
        }
        (void)zdr_option_set_timeout(h_, 300000);
        if (zdr_connect(h_, ring_.uri().c_str()) != zdr_e_ok) error_ = h_->last_error().second;
    }
    ring_client(const ring_client&) = delete;
    ring_client& operator=(const ring_client&) = delete;
    ~ring_client()
    {
        if (h_ != nullptr) (void)zdr_close(h_);
    }

    [[nodiscard]] const std::string& error() const noexcept { return error_; }

    // Wall seconds of the statement; negative on failure (error() says why).
    double run(const std::string& statement)
    {
        zdr_query_result_t* r = nullptr;
        const auto t0 = std::chrono::steady_clock::now();
        const zdr_error_t code = zdr_query(h_, statement.c_str(), &r);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (r != nullptr) (void)zdr_release(h_, r);
        if (!failed(code)) return seconds;
        error_ = fmt::format("{}: {:#x} {}", statement, static_cast<std::uint32_t>(code), h_->last_error().second);
        return -1;
    }

    bool fill()
    {
        if (run("CREATE TABLE t ($timestamp TIMESTAMP, p DOUBLE, n INT64, k SYMBOL(keys)) SHARD_SIZE = 5min") < 0)
            return false;
        for (std::size_t first = 0; first < total_rows; first += rows_per_push) {
            const std::size_t count = std::min(rows_per_push, total_rows - first);
            std::vector<zdr_timespec_t> ts(count);
            std::vector<double> p(count);
            std::vector<std::int64_t> n(count);
            std::vector<zdr_string_t> k(count);
            for (std::size_t i = 0; i < count; ++i) {
                const auto row = static_cast<std::int64_t>(first + i);
                ts[i] = {1709251200 + row / 100, (row % 100) * 10'000'000};
                p[i] = 100.0 + static_cast<double>(row % 1000) / 100.0;
                n[i] = row;
                const char* s = symbols[row % 5];
                k[i] = {s, std::strlen(s)};
            }
            const zdr_exp_batch_push_column_t columns[] = {{"p", zdr_column_type_double, p.data()},
                                                           {"n", zdr_column_type_int64, n.data()},
                                                           {"k", zdr_column_type_string, k.data()}};
            zdr_exp_batch_push_table_t table{};
            table.name = "t";
            table.data = {count, 3, ts.data(), columns};
            const zdr_error_t code = zdr_exp_batch_push_with_options(h_, zdr_exp_batch_push_fast, &table, nullptr, 1);
            if (failed(code)) {
                error_ = fmt::format("push: {:#x} {}", static_cast<std::uint32_t>(code), h_->last_error().second);
                return false;
            }
        }
        return true;
    }

private:
    static zdr::test::node::node_options options()
    {
        zdr::test::node::node_options o;
        o.count = 3;
        return o;
    }

    zdr::bench::forked_ring ring_;
    zdr_handle_t h_ = nullptr;
    std::string error_;
};

void BM_group_by_end_to_end(benchmark::State& state)
{
    ring_client client;
    if (!client.error().empty()) return state.SkipWithError(client.error().c_str());
    if (!client.fill()) return state.SkipWithError(client.error().c_str());
    const std::string statements[] = {
        "SELECT $timestamp, p FROM t",
        "SELECT count(p), sum(p), min(p), max(p), avg(p) FROM t GROUP BY 1min",
        "SELECT count(p), sum(p * 2), min(p), max(p), avg(p) FROM t GROUP BY 1min",
    };
    // The node doubles lay a table's rows out at its first read: one read
    // of each statement before the timed ones.
    for (const std::string& s : statements)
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

} // namespace

} // namespace bench_group_by_nodes
