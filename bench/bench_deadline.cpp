// The call's deadline in the client's own work: what its checks cost, and
// what it bounds.
//
// deadline_checks: the client GROUP BY over 10,000,000 rows already in
// result columns (the rows of bench_group_by: times over one day, a symbol
// of 100 values, an int64 key of 1,000,000 values), grouped, folded (count,
// sum, min, max and avg) and finished, each iteration twice in the same
// minutes: first outside any call (the loops' checks see no deadline and
// never read the clock), then under an open call deadline an hour away
// (every check counts its rows and reads the clock once per stride).
// x_baseline is the second's time over the first's: the cost of the checks'
// readings; a build without the checks compares with the first (run both
// builds in the same minutes).
//
// deadline_bound: statements against three node doubles in a child process,
// with a time-out of 2 s on the measuring handle, in two rounds:
//   a table of 10,000,000 rows, each with a value n of its own (one row every
//   10 ms from 2024-03-01, five-minute shards), and its GROUP BY n of
//   10,000,000 groups on the nodes and on the client, with ORDER BY and
//   HAVING, the plain read, ORDER BY, a window, PIVOT and an ASOF JOIN over
//   its rows;
//   the same statement kinds and a push, a tag and a connect against the
//   ring once its process is stopped (SIGSTOP: the ring froze).
// After each statement of the first round the nodes are let finish what the
// client gave up on (their CPU time stops rising) before the next one.
// Each prints one line: the statement, its code, its wall seconds and the
// client's CPU seconds (the nodes' CPU seconds for the first round). Every
// one must return within 3 s (1.5 times the time-out); the counter "worst s"
// is the longest, "over" the count of those past 3 s.
//
// deadline_many_states: a GROUP BY of 1,000,000 groups whose states are maps,
// under time-outs of 2 s and 1 s (below).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/support/anchor_rows.hpp"
#include "bench/support/five_aggregations.hpp"
#include "bench/support/ring_client.hpp"
#include "bench/support/same_run_baseline.hpp"
#include "zdr/network/call_deadline.hpp"
#include "zdr/query_results/grouping/group_by.hpp"

namespace bench_deadline {

namespace {

using namespace zdr::query;
namespace g = zdr::query::grouping;
using zdr::aggregation_type;

// ---------------------------------------------------------------- the checks' cost

constexpr std::int64_t kernel_rows = 10'000'000;

const zdr::bench::anchor_trades& trades()
{
    static const zdr::bench::anchor_trades t = zdr::bench::make_anchor_trades(kernel_rows, {.size = true, .key = true});
    return t;
}

// One GROUP BY as the client's stage runs it: groups, five folds, finished
// columns; the output's size.
std::size_t group_by(const std::vector<const timestamped_column*>& keys, const g::time_grouping& time)
{
    const auto& t = trades();
    const auto& times = std::get<double_values>(t.price->values).timestamps;
    const g::row_groups groups = g::group_rows(time, {times.begin(), times.size()}, keys);
    const std::vector<zdr::timespec> out_times = g::bucket_times(groups, time);
    zdr::bench::five_aggregations a = zdr::bench::five_aggregations_of(*t.price, *t.size);
    for (auto& c : a.columns) c.size_for(groups);
    g::update_together(a.stores, a.values, groups.rows());
    const std::vector<std::uint64_t> positions = g::group_positions_by_key(groups, keys);
    benchmark::DoNotOptimize(positions.data());
    std::size_t cells = 0;
    for (auto& c : a.columns) cells += g::result_column(c, groups.size(), out_times)->size();
    return cells;
}

void deadline_checks(benchmark::State& state, int how)
{
    const auto& t = trades();
    std::vector<const timestamped_column*> keys;
    g::time_grouping time{};
    if (how == 0) keys.push_back(t.key.get());
    if (how == 1) keys.push_back(t.symbol.get());
    if (how == 2) time = {{0, 0, 0, {60, 0}}, 0};
    zdr::bench::run_against_baseline(
        state, [&] { benchmark::DoNotOptimize(group_by(keys, time)); },
        [&] {
            const zdr::network::call_deadline deadline{zdr::network::steady_wait_clock(), std::chrono::hours{1}};
            benchmark::DoNotOptimize(group_by(keys, time));
        });
    state.SetItemsProcessed(state.iterations() * kernel_rows);
}

BENCHMARK_CAPTURE(deadline_checks, int_1m_keys, 0)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(deadline_checks, symbol, 1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(deadline_checks, minute, 2)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- the bound

constexpr std::size_t stored_rows = 10'000'000;
constexpr std::size_t rows_per_push = 500'000;
constexpr int timeout_ms = 2000;
constexpr double bound_s = 3.0;

double cpu_seconds_of_self()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// utime + stime of a process, from /proc (clock ticks).
double cpu_seconds_of(pid_t pid)
{
    std::ifstream in{fmt::format("/proc/{}/stat", pid)};
    std::string line;
    std::getline(in, line);
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields{line.substr(close + 2)};
    std::string field;
    double ticks = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14 || i == 15) ticks += std::stod(field);
        if (i == 15) break;
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The ring's client with a second handle, of the measured time-out.
class bounded_client : public zdr::bench::ring_client {
public:
    explicit bounded_client(int bounded_ms = timeout_ms) : ring_client{300000}
    {
        if (!error_.empty()) return;
        if (zdr_open(&bounded_, 0) != zdr_e_ok || zdr_option_set_timeout(bounded_, bounded_ms) != zdr_e_ok ||
            zdr_connect(bounded_, ring_.uri().c_str()) != zdr_e_ok)
            error_ = "the handle of the measured time-out did not connect";
    }
    ~bounded_client()
    {
        if (bounded_ != nullptr) (void)zdr_close(bounded_);
    }

    struct line {
        std::string what;
        zdr_error_t code = zdr_e_ok;
        double wall = 0;
        double client_cpu = 0;
        double nodes_cpu = 0;
    };

    // Runs `call` on the measuring handle and records it.
    template <typename Call>
    void measure(std::string what, Call&& call)
    {
        line l;
        l.what = std::move(what);
        const double cpu0 = cpu_seconds_of_self();
        const double nodes0 = cpu_seconds_of(ring_.pid());
        const auto t0 = std::chrono::steady_clock::now();
        l.code = call(bounded_);
        l.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        l.client_cpu = cpu_seconds_of_self() - cpu0;
        l.nodes_cpu = cpu_seconds_of(ring_.pid()) - nodes0;
        // At once, so that a round cut short still shows what it measured.
        std::fprintf(stderr, "%s: %s: 0x%08x in %.2f s\n", round.c_str(), l.what.c_str(), static_cast<unsigned>(l.code),
                     l.wall);
        lines.push_back(std::move(l));
    }
    // Waits (at most two minutes) until the nodes' CPU time stops rising:
    // the work of a statement the client gave up on still runs in the node
    // doubles, and abandoned statements over 10,000,000 rows must not pile
    // up in their memory.
    void settle()
    {
        double before = cpu_seconds_of(ring_.pid());
        for (int i = 0; i < 600; ++i) {
            ::usleep(200'000);
            const double now = cpu_seconds_of(ring_.pid());
            if (now - before < 0.02) return;
            before = now;
        }
    }
    void statement(const std::string& text)
    {
        measure(text, [&](zdr_handle_t h) {
            zdr_query_result_t* r = nullptr;
            const zdr_error_t code = zdr_query(h, text.c_str(), &r);
            if (r != nullptr) (void)zdr_release(h, r);
            return code;
        });
    }
    bool freeze() { return ring_.stop(); }
    bool thaw() { return ring_.resume(); }
    [[nodiscard]] const std::string& uri() const noexcept { return ring_.uri(); }
    // The measuring handle's time-out again, then push `rows` rows of the
    // stored shape into `name`.
    zdr_error_t push_bounded(const std::string& name, std::size_t rows)
    {
        const zdr::bench::trade_rows r{0, rows};
        const zdr_exp_batch_push_column_t columns[] = {{"p", zdr_column_type_double, r.p.data()},
                                                       {"n", zdr_column_type_int64, r.n.data()},
                                                       {"k", zdr_column_type_string, r.k.data()}};
        zdr_exp_batch_push_table_t table{};
        table.name = name.c_str();
        table.data = {r.ts.size(), 3, r.ts.data(), columns};
        return zdr_exp_batch_push_with_options(bounded_, zdr_exp_batch_push_transactional, &table, nullptr, 1);
    }

    std::vector<line> lines;
    std::string round;

private:
    zdr_handle_t bounded_ = nullptr;
};

// The statement kinds of both rounds over table `t` (and `u` for the join).
const char* const grouped_statements[] = {
    "SELECT n, count(p) FROM t GROUP BY n",
    "SELECT n, sum(p * 2) FROM t GROUP BY n",
    "SELECT n, count(p) FROM t GROUP BY n ORDER BY n DESC",
    "SELECT n, count(p) FROM t GROUP BY n HAVING count(p) > 0",
    "SELECT $timestamp, p FROM t",
    "SELECT $timestamp, n FROM t ORDER BY n DESC",
    "SELECT $timestamp, lag(p) OVER (PARTITION BY k) FROM t",
    "SELECT $timestamp, p, k FROM t PIVOT ON k",
    "SELECT $timestamp, p, w FROM t LEFT ASOF JOIN u",
};

void deadline_bound(benchmark::State& state)
{
    bounded_client client;
    if (!client.error().empty()) return state.SkipWithError(client.error().c_str());
    if (!client.fill("t", stored_rows, rows_per_push)) return state.SkipWithError(client.error().c_str());
    if (client.run("CREATE TABLE u ($timestamp TIMESTAMP, w INT64) SHARD_SIZE = 1h") < 0 ||
        client.run("INSERT INTO u ($timestamp, w) VALUES (2024-03-01T00:00:00, 1), (2024-03-01T12:00:00, 2)") < 0)
        return state.SkipWithError(client.error().c_str());
    // The node doubles lay a table's rows out at its first read.
    if (client.run("SELECT count(p) FROM t") < 0) return state.SkipWithError(client.error().c_str());
    for (auto _ : state) {
        client.lines.clear();
        client.round = "10,000,000 groups";
        for (const char* s : grouped_statements) {
            client.statement(s);
            client.settle();
        }
        const std::size_t grouped = client.lines.size();
        if (!client.freeze()) return state.SkipWithError("the ring's process did not stop");
        client.round = "frozen";
        client.statement("CREATE TABLE frozen_t ($timestamp TIMESTAMP, v DOUBLE)");
        client.statement("INSERT INTO u ($timestamp, w) VALUES (2024-03-02T00:00:00, 3)");
        for (const char* s : grouped_statements) client.statement(s);
        client.statement("DELETE FROM u WHERE w = 3");
        client.statement("SHOW TABLES");
        client.statement("DROP TABLE u");
        client.measure("batch push of 1,000 rows into t", [&](zdr_handle_t) { return client.push_bounded("t", 1000); });
        client.measure("zdr_attach_tag(t, frozen)", [](zdr_handle_t h) { return zdr_attach_tag(h, "t", "frozen"); });
        client.measure("zdr_connect of a fresh handle", [&](zdr_handle_t) {
            zdr_handle_t fresh = nullptr;
            (void)zdr_open(&fresh, 0);
            (void)zdr_option_set_timeout(fresh, timeout_ms);
            const zdr_error_t code = zdr_connect(fresh, client.uri().c_str());
            (void)zdr_close(fresh);
            return code;
        });
        client.thaw();
        double worst = 0;
        int over = 0;
        std::printf("| round | statement | code | wall s | client CPU s | nodes CPU s |\n|---|---|---|---|---|---|\n");
        for (std::size_t i = 0; i < client.lines.size(); ++i) {
            const auto& l = client.lines[i];
            worst = std::max(worst, l.wall);
            over += l.wall > bound_s ? 1 : 0;
            std::printf("| %s | `%s` | 0x%08x | %.2f | %.2f | %.2f |\n", i < grouped ? "10,000,000 groups" : "frozen",
                        l.what.c_str(), static_cast<unsigned>(l.code), l.wall, l.client_cpu, l.nodes_cpu);
        }
        std::fflush(stdout);
        state.counters["worst s"] = worst;
        state.counters["over"] = over;
        state.SetIterationTime(worst);
    }
}

BENCHMARK(deadline_bound)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

// deadline_many_states: a GROUP BY of 1,000,000 groups whose states are
// maps (median: a value-count map a group), on a table of 1,000,000 rows of
// the stored shape (n = the row: one group a row). First with a time-out of
// 300 s, for the statement's own time; then five times under the time-out
// of the argument (ms), each printed with its code and wall time: a call
// past its deadline answers 0xd200000a, and the states it leaves behind
// must not hold it much past the time-out. "worst s" is the longest of the
// five, "late" the count of those that answered rows past the time-out.
constexpr std::size_t state_groups = 1'000'000;

void deadline_many_states(benchmark::State& state)
{
    const auto bounded_ms = static_cast<int>(state.range(0));
    bounded_client client{bounded_ms};
    if (!client.error().empty()) return state.SkipWithError(client.error().c_str());
    if (!client.fill("g", state_groups, rows_per_push)) return state.SkipWithError(client.error().c_str());
    if (client.run("SELECT count(p) FROM g") < 0) return state.SkipWithError(client.error().c_str());
    const char* const statement = "SELECT n, median(p) FROM g GROUP BY n";
    for (auto _ : state) {
        const double whole = client.run(statement);
        std::fprintf(stderr, "300 s time-out: %s in %.2f s\n", statement, whole);
        client.settle();
        client.lines.clear();
        client.round = fmt::format("1,000,000 map states, {} ms time-out", bounded_ms);
        for (int i = 0; i < 5; ++i) {
            client.statement(statement);
            client.settle();
        }
        double worst = 0;
        int late = 0;
        for (const auto& l : client.lines) {
            worst = std::max(worst, l.wall);
            late += l.code == zdr_e_ok && l.wall * 1000 > bounded_ms ? 1 : 0;
        }
        state.counters["whole s"] = whole;
        state.counters["worst s"] = worst;
        state.counters["late"] = late;
        state.SetIterationTime(worst);
    }
}

BENCHMARK(deadline_many_states)->Arg(2000)->Arg(1000)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

} // namespace bench_deadline
