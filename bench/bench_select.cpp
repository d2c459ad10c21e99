// SELECT end to end through zdr_query against three node doubles on
// loopback: 1,000,000 and 10,000,000 rows of (timestamp, double, int64,
// symbol) read back in one statement, with the channel clear and sealed.
//
// The nodes run in a child process (forked before the handle exists), so
// that this process's memory is the client's alone. The table's shards are
// five minutes long, so that its rows spread over the three nodes (a
// million rows span 10,000 s: 34 shards). Counters of BM_select_rows:
//   rows/s        result rows per second of wall time, parse to result table
//   x_tcp         the SELECT's speed over a raw loopback TCP stream of the
//                 reply's bytes measured in the same iteration, just before
//                 it (one connection of this process, the bytes sent from a
//                 thread and read into a reused buffer): the reply bytes are
//                 the rows' offsets and three 8-byte values, 32 bytes a row
//                 (goal: at least 0.5)
//   peak MiB      the rise of resident memory during the SELECT (peak
//                 resident size, reset before it through /proc/self/clear_refs,
//                 less the resident size before it)
//   result MiB    the size of the result the caller reads: the cells, the row
//                 pointers and the text of the symbols
//   peak/result   the two above divided (goal: at most 1.5)
//   caller ms     CPU time of the calling thread per SELECT (the rest of
//                 the work runs on the handle's receive threads and the
//                 nodes), and "caller ns/row" the same per result row (goal:
//                 the same at both sizes)
//   faults        minor page faults of this process per SELECT (fresh
//                 memory the client's threads touched)
//   first read s  the wall time of one SELECT made before the timed ones:
//                 the node doubles lay out a table's rows at its first read
//                 after a change and keep them for the reads that follow,
//                 so the timed reads measure the client and the transport
//
// BM_select_limit reads `SELECT * FROM big LIMIT 5` over 10,000,000 rows and
// reports its time and peak memory rise as parts of the whole table's read
// in the same run ("time/whole", "peak/whole"; goal: under 0.01 each), and
// the first of its reads apart from the later ones ("first ms", "later ms",
// and the calling thread's CPU of each): the first runs on caches the whole
// read evicted, which costs about as much as a pause of a few hundred
// milliseconds between small reads does.
//
// BM_select_limit_condition reads the same table under conditions the
// client tests, with LIMIT 5 and without, each statement three times, and
// reports per statement its time and peak memory rise as parts of the whole
// table's read (`SELECT * FROM big`) measured in the same run, the two
// alternating ("<case> time/whole", "<case> peak/whole", "<case> s"):
//   early       p > 1 LIMIT 5: every row passes, the first shard is enough
//   late nodes  n >= 9999990 LIMIT 5: the nodes test it too and send the
//               last rows only, but every piece is asked for
//   late sent   k > 'zeta' OR n >= 9999990 LIMIT 5: an ordering of a symbol
//               is the client's alone, so every row is sent and tested
//   never       k > 'zeta' LIMIT 5: every row sent, none passes
//   all pass    p > 1: every row passes, no LIMIT (the result is the table)
// Before each statement the allocator gives back what the earlier ones
// freed, so that each peak is that statement's own rise.
//
// BM_select_release_rss runs 100,000 small SELECTs on one handle, each
// result given back with zdr_release, and reports how much resident memory
// grew between the 1,000th and the last ("rss growth KiB": flat means near 0).
//
// Without SELECT support in the library each benchmark stops with the
// library's refusal as its error text.
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/support/forked_ring.hpp"
#include "bench/support/process_memory.hpp"
#include "bench/support/test_keys.hpp"
#include "tests/support/node/node_server.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/zdr_api.h"

namespace bench_select {

namespace {

using namespace zdr;
namespace node = zdr::test::node;

constexpr std::size_t rows_per_push = 100'000;
// Offsets and the three values of a row as the nodes send them.
constexpr std::size_t reply_bytes_per_row = 32;
constexpr const char* symbols[] = {"alpha", "beta", "gamma", "delta", "epsilon"};

// CPU time of the calling thread, in seconds.
double thread_cpu_seconds()
{
    ::timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Minor page faults of the whole process so far (every thread's).
long process_minor_faults()
{
    ::rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Three node doubles in a child process, so that this process's memory and
// threads are the client's alone.
node::node_options ring_options(bool sealed, const node::test_credentials& creds)
{
    node::node_options o;
    o.count = 3;
    if (sealed) o.security = creds.node_side();
    return o;
}

class select_client {
public:
    select_client(bool sealed) : creds_{node::test_credentials::generate()}, ring_{ring_options(sealed, creds_)}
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
    // every 10 ms from 2024-03-01, so 1,000,000 rows span 10,000 s (34
    // five-minute shards, about eleven a node).
    bool fill(const char* name, std::size_t rows)
    {
        if (!run(fmt::format("CREATE TABLE {} ($timestamp TIMESTAMP, p DOUBLE, n INT64, k SYMBOL(keys)) "
                             "SHARD_SIZE = 5min",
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
    zdr::bench::forked_ring ring_;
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

// One loopback TCP connection of this process: `send` moves n bytes from a
// thread through it into a reused buffer, as a reply's bytes would come.
class tcp_stream {
public:
    tcp_stream()
    {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        ::sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::socklen_t length = sizeof address;
        if (listener < 0 || ::bind(listener, reinterpret_cast<::sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 1) != 0 ||
            ::getsockname(listener, reinterpret_cast<::sockaddr*>(&address), &length) != 0) {
            if (listener >= 0) ::close(listener);
            return;
        }
        out_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (out_ >= 0 && ::connect(out_, reinterpret_cast<::sockaddr*>(&address), sizeof address) == 0)
            in_ = ::accept(listener, nullptr, nullptr);
        ::close(listener);
        const int one = 1;
        if (out_ >= 0) (void)::setsockopt(out_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    tcp_stream(const tcp_stream&) = delete;
    tcp_stream& operator=(const tcp_stream&) = delete;
    ~tcp_stream()
    {
        if (in_ >= 0) ::close(in_);
        if (out_ >= 0) ::close(out_);
    }
    [[nodiscard]] bool ok() const noexcept { return in_ >= 0 && out_ >= 0; }

    // Seconds to move n bytes; negative when the stream failed.
    double send(std::size_t n)
    {
        const auto t0 = std::chrono::steady_clock::now();
        std::thread sender{[this, n] {
            for (std::size_t sent = 0; sent < n;) {
                const ssize_t k = ::send(out_, outgoing_.data(), std::min(outgoing_.size(), n - sent), MSG_NOSIGNAL);
                if (k <= 0) return;
                sent += static_cast<std::size_t>(k);
            }
        }};
        std::size_t received = 0;
        while (received < n) {
            const ssize_t k = ::recv(in_, incoming_.data(), std::min(incoming_.size(), n - received), 0);
            if (k <= 0) break;
            received += static_cast<std::size_t>(k);
        }
        sender.join();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        return received == n ? seconds : -1.0;
    }

private:
    int in_ = -1;
    int out_ = -1;
    std::vector<char> outgoing_ = std::vector<char>(std::size_t{1} << 20, 'x');
    std::vector<char> incoming_ = std::vector<char>(std::size_t{1} << 20);
};

// One timed SELECT: its wall seconds, the calling thread's CPU seconds, the
// rise of resident memory and the result's size.
struct timed_select {
    double seconds = 0;
    double caller = 0;
    double peak = 0;
    double result = 0;
    double faults = 0; // minor page faults of the process during the call
    std::uint64_t rows = 0;
    std::string error;
};

timed_select select_once(zdr_handle_t h, const char* statement)
{
    timed_select out;
    zdr::bench::reset_peak_rss();
    const std::int64_t before = zdr::bench::status_kib("VmRSS");
    const long faults0 = process_minor_faults();
    const double cpu0 = thread_cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    zdr_query_result_t* r = nullptr;
    const zdr_error_t code = zdr_query(h, statement, &r);
    const auto t1 = std::chrono::steady_clock::now();
    out.caller = thread_cpu_seconds() - cpu0;
    out.faults = static_cast<double>(process_minor_faults() - faults0);
    const std::int64_t high = zdr::bench::status_kib("VmHWM");
    out.seconds = std::chrono::duration<double>(t1 - t0).count();
    if (code != zdr_e_ok || r == nullptr) {
        out.error = fmt::format("{:#x} {}", static_cast<std::uint32_t>(code), h->last_error().second);
    } else {
        out.rows = r->row_count;
        out.peak = static_cast<double>(high - before) * 1024.0;
        out.result = result_bytes(*r);
    }
    if (r != nullptr) (void)zdr_release(h, r);
    return out;
}

void BM_select_rows(benchmark::State& state)
{
    const auto total_rows = static_cast<std::size_t>(state.range(0));
    select_client client{state.range(1) != 0};
    if (!client.error().empty()) return state.SkipWithError(client.error().c_str());
    if (!client.fill("bench", total_rows)) return state.SkipWithError(client.error().c_str());
    tcp_stream tcp;
    if (!tcp.ok()) return state.SkipWithError("no loopback TCP connection");

    const char* statement = "SELECT $timestamp, p, n, k FROM bench";
    double first_read = 0;
    {
        const auto t0 = std::chrono::steady_clock::now();
        if (!client.run(statement)) return state.SkipWithError(client.error().c_str());
        first_read = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    double rows = 0, peak = 0, result = 0, caller = 0, tcp_seconds = 0, select_seconds = 0, faults = 0;
    for (auto _ : state) {
        const double raw = tcp.send(total_rows * reply_bytes_per_row);
        if (raw < 0) return state.SkipWithError("the loopback TCP stream failed");
        const timed_select t = select_once(client.handle(), statement);
        if (!t.error.empty()) return state.SkipWithError(t.error.c_str());
        if (t.rows != total_rows) {
            const std::string why = fmt::format("{} rows, {} expected", t.rows, total_rows);
            return state.SkipWithError(why.c_str());
        }
        state.SetIterationTime(t.seconds);
        tcp_seconds += raw;
        select_seconds += t.seconds;
        caller += t.caller;
        faults += t.faults;
        rows += static_cast<double>(t.rows);
        peak = std::max(peak, t.peak);
        result = t.result;
    }
    const double iterations = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["rows/s"] = benchmark::Counter(rows, benchmark::Counter::kIsRate);
    state.counters["x_tcp"] = select_seconds > 0 ? tcp_seconds / select_seconds : 0.0;
    state.counters["peak MiB"] = peak / (1024.0 * 1024.0);
    state.counters["result MiB"] = result / (1024.0 * 1024.0);
    state.counters["peak/result"] = result > 0 ? peak / result : 0.0;
    state.counters["first read s"] = first_read;
    state.counters["caller ms"] = caller * 1e3 / iterations;
    state.counters["caller ns/row"] = rows > 0 ? caller * 1e9 / rows : 0.0;
    state.counters["faults"] = faults / iterations;
}

void BM_select_limit(benchmark::State& state)
{
    const auto total_rows = static_cast<std::size_t>(state.range(0));
    select_client client{false};
    if (!client.error().empty()) return state.SkipWithError(client.error().c_str());
    if (!client.fill("big", total_rows)) return state.SkipWithError(client.error().c_str());
    // The whole table once (its first read lays out the nodes' rows too),
    // then the measured one.
    if (!client.run("SELECT * FROM big")) return state.SkipWithError(client.error().c_str());
    const timed_select whole = select_once(client.handle(), "SELECT * FROM big");
    if (!whole.error.empty()) return state.SkipWithError(whole.error.c_str());
    double seconds = 0, peak = 0, first = 0, first_caller = 0, later_caller = 0;
    for (auto _ : state) {
        const timed_select t = select_once(client.handle(), "SELECT * FROM big LIMIT 5");
        if (!t.error.empty()) return state.SkipWithError(t.error.c_str());
        if (t.rows != 5) return state.SkipWithError(fmt::format("{} rows, 5 expected", t.rows).c_str());
        state.SetIterationTime(t.seconds);
        if (seconds == 0) {
            first = t.seconds;
            first_caller = t.caller;
        } else {
            later_caller += t.caller;
        }
        seconds += t.seconds;
        peak = std::max(peak, t.peak);
    }
    const double iterations = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    // The first small read runs with caches the whole read (and the result's
    // release) evicted, as after any pause; the later ones run warm.
    const double later = iterations > 1 ? iterations - 1 : 1;
    state.counters["first ms"] = first * 1e3;
    state.counters["later ms"] = (seconds - first) * 1e3 / later;
    state.counters["first caller ms"] = first_caller * 1e3;
    state.counters["later caller ms"] = later_caller * 1e3 / later;
    state.counters["whole s"] = whole.seconds;
    state.counters["whole peak MiB"] = whole.peak / (1024.0 * 1024.0);
    state.counters["peak MiB"] = peak / (1024.0 * 1024.0);
    state.counters["time/whole"] = whole.seconds > 0 ? seconds / iterations / whole.seconds : 0.0;
    state.counters["peak/whole"] = whole.peak > 0 ? peak / whole.peak : 0.0;
}

// select_once after the allocator gave back what earlier statements freed,
// so that each peak is the rise of this statement alone.
timed_select trimmed_select_once(zdr_handle_t h, const char* statement)
{
    ::malloc_trim(0);
    return select_once(h, statement);
}

void BM_select_limit_condition(benchmark::State& state)
{
    const auto total_rows = static_cast<std::size_t>(state.range(0));
    select_client client{false};
    if (!client.error().empty()) return state.SkipWithError(client.error().c_str());
    if (!client.fill("big", total_rows)) return state.SkipWithError(client.error().c_str());
    if (!client.run("SELECT * FROM big")) return state.SkipWithError(client.error().c_str());
    const std::string last = std::to_string(total_rows - 10);
    const struct {
        const char* name;
        std::string statement;
        std::uint64_t rows;
    } cases[] = {
        {"early", "SELECT * FROM big WHERE p > 1 LIMIT 5", 5},
        {"late nodes", "SELECT * FROM big WHERE n >= " + last + " LIMIT 5", 5},
        {"late sent", "SELECT * FROM big WHERE k > 'zeta' OR n >= " + last + " LIMIT 5", 5},
        {"never", "SELECT * FROM big WHERE k > 'zeta' LIMIT 5", 0},
        {"all pass", "SELECT * FROM big WHERE p > 1", total_rows},
    };
    constexpr int rounds = 3;
    for (auto _ : state) {
        double whole_seconds = 0, whole_peak = 0;
        std::vector<double> seconds(std::size(cases)), peak(std::size(cases));
        for (int round = 0; round < rounds; ++round) {
            const timed_select whole = trimmed_select_once(client.handle(), "SELECT * FROM big");
            if (!whole.error.empty()) return state.SkipWithError(whole.error.c_str());
            whole_seconds += whole.seconds;
            whole_peak = std::max(whole_peak, whole.peak);
            for (std::size_t i = 0; i < std::size(cases); ++i) {
                const timed_select t = trimmed_select_once(client.handle(), cases[i].statement.c_str());
                if (!t.error.empty()) return state.SkipWithError(t.error.c_str());
                if (t.rows != cases[i].rows) {
                    const std::string why =
                        fmt::format("{}: {} rows, {} expected", cases[i].name, t.rows, cases[i].rows);
                    return state.SkipWithError(why.c_str());
                }
                seconds[i] += t.seconds;
                peak[i] = std::max(peak[i], t.peak);
            }
        }
        state.SetIterationTime(whole_seconds / rounds);
        state.counters["whole s"] = whole_seconds / rounds;
        state.counters["whole peak MiB"] = whole_peak / (1024.0 * 1024.0);
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const std::string name = cases[i].name;
            state.counters[name + " s"] = seconds[i] / rounds;
            state.counters[name + " time/whole"] = whole_seconds > 0 ? seconds[i] / whole_seconds : 0.0;
            state.counters[name + " peak MiB"] = peak[i] / (1024.0 * 1024.0);
            state.counters[name + " peak/whole"] = whole_peak > 0 ? peak[i] / whole_peak : 0.0;
        }
    }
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
            if (i == 999) after_warm_up = zdr::bench::status_kib("VmRSS");
        }
        growth = zdr::bench::status_kib("VmRSS") - after_warm_up;
    }
    state.counters["rss growth KiB"] = static_cast<double>(growth);
    state.counters["queries/s"] = benchmark::Counter(
        static_cast<double>(queries) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    if (!refusal.empty()) state.SetLabel("every SELECT refused: " + refusal);
}

} // namespace

BENCHMARK(BM_select_rows)
    ->ArgNames({"rows", "sealed"})
    ->Args({1'000'000, 0})
    ->Args({1'000'000, 1})
    ->Args({10'000'000, 0})
    ->Args({10'000'000, 1})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_select_limit)
    ->ArgName("rows")
    ->Arg(10'000'000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_select_limit_condition)
    ->ArgName("rows")
    ->Arg(10'000'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_select_release_rss)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace bench_select
