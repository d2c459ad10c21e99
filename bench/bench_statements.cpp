// Whole statements through zdr_query, as a user runs them, against DuckDB
// running the same work on one thread over the same rows, in the same
// minutes. The client is this process and speaks only the public header;
// three node doubles run in a forked child (support/forked_ring); DuckDB runs
// in a Node.js child (bench_statements.js beside this file, with the package
// that scripts/install-deps installs for the tests' reference engine).
//
// Both sides build their tables from the same integer formulas (row i of n,
// spelled out in bench_statements.js): trades and keyed of N rows, quotes of
// N rows 7 us after each trade, small of N / 10 rows; times evenly over one
// day from 2016-03-12, 100 symbols, prices and sizes of two decimals, and
// K int64 keys. N is ZDR_BENCH_ROWS (default 10,000,000), K is ZDR_BENCH_KEYS
// (default 1,000,000; both sides read it from the environment). The file
// statements (COPY, IMPORT) read trades_full, trades whose prices and sizes
// use every digit of a double, as uniform random values print: their texts
// and their bytes are what a writer and a reader of files meet.
//
// Each benchmark is one statement: an untimed round of each side first (the
// doubles lay a table out at its first read; ours in a child process, see
// ZDR_BENCH_TIMEOUT_S), whose results are checked against each other (row
// counts and sums, printed as "check ..." lines on standard error), one more
// untimed round of ours in this process, then ZDR_BENCH_ROUNDS rounds
// (default 3) alternating which side goes first. Counters, per statement:
//   ratio          DuckDB's seconds over ours, summed over the rounds: our
//                  throughput over DuckDB's (above 1: faster)
//   ratio_lo/hi    the lowest and highest ratio of one round
//   ratio_median   the median of the rounds' ratios
//   ours_s         our wall seconds, zdr_query's call until it returns
//   duckdb_s       DuckDB's wall seconds of its statement
//   client_cpu_s   this process's CPU seconds during ours (getrusage)
//   doubles_cpu_s  the doubles' CPU seconds during ours (/proc/<pid>/stat,
//                  in clock ticks: 10 ms steps)
//   duckdb_cpu_s   DuckDB's process CPU seconds during its statement
//   doubles_limit  1 when the doubles used more CPU than the client: the
//                  figure is then the test double's, not the client's
//   client_peak_mb the rise of this process's peak resident size during ours
//   check          1 when both results agree, 0 when they differ
// items_per_second is the statement's input rows (N, or N / 10 over small)
// over our wall time. Each round's figures are printed on standard error as
// a "round ..." line; a table of every statement run, in Markdown (its ratio
// the median of the rounds, with the lowest and highest), at the end.
//
// first_select (SELECT of every row of trades) and first_limit_5 (its first
// five rows) run the statement as the first of a new process (this program
// again, with a new handle), each round; their DuckDB side is the same
// SELECT on DuckDB's warm connection, and each round also runs ours on this
// process's warm handle, for two more counters:
//   warm_s         our wall seconds of the statement on a warm handle
//   first_over_warm  the first statement's seconds over the warm one's,
//                  summed over the rounds (also the median, lowest and
//                  highest of one round: first_over_warm_median, _lo, _hi)
// The warm handle has sat idle while the child ran; the child also runs the
// statement a second time at once, for the first over the same process's
// next statement (first_over_next_median, _lo, _hi).
// The figures of a first statement over 1,000,000 rows:
//   ZDR_BENCH_ROWS=1000000 bench_statements --benchmark_filter='^first_'
// COPY writes a
// file in a temporary folder, removed first; the COPY checks read our file
// with DuckDB. IMPORT loads that file into a new table, dropped after each
// round, and counts it back.
//
// bench_statements.sh runs each statement in a process of its own (the
// doubles keep every layout of a table they were read with, GBs at
// 10,000,000 rows) and prints one table of all.
//
// Pinning (run one at a time; 10,000,000 rows take several GB):
//   taskset -c 0-3 bench_statements     the client on its own cores
//   ZDR_BENCH_RING_CPUS=4-7             the doubles' CPUs
//   ZDR_BENCH_DUCKDB_CPUS=8             DuckDB's (through taskset)
//   ZDR_BENCH_NODE                      the Node.js program (default: node)
// ZDR_BENCH_TIMEOUT_S bounds each of our statements (default 600 s): the
// first round of each runs in a child process (this program again), stopped
// once it runs longer, and the statement is then reported as refused.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/json.hpp>
#include <fmt/format.h>

#include "bench/support/forked_ring.hpp"
#include "bench/support/process_memory.hpp"
#include "tests/support/node/node_server.hpp"
#include "zdr/json/json.hpp"
#include "zdr/zdr_api.h"

extern char** environ;

namespace bench_statements {

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

[[nodiscard]] bool failed(zdr_error_t code) { return (static_cast<std::uint32_t>(code) & 0x0f000000u) != 0; }

std::string env_or(const char* name, const std::string& fallback)
{
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? std::string{v} : fallback;
}

std::int64_t env_count(const char* name, std::int64_t fallback)
{
    const std::string text = env_or(name, "");
    if (text.empty()) return fallback;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    return end != nullptr && *end == '\0' && v > 0 ? v : fallback;
}

// ---------------------------------------------------------------------------
// The rows: row i of a table of n rows. bench_statements.js computes the same.

constexpr std::int64_t day_start = 1457740800; // 2016-03-12T00:00:00Z
constexpr std::int64_t day_us = 86'400'000'000;

zdr_timespec_t at_micros(std::int64_t us) { return {day_start + us / 1'000'000, (us % 1'000'000) * 1000}; }
double price_of(std::int64_t i) { return 100.0 + static_cast<double>((i * 7919) % 10000) / 100.0; }
double size_of(std::int64_t i) { return static_cast<double>((i * 37) % 1000) / 100.0; }
double bid_of(std::int64_t i) { return 100.0 + static_cast<double>((i * 6007) % 10000) / 100.0; }
double ask_of(std::int64_t i) { return bid_of(i) + static_cast<double>((i % 7) + 1) / 100.0; }
// Full-precision values: 53 bits, the high 26 and the low 27 each a
// multiplicative hash of i, scaled by a power of two.
std::int64_t bits_53(std::int64_t i, std::int64_t high, std::int64_t low)
{
    return (i * high) % 67108864 * 134217728 + (i * low) % 134217728;
}
constexpr double two_53 = 9007199254740992.0;
double full_price_of(std::int64_t i)
{
    return 100.0 + static_cast<double>(bits_53(i, 41475559, 82951117)) / two_53 * 100.0;
}
double full_size_of(std::int64_t i) { return static_cast<double>(bits_53(i, 27797401, 55594803)) / two_53 * 10.0; }
std::int64_t key_count()
{
    static const std::int64_t keys = env_count("ZDR_BENCH_KEYS", 1'000'000);
    return keys;
}
std::int64_t key_of(std::int64_t i) { return (i * 2654435761) % key_count(); }

const std::array<std::string, 100>& symbol_names()
{
    static const std::array<std::string, 100> names = [] {
        std::array<std::string, 100> n;
        for (std::size_t s = 0; s < n.size(); ++s) n[s] = "S" + std::to_string(s);
        return n;
    }();
    return names;
}

zdr_string_t symbol_of(std::int64_t i)
{
    const std::string& s = symbol_names()[static_cast<std::size_t>((i * 31) % 100)];
    return {s.data(), s.size()};
}

enum class table_kind { trades, quotes, small, keyed, full };

struct table_shape {
    const char* name;
    const char* create;
};

table_shape shape_of(table_kind t)
{
    switch (t) {
    case table_kind::trades:
        return {"trades",
                "CREATE TABLE trades ($timestamp TIMESTAMP, symbol SYMBOL(symbols), price DOUBLE, size DOUBLE) "
                "SHARD_SIZE = 1h"};
    case table_kind::quotes:
        return {"quotes", "CREATE TABLE quotes ($timestamp TIMESTAMP, symbol SYMBOL(symbols), bid DOUBLE, ask DOUBLE) "
                          "SHARD_SIZE = 1h"};
    case table_kind::small:
        return {"small", "CREATE TABLE small ($timestamp TIMESTAMP, symbol SYMBOL(symbols), price DOUBLE, size DOUBLE) "
                         "SHARD_SIZE = 1h"};
    case table_kind::full:
        return {"trades_full", "CREATE TABLE trades_full ($timestamp TIMESTAMP, symbol SYMBOL(symbols), price DOUBLE, "
                               "size DOUBLE) SHARD_SIZE = 1h"};
    case table_kind::keyed: break;
    }
    return {"keyed", "CREATE TABLE keyed ($timestamp TIMESTAMP, k INT64, price DOUBLE, size DOUBLE) SHARD_SIZE = 1h"};
}

// Rows first .. first + count of one table of `n` rows, as push columns.
struct row_chunk {
    std::vector<zdr_timespec_t> ts;
    std::vector<zdr_string_t> symbol;
    std::vector<std::int64_t> key;
    std::vector<double> a; // price, or bid
    std::vector<double> b; // size, or ask

    row_chunk(table_kind t, std::int64_t n, std::int64_t first, std::int64_t count)
    {
        const auto c = static_cast<std::size_t>(count);
        ts.resize(c);
        a.resize(c);
        b.resize(c);
        if (t == table_kind::keyed)
            key.resize(c);
        else
            symbol.resize(c);
        for (std::size_t j = 0; j < c; ++j) {
            const std::int64_t i = first + static_cast<std::int64_t>(j);
            const std::int64_t us = i * day_us / n;
            if (t == table_kind::quotes) {
                ts[j] = at_micros(us + 7);
                symbol[j] = symbol_of(i + 1);
                a[j] = bid_of(i);
                b[j] = ask_of(i);
                continue;
            }
            ts[j] = at_micros(us);
            a[j] = t == table_kind::full ? full_price_of(i) : price_of(i);
            b[j] = t == table_kind::full ? full_size_of(i) : size_of(i);
            if (t == table_kind::keyed)
                key[j] = key_of(i);
            else
                symbol[j] = symbol_of(i);
        }
    }
};

// ---------------------------------------------------------------------------
// CPU clocks.

double self_cpu_seconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    const auto s = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return s(u.ru_utime) + s(u.ru_stime);
}

// User and system time of every thread of the process, ended ones included.
double process_cpu_seconds(pid_t pid)
{
    std::ifstream in{fmt::format("/proc/{}/stat", pid)};
    std::string text;
    std::getline(in, text);
    // The command name is in parentheses and may hold spaces: count fields after it.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields{text.substr(close + 2)};
    std::string field;
    double ticks = 0;
    for (int index = 3; fields >> field && index <= 15; ++index)
        if (index == 14 || index == 15) ticks += std::strtod(field.c_str(), nullptr);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// ---------------------------------------------------------------------------
// A result's numbers, for comparing two engines' results: see `summary`.

enum class summary { columns, cells, row };

// columns: the rows, then the sum of each numeric column (texts and times
//          left out)
// cells:   the rows, the numeric cells that are not null, and their sum
// row:     the numeric cells of the one row
std::vector<double> summarise(const zdr_query_result_t& r, summary how)
{
    const auto value = [](const zdr_query_cell_t& c) -> std::optional<double> {
        switch (c.type) {
        case zdr_query_cell_double:
            if (std::isnan(c.payload.double_)) return std::nullopt;
            return c.payload.double_;
        case zdr_query_cell_int64: return static_cast<double>(c.payload.int64_);
        case zdr_query_cell_count: return static_cast<double>(c.payload.count);
        default: return std::nullopt;
        }
    };
    const auto numeric = [](const zdr_query_cell_t& c) {
        return c.type == zdr_query_cell_double || c.type == zdr_query_cell_int64 || c.type == zdr_query_cell_count;
    };
    std::vector<double> out;
    if (how == summary::row) {
        if (r.row_count != 1) return {static_cast<double>(r.row_count)};
        for (std::uint64_t c = 0; c < r.column_count; ++c)
            if (const auto v = value(r.rows[0][c])) out.push_back(*v);
        return out;
    }
    out.push_back(static_cast<double>(r.row_count));
    if (how == summary::cells) {
        double cells = 0;
        double sum = 0;
        for (std::uint64_t row = 0; row < r.row_count; ++row)
            for (std::uint64_t c = 0; c < r.column_count; ++c)
                if (const auto v = value(r.rows[row][c])) {
                    cells += 1;
                    sum += *v;
                }
        out.push_back(cells);
        out.push_back(sum);
        return out;
    }
    // A column is numeric when any of its cells is (nulls are "none" cells).
    std::vector<bool> numbers(r.column_count, false);
    for (std::uint64_t row = 0; row < r.row_count; ++row)
        for (std::uint64_t c = 0; c < r.column_count; ++c)
            if (numeric(r.rows[row][c])) numbers[c] = true;
    for (std::uint64_t c = 0; c < r.column_count; ++c) {
        if (!numbers[c]) continue;
        double sum = 0;
        for (std::uint64_t row = 0; row < r.row_count; ++row)
            if (const auto v = value(r.rows[row][c])) sum += *v;
        out.push_back(sum);
    }
    return out;
}

bool agree(const std::vector<double>& a, const std::vector<double>& b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::abs(a[i] - b[i]) > 1e-9 * std::max({1.0, std::abs(a[i]), std::abs(b[i])})) return false;
    return true;
}

std::string show(const std::vector<double>& v)
{
    std::string s = "[";
    for (std::size_t i = 0; i < v.size(); ++i) s += fmt::format("{}{:.17g}", i == 0 ? "" : ", ", v[i]);
    return s + "]";
}

// ---------------------------------------------------------------------------
// Child processes: argv only, no shell.

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra_env, int in_fd, int out_fd,
            int err_fd = -1)
{
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
    for (const std::string& e : extra_env) env_text.push_back(e);
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in_fd >= 0) posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
    if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    if (err_fd >= 0) posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// DuckDB in a Node.js child, one JSON request and reply a line.
class duckdb_side {
public:
    duckdb_side()
    {
        // A child that dies must fail the request, not end this process.
        (void)::signal(SIGPIPE, SIG_IGN);
        int to_child[2];
        int from_child[2];
        if (::pipe2(to_child, O_CLOEXEC) != 0) return;
        if (::pipe2(from_child, O_CLOEXEC) != 0) {
            ::close(to_child[0]);
            ::close(to_child[1]);
            return;
        }
        std::vector<std::string> args;
        const std::string cpus = env_or("ZDR_BENCH_DUCKDB_CPUS", "");
        if (!cpus.empty()) args = {"taskset", "-c", cpus};
        args.push_back(env_or("ZDR_BENCH_NODE", "node"));
        args.push_back(std::string{ZDR_SOURCE_DIR} + "/bench/bench_statements.js");
        args.push_back("--serve");
        pid_ = spawn(args, {}, to_child[0], from_child[1]);
        ::close(to_child[0]);
        ::close(from_child[1]);
        in_ = to_child[1];
        out_ = from_child[0];
        if (pid_ < 0) return;
        boost::json::value hello;
        if (!read_reply(hello) || !hello.is_object() || !hello.as_object().contains("version")) return;
        version_ = boost::json::value_to<std::string>(hello.at("version"));
    }
    duckdb_side(const duckdb_side&) = delete;
    duckdb_side& operator=(const duckdb_side&) = delete;
    ~duckdb_side()
    {
        if (in_ >= 0) ::close(in_); // the script ends at the end of its input
        if (out_ >= 0) ::close(out_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }

    [[nodiscard]] bool ready() const noexcept { return !version_.empty(); }
    [[nodiscard]] const std::string& version() const noexcept { return version_; }
    [[nodiscard]] const std::string& error() const noexcept { return error_; }

    // The reply's object, or nullopt with error() saying why.
    std::optional<boost::json::object> ask(const boost::json::object& request)
    {
        const std::string line = boost::json::serialize(request) + "\n";
        for (std::size_t done = 0; done < line.size();) {
            const ssize_t n = ::write(in_, line.data() + done, line.size() - done);
            if (n <= 0) return fail("DuckDB's process stopped reading");
            done += static_cast<std::size_t>(n);
        }
        boost::json::value reply;
        if (!read_reply(reply) || !reply.is_object()) return fail("DuckDB's process gave no reply");
        if (const auto* e = reply.as_object().if_contains("error"))
            return fail("DuckDB: " + boost::json::value_to<std::string>(*e));
        return reply.as_object();
    }

private:
    std::optional<boost::json::object> fail(std::string why)
    {
        error_ = std::move(why);
        return std::nullopt;
    }

    bool read_reply(boost::json::value& into)
    {
        for (;;) {
            const std::size_t end = buffer_.find('\n');
            if (end != std::string::npos) {
                const std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return !zdr::json::parse(line, into);
            }
            char chunk[65536];
            const ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0) return false;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
    std::string version_;
    std::string error_;
};

double number_of(const boost::json::value& v)
{
    if (v.is_double()) return v.as_double();
    if (v.is_int64()) return static_cast<double>(v.as_int64());
    if (v.is_uint64()) return static_cast<double>(v.as_uint64());
    return std::nan("");
}

// ---------------------------------------------------------------------------
// The two sides together, made on first use and kept for every benchmark.

struct outcome {
    double seconds = -1; // negative: failed
    double client_cpu = 0;
    double doubles_cpu = 0;
    double peak_bytes = 0;
    // A first statement's child: the same statement again right after it.
    double next_seconds = -1;
    std::vector<double> numbers;
    std::string error;
};

outcome failure(std::string why)
{
    outcome o;
    o.error = std::move(why);
    return o;
}

class bench_world {
public:
    bench_world()
        : rows_{env_count("ZDR_BENCH_ROWS", 10'000'000)}, ring_{three_nodes(), env_or("ZDR_BENCH_RING_CPUS", "")}
    {
        if (ring_.uri().empty()) {
            error_ = "the node doubles did not start";
            return;
        }
        if (failed(zdr_open(&h_, 0))) {
            error_ = "zdr_open";
            return;
        }
        (void)zdr_option_set_timeout(h_, static_cast<int>(env_count("ZDR_BENCH_TIMEOUT_S", 600) * 1000));
        (void)zdr_option_set_parquet_compression(h_, 0); // Snappy, as DuckDB's COPY is told
        if (failed(zdr_connect(h_, ring_.uri().c_str()))) {
            error_ = "zdr_connect " + ring_.uri();
            return;
        }
        if (!duck_.ready()) {
            error_ = "DuckDB's process did not start: " + duck_.error();
            return;
        }
        char pattern[] = "/tmp/zdr_bench_statements_XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            error_ = "mkdtemp";
            return;
        }
        dir_ = pattern;
        std::fprintf(stderr, "# %lld rows; DuckDB %s, one thread; doubles: pid %d\n", static_cast<long long>(rows_),
                     duck_.version().c_str(), static_cast<int>(ring_.pid()));
    }
    bench_world(const bench_world&) = delete;
    bench_world& operator=(const bench_world&) = delete;
    ~bench_world()
    {
        if (h_ != nullptr) (void)zdr_close(h_);
        std::error_code ignored;
        if (!dir_.empty()) fs::remove_all(dir_, ignored);
    }

    [[nodiscard]] const std::string& error() const noexcept { return error_; }
    [[nodiscard]] std::int64_t rows() const noexcept { return rows_; }
    [[nodiscard]] double limit() const noexcept { return limit_; }
    [[nodiscard]] const std::string& dir() const noexcept { return dir_; }
    [[nodiscard]] const std::string& uri() const noexcept { return ring_.uri(); }
    [[nodiscard]] pid_t ring_pid() const noexcept { return ring_.pid(); }
    duckdb_side& duck() noexcept { return duck_; }

    // The doubles' resident memory.
    [[nodiscard]] double doubles_mb() const
    {
        std::ifstream status{fmt::format("/proc/{}/status", ring_.pid())};
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("VmRSS:")) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
        return 0;
    }

    // Both sides hold exactly these tables (the rest dropped: memory is short).
    bool hold(const std::set<table_kind>& need)
    {
        boost::json::array names;
        for (const table_kind t : need) names.emplace_back(shape_of(t).name);
        for (auto it = ours_.begin(); it != ours_.end();) {
            if (need.contains(*it)) {
                ++it;
                continue;
            }
            if (statement(fmt::format("DROP TABLE {}", shape_of(*it).name)).seconds < 0) return false;
            it = ours_.erase(it);
        }
        if (!duck_.ask({{"op", "tables"}, {"rows", rows_}, {"need", names}})) return fail(duck_.error());
        for (const table_kind t : need)
            if (!ours_.contains(t)) {
                const auto t0 = clock_type::now();
                if (!fill(t)) return false;
                std::fprintf(stderr, "# pushed %s in %.1f s; the doubles hold %.0f MB\n", shape_of(t).name,
                             std::chrono::duration<double>(clock_type::now() - t0).count(), doubles_mb());
                ours_.insert(t);
            }
        return true;
    }

    // Runs one statement; numbers() of the result when `how` is given.
    outcome statement(const std::string& text, std::optional<summary> how = std::nullopt)
    {
        outcome o;
        zdr_query_result_t* r = nullptr;
        zdr::bench::reset_peak_rss();
        const std::int64_t rss = zdr::bench::status_kib("VmRSS");
        const double d0 = process_cpu_seconds(ring_.pid());
        const double c0 = self_cpu_seconds();
        const auto t0 = clock_type::now();
        const zdr_error_t code = zdr_query(h_, text.c_str(), &r);
        const auto t1 = clock_type::now();
        const double c1 = self_cpu_seconds();
        const double d1 = process_cpu_seconds(ring_.pid());
        o.peak_bytes = static_cast<double>(zdr::bench::status_kib("VmHWM") - rss) * 1024.0;
        if (failed(code)) {
            o.error = fmt::format("{:#x}", static_cast<std::uint32_t>(code));
            if (r != nullptr && r->message.length > 0) o.error += " " + std::string{r->message.data, r->message.length};
        } else {
            o.seconds = std::chrono::duration<double>(t1 - t0).count();
            o.client_cpu = c1 - c0;
            o.doubles_cpu = d1 - d0;
            if (how && r != nullptr) o.numbers = summarise(*r, *how);
        }
        if (r != nullptr) (void)zdr_release(h_, r);
        if (o.seconds < 0) error_ = text + ": " + o.error;
        return o;
    }

private:
    static zdr::test::node::node_options three_nodes()
    {
        zdr::test::node::node_options o;
        o.count = 3;
        return o;
    }

    bool fail(std::string why)
    {
        error_ = std::move(why);
        return false;
    }

    bool fill(table_kind t)
    {
        const table_shape shape = shape_of(t);
        if (statement(shape.create).seconds < 0) return false;
        const std::int64_t n = t == table_kind::small ? rows_ / 10 : rows_;
        constexpr std::int64_t per_push = 250'000;
        for (std::int64_t first = 0; first < n; first += per_push) {
            const row_chunk chunk{t, n, first, std::min(per_push, n - first)};
            std::vector<zdr_exp_batch_push_column_t> columns;
            if (t == table_kind::keyed) {
                columns = {{"k", zdr_column_type_int64, chunk.key.data()},
                           {"price", zdr_column_type_double, chunk.a.data()},
                           {"size", zdr_column_type_double, chunk.b.data()}};
            } else {
                const bool quotes = t == table_kind::quotes;
                columns = {{"symbol", zdr_column_type_string, chunk.symbol.data()},
                           {quotes ? "bid" : "price", zdr_column_type_double, chunk.a.data()},
                           {quotes ? "ask" : "size", zdr_column_type_double, chunk.b.data()}};
            }
            zdr_exp_batch_push_table_t table{};
            table.name = shape.name;
            table.data = {chunk.ts.size(), columns.size(), chunk.ts.data(), columns.data()};
            const zdr_error_t code = zdr_exp_batch_push_with_options(h_, zdr_exp_batch_push_fast, &table, nullptr, 1);
            if (failed(code))
                return fail(fmt::format("push into {}: {:#x}", shape.name, static_cast<std::uint32_t>(code)));
        }
        return true;
    }

    std::int64_t rows_;
    double limit_ = static_cast<double>(env_count("ZDR_BENCH_TIMEOUT_S", 600));
    zdr::bench::forked_ring ring_;
    duckdb_side duck_;
    zdr_handle_t h_ = nullptr;
    std::set<table_kind> ours_;
    std::string dir_;
    std::string error_;
};

// Made at the first benchmark, ended by main() once they have all run: the
// handle closes before the library's own statics go at exit.
std::unique_ptr<bench_world>& world_slot()
{
    static std::unique_ptr<bench_world> w;
    return w;
}

bench_world& world()
{
    auto& w = world_slot();
    if (!w) w = std::make_unique<bench_world>();
    return *w;
}

// ---------------------------------------------------------------------------
// The statements.

enum class road {
    query,        // one statement
    copy,         // COPY into `file`, removed first; checked by DuckDB reading it
    import,       // IMPORT of `file` into a new table, counted back and dropped
    first_select, // the statement as a new process's first
};

struct statement_row {
    const char* name; // the DuckDB side's name (bench_statements.js)
    const char* label;
    std::set<table_kind> tables;
    bool over_small;  // input rows N / 10
    std::string text; // ours; {dir} stands for the temporary folder
    summary how;
    road kind = road::query;
    const char* file = nullptr;      // of copy and import
    const char* benchmark = nullptr; // the benchmark's name, if not `name`
};

const std::string five = "count(price), sum(size), min(price), max(price), avg(price)";
const std::string import_count = "SELECT count(price), sum(price), sum(size) FROM trades_in";
constexpr const char* import_create = "CREATE TABLE trades_in ($timestamp TIMESTAMP, symbol SYMBOL(symbols), "
                                      "price DOUBLE, size DOUBLE) SHARD_SIZE = 1h";

const std::vector<statement_row>& statement_rows()
{
    using enum table_kind;
    static const std::vector<statement_row> rows = {
        {"group_by_minute",
         "GROUP BY 1-minute bucket (count, sum, min, max, avg)",
         {trades},
         false,
         "SELECT $timestamp, " + five + " FROM trades GROUP BY 1min",
         summary::columns},
        {"group_by_symbol",
         "GROUP BY symbol (100 symbols)",
         {trades},
         false,
         "SELECT symbol, " + five + " FROM trades GROUP BY symbol",
         summary::columns},
        {"group_by_minute_symbol",
         "GROUP BY 1 minute + symbol",
         {trades},
         false,
         "SELECT $timestamp, symbol, " + five + " FROM trades GROUP BY 1min, symbol",
         summary::columns},
        {"write_parquet_snappy",
         "COPY to Parquet",
         {full},
         false,
         "COPY (SELECT $timestamp, symbol, price, size FROM trades_full) INTO '{dir}/ours.parquet' FORMAT PARQUET",
         summary::row,
         road::copy,
         "ours.parquet"},
        {"read_parquet",
         "IMPORT Parquet",
         {full},
         false,
         "IMPORT INTO trades_in FILES (URIS ['{dir}/ours.parquet'], FORMAT PARQUET)",
         summary::row,
         road::import,
         "ours.parquet"},
        {"write_csv",
         "COPY to CSV",
         {full},
         false,
         "COPY (SELECT $timestamp, symbol, price, size FROM trades_full) INTO '{dir}/ours.csv' FORMAT CSV",
         summary::row,
         road::copy,
         "ours.csv"},
        {"read_csv",
         "IMPORT CSV",
         {full},
         false,
         "IMPORT INTO trades_in FILES (URIS ['{dir}/ours.csv'], FORMAT CSV)",
         summary::row,
         road::import,
         "ours.csv"},
        {"select_all_rows",
         "SELECT N rows, warm handle",
         {trades},
         false,
         "SELECT $timestamp, symbol, price, size FROM trades",
         summary::columns},
        {"select_all_rows",
         "first SELECT of a process, N rows",
         {trades},
         false,
         "SELECT $timestamp, symbol, price, size FROM trades",
         summary::columns,
         road::first_select,
         nullptr,
         "first_select"},
        {"select_limit_5",
         "SELECT LIMIT 5, warm handle",
         {trades},
         false,
         "SELECT $timestamp, symbol, price, size FROM trades LIMIT 5",
         summary::columns},
        {"select_limit_5",
         "first SELECT LIMIT 5 of a process",
         {trades},
         false,
         "SELECT $timestamp, symbol, price, size FROM trades LIMIT 5",
         summary::columns,
         road::first_select,
         nullptr,
         "first_limit_5"},
        {"asof_join",
         "ASOF JOIN N x N by time",
         {trades, quotes},
         false,
         "SELECT count(bid), sum(bid) FROM trades LEFT ASOF JOIN quotes",
         summary::row},
        {"group_by_int_1m_keys",
         "GROUP BY an int column of 1,000,000 keys",
         {keyed},
         false,
         "SELECT k, " + five + " FROM keyed GROUP BY k",
         summary::columns},
        {"lag_partitioned",
         "LAG partitioned, N/10 rows returned",
         {small},
         true,
         "SELECT symbol, price - lag(price) OVER (PARTITION BY symbol) FROM small",
         summary::columns},
        {"moving_average_10",
         "moving average of 10, N/10 rows",
         {small},
         true,
         "SELECT moving_average(price, 10) FROM small",
         summary::columns},
        {"row_number_partitioned",
         "ROW_NUMBER partitioned, N/10 rows",
         {small},
         true,
         "SELECT symbol, row_number(price) OVER (PARTITION BY symbol) FROM small",
         summary::columns},
        {"pivot_symbols_minute",
         "PIVOT 100 symbols x 1 minute (N/10 rows)",
         {small},
         true,
         "SELECT $timestamp, last(price), symbol FROM small GROUP BY 1min PIVOT ON symbol",
         summary::cells},
        {"select_rows",
         "SELECT N/10 rows, warm handle",
         {small},
         true,
         "SELECT $timestamp, symbol, price, size FROM small",
         summary::columns},
    };
    return rows;
}

std::string with_dir(const std::string& text, const std::string& dir)
{
    std::string out = text;
    for (std::size_t at; (at = out.find("{dir}")) != std::string::npos;) out.replace(at, 5, dir);
    return out;
}

// A row of the closing table.
struct measured_row {
    std::string label;
    std::string figures;
};

std::vector<measured_row>& closing_table()
{
    static std::vector<measured_row> table;
    return table;
}

// One statement as the first of a new process: this program again, told by
// its environment to run only statement_child() against the same ring, and
// killed once it has run `limit` seconds (the handle's own time-out does not
// bound the client's work between replies). With `again`, the child runs the
// statement once more at once, timed as next_seconds: the same process's
// next statement, beside this process's warm handle that has been idle while
// the child ran.
outcome statement_in_child(bench_world& w, const std::string& text, summary how, double limit, bool again = false)
{
    outcome o;
    const std::string out_path = w.dir() + "/child.json";
    std::error_code ignored;
    fs::remove(out_path, ignored);
    const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const double d0 = process_cpu_seconds(w.ring_pid());
    const pid_t pid =
        spawn({"/proc/self/exe"},
              {"ZDR_BENCH_CHILD_URI=" + w.uri(), "ZDR_BENCH_CHILD_OUT=" + out_path, "ZDR_BENCH_CHILD_TEXT=" + text,
               fmt::format("ZDR_BENCH_CHILD_SUMMARY={}", static_cast<int>(how)),
               fmt::format("ZDR_BENCH_CHILD_WARM={}", again ? 1 : 0),
               fmt::format("ZDR_BENCH_CHILD_RING_PID={}", w.ring_pid())},
              -1, devnull, devnull);
    if (devnull >= 0) ::close(devnull);
    if (pid < 0) return failure("the child process did not start");
    int status = 0;
    const auto t0 = clock_type::now();
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::duration<double>(clock_type::now() - t0).count() > limit) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return failure(fmt::format("still running after {:.0f} s (stopped)", limit));
        }
        ::usleep(20'000);
    }
    o.doubles_cpu = process_cpu_seconds(w.ring_pid()) - d0;
    std::ifstream in{out_path};
    std::string line;
    std::getline(in, line);
    boost::json::value v;
    if (zdr::json::parse(line, v) || !v.is_object())
        return failure(fmt::format("the child process wrote no figures (status {})", status));
    const auto& obj = v.as_object();
    if (const auto* e = obj.if_contains("error")) return failure(boost::json::value_to<std::string>(*e));
    o.seconds = number_of(obj.at("seconds"));
    o.client_cpu = number_of(obj.at("cpu"));
    o.peak_bytes = number_of(obj.at("peak_bytes"));
    if (const auto* next = obj.if_contains("warm_seconds"); next != nullptr && !next->as_array().empty())
        o.next_seconds = number_of(next->as_array().front());
    // The doubles' CPU of the first statement alone, not of the next one.
    if (const auto* spent = obj.if_contains("warm_doubles_cpu")) o.doubles_cpu -= number_of(*spent);
    for (const auto& n : obj.at("numbers").as_array()) o.numbers.push_back(number_of(n));
    return o;
}

// A profiler's window around the child's statement: with
// ZDR_BENCH_CHILD_PERF="CTL,ACK" (the control and acknowledgement pipes of
// `perf record --control=fifo:CTL,ACK`) only the statement is recorded,
// not the process's start, connection and exit (the window is closed as the
// child starts).
class perf_window {
public:
    perf_window()
    {
        const std::string pipes = env_or("ZDR_BENCH_CHILD_PERF", "");
        const std::size_t comma = pipes.find(',');
        if (comma == std::string::npos) return;
        control_ = ::open(pipes.substr(0, comma).c_str(), O_WRONLY | O_CLOEXEC);
        ack_ = ::open(pipes.substr(comma + 1).c_str(), O_RDONLY | O_CLOEXEC);
    }
    perf_window(const perf_window&) = delete;
    perf_window& operator=(const perf_window&) = delete;
    ~perf_window()
    {
        if (control_ >= 0) ::close(control_);
        if (ack_ >= 0) ::close(ack_);
    }
    void enable() const { say("enable\n"); }
    void disable() const { say("disable\n"); }

private:
    void say(std::string_view command) const
    {
        if (control_ < 0 || ack_ < 0) return;
        if (::write(control_, command.data(), command.size()) != static_cast<ssize_t>(command.size())) return;
        char reply[8];
        (void)::read(ack_, reply, sizeof reply);
    }

    int control_ = -1;
    int ack_ = -1;
};

// The child's side of statement_in_child: one statement, its figures
// written as one JSON line to ZDR_BENCH_CHILD_OUT.
int statement_child()
{
    const std::string out_path = env_or("ZDR_BENCH_CHILD_OUT", "");
    const auto how = static_cast<summary>(env_count("ZDR_BENCH_CHILD_SUMMARY", 0));
    boost::json::object figures;
    // Opened first: a profiler started enabled (which keeps the program's
    // mappings in its record) is told at once to wait for the statement.
    const perf_window window;
    window.disable();
    zdr_handle_t h = nullptr;
    const auto o0 = clock_type::now();
    if (failed(zdr_open(&h, 0))) figures["error"] = "zdr_open";
    const auto o1 = clock_type::now();
    (void)zdr_option_set_timeout(h, static_cast<int>(env_count("ZDR_BENCH_TIMEOUT_S", 600) * 1000));
    if (figures.empty() && failed(zdr_connect(h, env_or("ZDR_BENCH_CHILD_URI", "").c_str())))
        figures["error"] = "zdr_connect";
    const auto o2 = clock_type::now();
    // ZDR_BENCH_CHILD_PAUSE_MS: a pause before the statement, for telling
    // apart what the first statement pays itself from what it meets of the
    // handle's start still running.
    if (const std::int64_t pause = env_count("ZDR_BENCH_CHILD_PAUSE_MS", 0); pause > 0)
        ::usleep(static_cast<useconds_t>(pause * 1000));
    if (figures.empty()) {
        const std::string text = env_or("ZDR_BENCH_CHILD_TEXT", "");
        zdr_query_result_t* r = nullptr;
        const std::int64_t rss = zdr::bench::status_kib("VmRSS");
        // ZDR_BENCH_CHILD_PERF_WARM=1: the profiler's window is around the
        // last warm statement instead of the first.
        const bool profile_warm = env_count("ZDR_BENCH_CHILD_PERF_WARM", 0) != 0;
        if (!profile_warm) window.enable();
        const double c0 = self_cpu_seconds();
        const auto t0 = clock_type::now();
        const zdr_error_t code = zdr_query(h, text.c_str(), &r);
        const auto t1 = clock_type::now();
        const double c1 = self_cpu_seconds();
        if (!profile_warm) window.disable();
        const std::int64_t peak = zdr::bench::status_kib("VmHWM");
        if (failed(code)) {
            std::string error = fmt::format("{:#x}", static_cast<std::uint32_t>(code));
            if (r != nullptr && r->message.length > 0) error += " " + std::string{r->message.data, r->message.length};
            figures["error"] = error;
        } else {
            figures["seconds"] = std::chrono::duration<double>(t1 - t0).count();
            // The statement's window on the monotonic clock, for a profile
            // recorded on that clock (perf record -k CLOCK_MONOTONIC).
            figures["start_ns"] = std::chrono::duration<double, std::nano>(t0.time_since_epoch()).count();
            figures["end_ns"] = std::chrono::duration<double, std::nano>(t1.time_since_epoch()).count();
            figures["cpu"] = c1 - c0;
            figures["peak_bytes"] = static_cast<double>(peak - rss) * 1024.0;
            boost::json::array numbers;
            if (r != nullptr)
                for (const double n : summarise(*r, how)) numbers.emplace_back(n);
            figures["numbers"] = numbers;
        }
        if (r != nullptr) (void)zdr_release(h, r);
        // ZDR_BENCH_CHILD_WARM: the statement that many times more on the
        // same handle, for a first and warm figure of one process when
        // profiling by hand.
        boost::json::array warm;
        const std::int64_t warm_count = env_count("ZDR_BENCH_CHILD_WARM", 0);
        // ZDR_BENCH_CHILD_RING_PID: the doubles' CPU of these statements,
        // which the parent takes out of what the whole child cost them.
        const auto ring = static_cast<pid_t>(env_count("ZDR_BENCH_CHILD_RING_PID", 0));
        const double ring0 = ring > 0 ? process_cpu_seconds(ring) : 0;
        // ZDR_BENCH_CHILD_WARM_PAUSE_MS: a pause before each warm statement, as
        // the parent's warm handle sits idle while DuckDB answers between
        // two of its rounds.
        const std::int64_t warm_pause = env_count("ZDR_BENCH_CHILD_WARM_PAUSE_MS", 0);
        for (std::int64_t i = 0; figures.contains("seconds") && i < warm_count; ++i) {
            if (warm_pause > 0) ::usleep(static_cast<useconds_t>(warm_pause * 1000));
            r = nullptr;
            const bool last = i + 1 == warm_count;
            if (profile_warm && last) window.enable();
            const auto w0 = clock_type::now();
            const zdr_error_t again = zdr_query(h, text.c_str(), &r);
            const auto w1 = clock_type::now();
            if (profile_warm && last) window.disable();
            if (r != nullptr) (void)zdr_release(h, r);
            if (failed(again)) break;
            warm.emplace_back(std::chrono::duration<double>(w1 - w0).count());
            if (last) {
                figures["last_start_ns"] = std::chrono::duration<double, std::nano>(w0.time_since_epoch()).count();
                figures["last_end_ns"] = std::chrono::duration<double, std::nano>(w1.time_since_epoch()).count();
            }
        }
        if (!warm.empty()) figures["warm_seconds"] = warm;
        if (ring > 0) figures["warm_doubles_cpu"] = process_cpu_seconds(ring) - ring0;
    }
    if (h != nullptr) (void)zdr_close(h);
    figures["open_s"] = std::chrono::duration<double>(o1 - o0).count();
    figures["connect_s"] = std::chrono::duration<double>(o2 - o1).count();
    std::ofstream{out_path} << boost::json::serialize(figures) << "\n";
    return 0;
}

// ZDR_BENCH_HOLD: the doubles filled with the tables named (a comma list of
// trades, quotes, small, keyed, trades_full), their URI printed as one line
// "uri <uri>" on standard output, then held until standard input ends; for
// profiling one statement by hand in a child of statement_child()'s kind.
int hold_tables()
{
    std::set<table_kind> need;
    std::stringstream names{env_or("ZDR_BENCH_HOLD", "")};
    for (std::string name; std::getline(names, name, ',');) {
        bool known = false;
        for (const table_kind t :
             {table_kind::trades, table_kind::quotes, table_kind::small, table_kind::keyed, table_kind::full})
            if (name == shape_of(t).name) {
                need.insert(t);
                known = true;
            }
        if (!known) {
            std::fprintf(stderr, "no table %s\n", name.c_str());
            return 1;
        }
    }
    bench_world& w = world();
    if (!w.error().empty() || !w.hold(need)) {
        std::fprintf(stderr, "%s\n", w.error().c_str());
        return 1;
    }
    std::printf("uri %s\n", w.uri().c_str());
    std::fflush(stdout);
    char buffer[256];
    while (::read(0, buffer, sizeof buffer) > 0) {}
    world_slot().reset();
    return 0;
}

// Runs our side of a row once; `numbers` are what its check compares.
outcome run_ours(bench_world& w, const statement_row& row, bool with_numbers)
{
    const std::string text = with_dir(row.text, w.dir());
    std::error_code ignored;
    switch (row.kind) {
    // The first round runs in a child that can be stopped: a statement that
    // runs away is reported, and the rest still run.
    case road::query:
        return with_numbers ? statement_in_child(w, text, row.how, w.limit()) : w.statement(text, row.how);
    case road::first_select: return statement_in_child(w, text, row.how, w.limit(), true);
    case road::copy: {
        const std::string path = w.dir() + "/" + row.file;
        fs::remove(path, ignored);
        outcome o = w.statement(text);
        if (o.seconds >= 0 && with_numbers) {
            const auto reply = w.duck().ask({{"op", "check"}, {"name", row.name}, {"file", path}});
            if (!reply) return failure(w.duck().error());
            for (const auto& n : reply->at("values").as_array()) o.numbers.push_back(number_of(n));
        }
        return o;
    }
    case road::import: {
        // The file its COPY makes, if that did not run.
        const std::string path = w.dir() + "/" + row.file;
        if (!fs::exists(path)) {
            const bool parquet = std::string_view{row.file}.ends_with(".parquet");
            if (w.statement(
                     fmt::format("COPY (SELECT $timestamp, symbol, price, size FROM trades_full) INTO '{}' FORMAT {}",
                                 path, parquet ? "PARQUET" : "CSV"))
                    .seconds < 0)
                return failure(w.error());
        }
        if (w.statement(import_create).seconds < 0) return failure(w.error());
        outcome o = w.statement(text);
        if (o.seconds >= 0 && with_numbers) {
            outcome counted = w.statement(import_count, summary::row);
            if (counted.seconds < 0) o = counted;
            o.numbers = counted.numbers;
        }
        (void)w.statement("DROP TABLE trades_in");
        return o;
    }
    }
    return {};
}

struct duck_outcome {
    double seconds = -1;
    double cpu = 0;
};

duck_outcome run_duck(bench_world& w, const statement_row& row)
{
    const auto reply = w.duck().ask({{"op", "time"}, {"name", row.name}});
    if (!reply) return {};
    return {number_of(reply->at("seconds")), number_of(reply->at("cpu"))};
}

void whole_statement(benchmark::State& state, const statement_row* row)
{
    bench_world& w = world();
    if (!w.error().empty()) return state.SkipWithError(w.error().c_str());
    if (!w.hold(row->tables)) return state.SkipWithError(w.error().c_str());
    const std::int64_t input = row->over_small ? w.rows() / 10 : w.rows();

    // The untimed round, and the check of both results.
    const outcome warm = run_ours(w, *row, true);
    if (warm.seconds < 0) {
        const duck_outcome d = run_duck(w, *row);
        closing_table().push_back({row->label, fmt::format("refused | DuckDB {:.3f} s | {}", d.seconds, warm.error)});
        std::fprintf(stderr, "refused %s: %s\n  %s\n", row->name, with_dir(row->text, w.dir()).c_str(),
                     warm.error.c_str());
        return state.SkipWithError(("refused: " + warm.error).c_str());
    }
    const duck_outcome first = run_duck(w, *row);
    if (first.seconds < 0) return state.SkipWithError(w.duck().error().c_str());
    const auto expected = w.duck().ask({{"op", "check"}, {"name", row->name}});
    if (!expected) return state.SkipWithError(w.duck().error().c_str());
    std::vector<double> theirs;
    for (const auto& n : expected->at("values").as_array()) theirs.push_back(number_of(n));
    const bool same = agree(warm.numbers, theirs);
    std::fprintf(
        stderr,
        "check %s (%s): ours %s, DuckDB %s: %s; first round: ours %.3f s, DuckDB %.3f s; the doubles hold %.0f MB\n",
        row->label, row->name, show(warm.numbers).c_str(), show(theirs).c_str(), same ? "agree" : "DIFFER",
        warm.seconds, first.seconds, w.doubles_mb());
    // The first round ran in a child: one untimed round in this process too,
    // so that every timed round finds a warm handle (a first statement's
    // rounds run it warm there beside the first of a new process).
    const bool beside_warm = row->kind == road::first_select;
    const std::string text = with_dir(row->text, w.dir());
    if ((row->kind == road::query || beside_warm) && w.statement(text).seconds < 0)
        return state.SkipWithError(w.error().c_str());

    double ours = 0, duck = 0, client_cpu = 0, doubles_cpu = 0, duck_cpu = 0, peak = 0, warm_total = 0;
    std::vector<double> ratios, over_warm, over_next;
    std::size_t round = 0;
    for (auto _ : state) {
        outcome o;
        outcome warm_round;
        duck_outcome d;
        if (round++ % 2 == 0) {
            o = run_ours(w, *row, false);
            if (beside_warm) warm_round = w.statement(text);
            d = run_duck(w, *row);
        } else {
            d = run_duck(w, *row);
            if (beside_warm) warm_round = w.statement(text);
            o = run_ours(w, *row, false);
        }
        if (o.seconds < 0) return state.SkipWithError(o.error.c_str());
        if (d.seconds < 0) return state.SkipWithError(w.duck().error().c_str());
        std::string beside_round;
        if (beside_warm) {
            if (warm_round.seconds < 0) return state.SkipWithError(w.error().c_str());
            warm_total += warm_round.seconds;
            over_warm.push_back(o.seconds / warm_round.seconds);
            beside_round = fmt::format(", warm {:.4f} s, first/warm {:.2f}", warm_round.seconds, over_warm.back());
            if (o.next_seconds > 0) {
                over_next.push_back(o.seconds / o.next_seconds);
                beside_round += fmt::format(", next {:.4f} s, first/next {:.2f}", o.next_seconds, over_next.back());
            }
        }
        ratios.push_back(d.seconds / o.seconds);
        std::fprintf(
            stderr, "round %s %zu: ours %.4f s (client CPU %.4f s, doubles CPU %.3f s), DuckDB %.4f s, ratio %.2f%s\n",
            row->name, round, o.seconds, o.client_cpu, o.doubles_cpu, d.seconds, ratios.back(), beside_round.c_str());
        state.SetIterationTime(o.seconds);
        ours += o.seconds;
        duck += d.seconds;
        client_cpu += o.client_cpu;
        doubles_cpu += o.doubles_cpu;
        duck_cpu += d.cpu;
        peak = std::max(peak, o.peak_bytes);
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        if (v.empty()) return 0.0;
        return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    const double lo = ratios.empty() ? 0 : *std::min_element(ratios.begin(), ratios.end());
    const double hi = ratios.empty() ? 0 : *std::max_element(ratios.begin(), ratios.end());
    const double n = static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations() * input);
    state.counters["ratio"] = duck / ours;
    state.counters["ratio_lo"] = lo;
    state.counters["ratio_hi"] = hi;
    state.counters["ratio_median"] = median(ratios);
    state.counters["ours_s"] = ours / n;
    state.counters["duckdb_s"] = duck / n;
    state.counters["client_cpu_s"] = client_cpu / n;
    state.counters["doubles_cpu_s"] = doubles_cpu / n;
    state.counters["duckdb_cpu_s"] = duck_cpu / n;
    state.counters["doubles_limit"] = doubles_cpu > client_cpu ? 1 : 0;
    state.counters["client_peak_mb"] = peak / (1024.0 * 1024.0);
    state.counters["check"] = same ? 1 : 0;
    std::string beside;
    if (beside_warm) {
        state.counters["warm_s"] = warm_total / n;
        const double warm_lo = *std::min_element(over_warm.begin(), over_warm.end());
        const double warm_hi = *std::max_element(over_warm.begin(), over_warm.end());
        state.counters["first_over_warm"] = ours / warm_total;
        state.counters["first_over_warm_median"] = median(over_warm);
        state.counters["first_over_warm_lo"] = warm_lo;
        state.counters["first_over_warm_hi"] = warm_hi;
        beside = fmt::format(" | warm {:.4f} s, first/warm {:.2f} [{:.2f}-{:.2f}]", warm_total / n, median(over_warm),
                             warm_lo, warm_hi);
        if (!over_next.empty()) {
            const auto [next_lo, next_hi] = std::minmax_element(over_next.begin(), over_next.end());
            state.counters["first_over_next_median"] = median(over_next);
            state.counters["first_over_next_lo"] = *next_lo;
            state.counters["first_over_next_hi"] = *next_hi;
            beside += fmt::format(", first/next {:.2f} [{:.2f}-{:.2f}]", median(over_next), *next_lo, *next_hi);
        }
    }
    closing_table().push_back(
        {row->label,
         fmt::format("{:.2f} [{:.2f}-{:.2f}] | {:.4f} | {:.4f} | {:.4f} | {:.3f} | {}{}{}", median(ratios), lo, hi,
                     ours / n, duck / n, client_cpu / n, doubles_cpu / n,
                     doubles_cpu > client_cpu ? "doubles" : "client", beside, same ? "" : " | results DIFFER")});
}

// The closing table, once every benchmark has run.
void print_closing_table()
{
    if (closing_table().empty()) return;
    std::fprintf(stderr,
                 "\n| work (%lld rows) | ratio ours/DuckDB, median [round lo-hi] | ours s | DuckDB s | client CPU s "
                 "| doubles CPU s | limit |\n|---|---|---|---|---|---|---|\n",
                 static_cast<long long>(env_count("ZDR_BENCH_ROWS", 10'000'000)));
    for (const measured_row& r : closing_table())
        std::fprintf(stderr, "| %s | %s |\n", r.label.c_str(), r.figures.c_str());
}

void register_statements()
{
    const auto rounds = env_count("ZDR_BENCH_ROUNDS", 3);
    for (const statement_row& row : statement_rows()) {
        const std::string name = row.benchmark != nullptr ? row.benchmark : row.name;
        benchmark::RegisterBenchmark(name.c_str(), whole_statement, &row)
            ->Iterations(rounds)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
}

} // namespace

// The benchmarks, then the handle, the doubles and DuckDB ended in that
// order; or, in a child of statement_in_child, its one statement.
int run(int argc, char** argv)
{
    if (!env_or("ZDR_BENCH_CHILD_OUT", "").empty()) return statement_child();
    if (!env_or("ZDR_BENCH_HOLD", "").empty()) return hold_tables();
    register_statements();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    world_slot().reset();
    print_closing_table();
    benchmark::Shutdown();
    return 0;
}

} // namespace bench_statements

int main(int argc, char** argv) { return bench_statements::run(argc, argv); }
