// SELECT end to end through zdr_query against three node doubles on
// loopback: 1,000,000 rows of (timestamp, double, int64, symbol) read back
// in one statement, with the channel clear and sealed.
//
// The nodes run in a child process (forked before the handle exists), so
// that this process's memory is the client's alone. Counters:
//   rows/s        result rows per second of wall time, parse to result table
//   peak MiB      the rise of resident memory during the SELECT (peak
//                 resident size, reset before it through /proc/self/clear_refs,
//                 less the resident size before it)
//   result MiB    the size of the result the caller reads: the cells, the row
//                 pointers and the text of the symbols
//   peak/result   the two above divided (goal: at most 2)
//   caller ms     CPU time of the calling thread per SELECT (the rest of
//                 the work runs on the handle's receive threads and the
//                 nodes)
//   first read s  the wall time of one SELECT made before the timed ones:
//                 the node doubles lay out a table's rows at its first read
//                 after a change and keep them for the reads that follow,
//                 so the timed reads measure the client and the transport
//
// BM_select_release_rss runs 100,000 small SELECTs on one handle, each
// result given back with zdr_release, and reports how much resident memory
// grew between the 1,000th and the last ("rss growth KiB": flat means near 0).
//
// Without SELECT support in the library each benchmark stops with the
// library's refusal as its error text.
#include <signal.h>
#include <time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/support/test_keys.hpp"
#include "tests/support/node/node_server.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/zdr_api.h"

namespace bench_select {

namespace {

using namespace zdr;
namespace node = zdr::test::node;

constexpr std::size_t total_rows = 1'000'000;
constexpr std::size_t rows_per_push = 100'000;
constexpr const char* symbols[] = {"alpha", "beta", "gamma", "delta", "epsilon"};

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
std::int64_t status_kib(const char* field)
{
    std::ifstream status{"/proc/self/status"};
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.starts_with(prefix)) return std::stoll(line.substr(prefix.size()));
    return 0;
}

// CPU time of the calling thread, in seconds.
double thread_cpu_seconds()
{
    ::timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Resets the peak resident size to the current one.
void reset_peak() { std::ofstream{"/proc/self/clear_refs"} << "5"; }

// Three node doubles in a child process; the parent learns their URI
// through a pipe and kills the child when done.
class forked_ring {
public:
    forked_ring(bool sealed, const node::test_credentials& creds)
    {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            node::node_options o;
            o.count = 3;
            if (sealed) o.security = creds.node_side();
            node::node_cluster cluster{o};
            const std::string uri = cluster.uri() + "\n";
            (void)!::write(fds[1], uri.data(), uri.size());
            ::close(fds[1]);
            for (;;) ::pause();
        }
        ::close(fds[1]);
        char buffer[512];
        for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
            uri_.append(buffer, static_cast<std::size_t>(n));
            if (uri_.ends_with("\n")) break;
        }
        ::close(fds[0]);
        if (!uri_.empty()) uri_.pop_back();
    }
    forked_ring(const forked_ring&) = delete;
    forked_ring& operator=(const forked_ring&) = delete;
    ~forked_ring()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    [[nodiscard]] const std::string& uri() const noexcept { return uri_; }

private:
    pid_t pid_ = -1;
    std::string uri_;
};

class select_client {
public:
    select_client(bool sealed) : creds_{node::test_credentials::generate()}, ring_{sealed, creds_}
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
        (void)zdr_option_set_encryption(h_, sealed ? 2 : 0);
        if (sealed) zdr::bench::use_test_keys(h_, creds_);
        if (zdr_connect(h_, ring_.uri().c_str()) != zdr_e_ok) error_ = h_->last_error().second;
    }
    select_client(const select_client&) = delete;
    select_client& operator=(const select_client&) = delete;
    ~select_client()
    {
        if (h_ != nullptr) (void)zdr_close(h_);
    }

    [[nodiscard]] const std::string& error() const noexcept { return error_; }
    [[nodiscard]] zdr_handle_t handle() const noexcept { return h_; }

    bool run(const std::string& statement)
    {
        zdr_query_result_t* r = nullptr;
        const zdr_error_t code = zdr_query(h_, statement.c_str(), &r);
        if (r != nullptr) (void)zdr_release(h_, r);
        if ((static_cast<std::uint32_t>(code) & 0x0f000000u) == 0) return true;
        error_ = fmt::format("{}: {:#x} {}", statement, static_cast<std::uint32_t>(code), h_->last_error().second);
        return false;
    }

    // Creates table `name` and pushes `rows` rows, 100,000 per push: one row
    // every 10 ms from 2024-03-01, so 1,000,000 rows span 10,000 s (three
    // one-hour shards a node on average).
    bool fill(const char* name, std::size_t rows)
    {
        if (!run(fmt::format("CREATE TABLE {} ($timestamp TIMESTAMP, p DOUBLE, n INT64, k SYMBOL(keys)) "
                             "SHARD_SIZE = 1h",
                             name)))
            return false;
        for (std::size_t first = 0; first < rows; first += rows_per_push) {
            const std::size_t count = std::min(rows_per_push, rows - first);
            std::vector<zdr_timespec_t> ts(count);
            std::vector<double> p(count);
            std::vector<std::int64_t> n(count);
            std::vector<zdr_string_t> k(count);
            for (std::size_t i = 0; i < count; ++i) {
                const std::int64_t row = static_cast<std::int64_t>(first + i);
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
            table.name = name;
            table.data = {count, 3, ts.data(), columns};
            const zdr_error_t code = zdr_exp_batch_push_with_options(h_, zdr_exp_batch_push_fast, &table, nullptr, 1);
            if ((static_cast<std::uint32_t>(code) & 0x0f000000u) != 0) {
                error_ = fmt::format("push: {:#x} {}", static_cast<std::uint32_t>(code), h_->last_error().second);
                return false;
            }
        }
        return true;
    }

private:
    node::test_credentials creds_;
    forked_ring ring_;
    zdr_handle_t h_ = nullptr;
    std::string error_;
};

// What the caller of a result reads: cells, row pointers, the text of
// string cells.
double result_bytes(const zdr_query_result_t& r)
{
    double bytes = static_cast<double>(r.row_count) *
                   (sizeof(void*) + static_cast<double>(r.column_count) * sizeof(zdr_query_cell_t));
    for (std::uint64_t row = 0; row < r.row_count; ++row)
        for (std::uint64_t c = 0; c < r.column_count; ++c)
            if (r.rows[row][c].type == zdr_query_cell_string)
                bytes += static_cast<double>(r.rows[row][c].payload.string.length);
    return bytes;
}

void BM_select_million(benchmark::State& state)
{
    select_client client{state.range(0) != 0};
    if (!client.error().empty()) return state.SkipWithError(client.error().c_str());
    if (!client.fill("bench", total_rows)) return state.SkipWithError(client.error().c_str());

    const char* statement = "SELECT $timestamp, p, n, k FROM bench";
    double first_read = 0;
    {
        const auto t0 = std::chrono::steady_clock::now();
        if (!client.run(statement)) return state.SkipWithError(client.error().c_str());
        first_read = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    double rows = 0, peak = 0, result = 0, caller = 0;
    for (auto _ : state) {
        reset_peak();
        const std::int64_t before = status_kib("VmRSS");
        const double cpu0 = thread_cpu_seconds();
        const auto t0 = std::chrono::steady_clock::now();
        zdr_query_result_t* r = nullptr;
        const zdr_error_t code = zdr_query(client.handle(), statement, &r);
        const auto t1 = std::chrono::steady_clock::now();
        caller += thread_cpu_seconds() - cpu0;
        const std::int64_t high = status_kib("VmHWM");
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        if (code != zdr_e_ok || r == nullptr) {
            const std::string why =
                fmt::format("{:#x} {}", static_cast<std::uint32_t>(code), client.handle()->last_error().second);
            if (r != nullptr) (void)zdr_release(client.handle(), r);
            return state.SkipWithError(why.c_str());
        }
        if (r->row_count != total_rows) {
            const std::string why = fmt::format("{} rows, {} expected", r->row_count, total_rows);
            (void)zdr_release(client.handle(), r);
            return state.SkipWithError(why.c_str());
        }
        rows += static_cast<double>(r->row_count);
        peak = std::max(peak, static_cast<double>(high - before) * 1024.0);
        result = result_bytes(*r);
        (void)zdr_release(client.handle(), r);
    }
    state.counters["rows/s"] = benchmark::Counter(rows, benchmark::Counter::kIsRate);
    state.counters["peak MiB"] = peak / (1024.0 * 1024.0);
    state.counters["result MiB"] = result / (1024.0 * 1024.0);
    state.counters["peak/result"] = result > 0 ? peak / result : 0.0;
    state.counters["first read s"] = first_read;
    state.counters["caller ms"] = state.iterations() > 0 ? caller * 1e3 / static_cast<double>(state.iterations()) : 0.0;
}

void BM_select_release_rss(benchmark::State& state)
{
    select_client client{false};
    if (!client.error().empty()) return state.SkipWithError(client.error().c_str());
    if (!client.fill("small", 100)) return state.SkipWithError(client.error().c_str());

    constexpr int queries = 100'000;
    std::int64_t growth = 0;
    std::string refusal;
    for (auto _ : state) {
        std::int64_t after_warm_up = 0;
        for (int i = 0; i < queries; ++i) {
            zdr_query_result_t* r = nullptr;
            const zdr_error_t code = zdr_query(client.handle(), "SELECT p, k FROM small WHERE n < 10", &r);
            if (code != zdr_e_ok && refusal.empty())
                refusal =
                    fmt::format("{:#x} {}", static_cast<std::uint32_t>(code), client.handle()->last_error().second);
            if (r != nullptr) (void)zdr_release(client.handle(), r);
            if (i == 999) after_warm_up = status_kib("VmRSS");
        }
        growth = status_kib("VmRSS") - after_warm_up;
    }
    state.counters["rss growth KiB"] = static_cast<double>(growth);
    state.counters["queries/s"] = benchmark::Counter(
        static_cast<double>(queries) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    if (!refusal.empty()) state.SetLabel("every SELECT refused: " + refusal);
}

} // namespace

BENCHMARK(BM_select_million)
    ->ArgName("sealed")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_select_release_rss)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace bench_select
