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
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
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

// GROUP BY a key column of many distinct values, the nodes aggregating and
// the client merging their groups, end to end:
//   SELECT k, count(price), sum(size), min(price), max(price), avg(price)
//   FROM keyed GROUP BY k
// over keyed ($timestamp, k INT64, price DOUBLE, size DOUBLE), ten-minute
// shards over the three nodes, one row every 10 ms from 2024-03-01 (17 shards
// for 1,000,000 rows, so that every node has some): row i
// has k = (i * 7919) % keys (every key as often as the others), price = 100
// + (i % 10000) / 100 and size = (i % 1000) / 100. The arguments are the
// rows and the distinct keys: the same statement and data shape as the
// DuckDB reference group_by_int_1m_keys (its k is one of 1,000,000 values
// of a hash; count(*) there, count(price) of a column without nulls here).
// Reports wall seconds per statement ("s"), the client's CPU seconds (this
// process) and the nodes' (the child process) per statement, and the
// result's groups.
class keyed_client : public zdr::bench::ring_client {
public:
    bool fill(std::size_t rows, std::size_t keys)
    {
        if (run("CREATE TABLE keyed ($timestamp TIMESTAMP, k INT64, price DOUBLE, size DOUBLE) SHARD_SIZE = 10min") < 0)
            return false;
        constexpr std::size_t per_push = 500'000;
        std::vector<zdr_timespec_t> ts;
        std::vector<std::int64_t> k;
        std::vector<double> price, size;
        for (std::size_t first = 0; first < rows; first += per_push) {
            const std::size_t n = std::min(per_push, rows - first);
            ts.resize(n);
            k.resize(n);
            price.resize(n);
            size.resize(n);
            for (std::size_t j = 0; j < n; ++j) {
                const std::size_t i = first + j;
                ts[j] = {1709251200 + static_cast<std::int64_t>(i / 100),
                         static_cast<std::int64_t>(i % 100) * 10'000'000};
                k[j] = static_cast<std::int64_t>((i * 7919) % keys);
                price[j] = 100.0 + static_cast<double>(i % 10000) / 100.0;
                size[j] = static_cast<double>(i % 1000) / 100.0;
            }
            const zdr_exp_batch_push_column_t columns[] = {{"k", zdr_column_type_int64, k.data()},
                                                           {"price", zdr_column_type_double, price.data()},
                                                           {"size", zdr_column_type_double, size.data()}};
            zdr_exp_batch_push_table_t table{};
            table.name = "keyed";
            table.data = {n, 3, ts.data(), columns};
            const zdr_error_t code = zdr_exp_batch_push_with_options(h_, zdr_exp_batch_push_fast, &table, nullptr, 1);
            if (zdr::bench::api_failed(code)) return fail("push", code);
        }
        return true;
    }
};

// CPU seconds (user and system) of this process and of process `pid`.
double own_cpu_seconds()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
    };
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

double process_cpu_seconds(pid_t pid)
{
    std::ifstream in{fmt::format("/proc/{}/stat", pid)};
    std::string text{std::istreambuf_iterator<char>{in}, std::istreambuf_iterator<char>{}};
    // Fields after the command's closing parenthesis: state is field 3,
    // utime 14 and stime 15.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields{text.substr(close + 2)};
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14) ticks += std::stod(field);
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

void BM_group_by_many_keys(benchmark::State& state)
{
    const auto rows = static_cast<std::size_t>(state.range(0));
    const auto keys = static_cast<std::size_t>(state.range(1));
    keyed_client client;
    if (!client.error().empty()) return state.SkipWithError(client.error().c_str());
    if (!client.fill(rows, keys)) return state.SkipWithError(client.error().c_str());
    const std::string statement =
        "SELECT k, count(price), sum(size), min(price), max(price), avg(price) FROM keyed GROUP BY k";
    // The node doubles lay a table's rows out at its first read.
    if (client.run(statement) < 0) return state.SkipWithError(client.error().c_str());
    if (client.last_rows() != keys) return state.SkipWithError(fmt::format("{} groups", client.last_rows()).c_str());
    double wall = 0, own = 0, nodes = 0;
    for (auto _ : state) {
        const double own_before = own_cpu_seconds(), nodes_before = process_cpu_seconds(client.ring_pid());
        const double seconds = client.run(statement);
        if (seconds < 0) return state.SkipWithError(client.error().c_str());
        own += own_cpu_seconds() - own_before;
        nodes += process_cpu_seconds(client.ring_pid()) - nodes_before;
        wall += seconds;
        state.SetIterationTime(seconds);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["s"] = wall / n;
    state.counters["client cpu s"] = own / n;
    state.counters["nodes cpu s"] = nodes / n;
    state.counters["groups"] = static_cast<double>(client.last_rows());
    state.counters["rows/s"] = static_cast<double>(rows) / (wall / n);
}

// Every row its own key (10,000 to 10,000,000), then 10,000,000 rows in
// 1,000,000 keys.
BENCHMARK(BM_group_by_many_keys)
    ->Args({10'000, 10'000})
    ->Args({100'000, 100'000})
    ->Args({1'000'000, 1'000'000})
    ->Args({10'000'000, 1'000'000})
    ->Args({10'000'000, 10'000'000})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

} // namespace

} // namespace bench_group_by_nodes
