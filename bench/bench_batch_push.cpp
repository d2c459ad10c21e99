// Rows per second through zdr_exp_batch_push_with_options into node doubles
// on loopback: the feed handler's orders table (three symbol columns, a
// string, an int64 and four doubles), 100,000 rows per push in the fast
// mode, to one and to three nodes, with the sealed channel and LZ4 body
// compression each on or off. Each iteration pushes the same batch into
// nodes that only decode and acknowledge the rows (the client's own
// ceiling, the same-run baseline) and into nodes that store them.
//
// Each cluster takes a few untimed pushes before the timed ones, so the
// figures leave out what only a handle's first pushes pay (opening
// connections, creating symbols, growing the heap).
//
// Counters: rows/s (storing nodes) and "ack rows/s" (acknowledging nodes),
// x_ack (storing time over acknowledging time), the calling thread's CPU
// milliseconds per push for each, and socket bytes/s: the bytes that
// crossed the loopback interface during the storing pushes (/proc/net/dev,
// "lo" received bytes): the client's frames to the nodes and the nodes'
// short replies, after compression and sealing. Run it on an otherwise idle
// machine: any other loopback traffic counts too.
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/test_keys.hpp"
#include "tests/support/node/node_server.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/client/requests/named_id.hpp"
#include "zdr/client/tables/reserved_columns.hpp"
#include "zdr/client/tables/table_operations.hpp"
#include "zdr/network/endpoint.hpp"
#include "zdr/zdr_api.h"

namespace bench_batch_push {

namespace {

using namespace zdr;
namespace node = zdr::test::node;

constexpr std::size_t rows_per_push = 100'000;
constexpr std::int64_t five_minutes = 300000;
constexpr int warm_up_pushes = 4;

std::uint64_t written_bytes()
{
    std::ifstream dev{"/proc/net/dev"};
    std::string line;
    while (std::getline(dev, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        name.erase(0, name.find_first_not_of(' '));
        if (name != "lo") continue;
        std::istringstream fields{line.substr(colon + 1)};
        std::uint64_t received = 0;
        fields >> received;
        return received;
    }
    return 0;
}

struct orders {
    std::vector<zdr_timespec_t> ts;
    std::vector<std::string> ids;
    std::vector<zdr_string_t> type, order_id, reason, stop;
    std::vector<std::int64_t> sequence;
    std::vector<double> price, funds, size, old_size;
    std::vector<zdr_exp_batch_push_column_t> columns;
    zdr_exp_batch_push_table_t table{};

    orders(const char* name, std::int64_t day)
    {
        static const char* types[] = {"received", "open", "done", "change", "match"};
        static const char* reasons[] = {"", "filled", "canceled"};
        std::mt19937_64 random{static_cast<std::uint64_t>(day) + 1};
        std::int64_t ns = (1709251200LL + day * 86400) * 1'000'000'000;
        ids.reserve(rows_per_push);
        for (std::size_t i = 0; i < rows_per_push; ++i) {
            ns += 1 + static_cast<std::int64_t>(random() % 1'700'000'000);
            ts.push_back({ns / 1'000'000'000, ns % 1'000'000'000});
            ids.push_back(fmt::format("{:016x}-{:08x}-{}", random(), random() & 0xffffffff, i));
            sequence.push_back(static_cast<std::int64_t>(i));
            price.push_back(60000.0 + static_cast<double>(random() % 100000) / 100.0);
            funds.push_back(static_cast<double>(random() % 1000));
            size.push_back(static_cast<double>(random() % 1000) / 1000.0);
            old_size.push_back(0.0);
        }
        for (std::size_t i = 0; i < rows_per_push; ++i) {
            const char* t = types[random() % 5];
            const char* r = reasons[random() % 3];
            type.push_back({t, std::strlen(t)});
            reason.push_back({r, std::strlen(r)});
            stop.push_back({"", 0});
            order_id.push_back({ids[i].data(), ids[i].size()});
        }
        columns = {
            {"type", zdr_column_type_string, type.data()},        {"order_id", zdr_column_type_string, order_id.data()},
            {"sequence", zdr_column_type_int64, sequence.data()}, {"reason", zdr_column_type_string, reason.data()},
            {"stop", zdr_column_type_string, stop.data()},        {"price", zdr_column_type_double, price.data()},
            {"funds", zdr_column_type_double, funds.data()},      {"size", zdr_column_type_double, size.data()},
            {"old_size", zdr_column_type_double, old_size.data()}};
        table.name = name;
        table.data = {rows_per_push, columns.size(), ts.data(), columns.data()};
    }
};

// One cluster of node doubles and a handle connected to it, with the
// benchmark's orders table created.
class pushing_client {
public:
    pushing_client(std::size_t nodes, bool sealed, bool lz4, bool kept)
        : creds_{node::test_credentials::generate()}, cluster_{options(nodes, sealed, creds_)}
    {
        if (!kept) {
            node::node_parameters acknowledge_only;
            acknowledge_only.keep_pushed_rows = false;
            for (std::size_t i = 0; i < nodes; ++i) cluster_.node(i).set_parameters(acknowledge_only);
        }
        if (zdr_open(&h_, 0) != zdr_e_ok) {
            error_ = "zdr_open";
            return;
        }
        (void)zdr_option_set_timeout(h_, 120000);
        (void)zdr_option_set_compression(h_, lz4 ? 1 : 0);
        (void)zdr_option_set_encryption(h_, sealed ? 2 : 0);
        if (sealed) zdr::bench::use_test_keys(h_, creds_);
        const std::string uri = cluster_.uri();
        if (zdr_connect(h_, uri.c_str()) != zdr_e_ok) {
            error_ = h_->last_error().second;
            return;
        }
        const client::column_info_text columns[] = {{"$timestamp", 3, nullptr},
                                                    {"type", 5, "coinbase_orders"},
                                                    {"order_id", 4, nullptr},
                                                    {"sequence", 2, nullptr},
                                                    {"reason", 5, "coinbase_reasons"},
                                                    {"stop", 5, "coinbase_stop"},
                                                    {"price", 0, nullptr},
                                                    {"funds", 0, nullptr},
                                                    {"size", 0, nullptr},
                                                    {"old_size", 0, nullptr}};
        (void)client::create_table(*h_, zdr::make_entry_id(table_name), five_minutes, 0, columns, false);
    }
    pushing_client(const pushing_client&) = delete;
    pushing_client& operator=(const pushing_client&) = delete;
    ~pushing_client() { (void)zdr_close(h_); }

    [[nodiscard]] const std::string& error() const noexcept { return error_; }

    // Pushes the batch; adds the calling thread's CPU time to `cpu_seconds`.
    [[nodiscard]] bool push(const orders& batch, double& cpu_seconds)
    {
        const double before = thread_cpu_seconds();
        const zdr_error_t r = zdr_exp_batch_push_with_options(h_, zdr_exp_batch_push_fast, &batch.table, nullptr, 1);
        cpu_seconds += thread_cpu_seconds() - before;
        if (r != zdr_e_ok) error_ = h_->last_error().second;
        return r == zdr_e_ok;
    }

    static constexpr const char* table_name = "coinbase/BTC-USD/orders_buy";

private:
    static node::node_options options(std::size_t nodes, bool sealed, const node::test_credentials& creds)
    {
        node::node_options o;
        o.count = nodes;
        if (sealed) o.security = creds.node_side();
        return o;
    }
    static double thread_cpu_seconds()
    {
        ::timespec t{};
        (void)clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    }

    node::test_credentials creds_;
    node::node_cluster cluster_;
    zdr_handle_t h_ = nullptr;
    std::string error_;
};

// Each iteration pushes one batch into nodes that only acknowledge it (the
// baseline: the client's own ceiling) and the same batch into nodes that
// store it, back to back, so both see the same processor speed. The
// iteration time is the storing push's.
void BM_batch_push(benchmark::State& state)
{
    const std::size_t nodes = static_cast<std::size_t>(state.range(0));
    const bool sealed = state.range(1) != 0;
    const bool lz4 = state.range(2) != 0;

    pushing_client acknowledging{nodes, sealed, lz4, false};
    pushing_client storing{nodes, sealed, lz4, true};
    if (!acknowledging.error().empty()) return state.SkipWithError(acknowledging.error().c_str());
    if (!storing.error().empty()) return state.SkipWithError(storing.error().c_str());

    std::int64_t day = 0;
    std::uint64_t bytes = 0;
    double ack_seconds = 0, ack_cpu = 0, store_seconds = 0, store_cpu = 0;
    using clock = std::chrono::steady_clock;
    // Untimed pushes into each cluster first: a handle's first pushes open
    // its pool's connections to the nodes (one per wave in flight) and create
    // the symbols, and the process's allocator grows its heap to the size of
    // a push; the pushes of a running feed (the figures) pay none of that.
    for (int i = 0; i < warm_up_pushes; ++i) {
        const orders warm_up{pushing_client::table_name, day++};
        double ignored = 0;
        if (!acknowledging.push(warm_up, ignored)) return state.SkipWithError(acknowledging.error().c_str());
        if (!storing.push(warm_up, ignored)) return state.SkipWithError(storing.error().c_str());
    }
    for (auto _ : state) {
        const orders batch{pushing_client::table_name, day++};
        const auto t0 = clock::now();
        const bool acknowledged = acknowledging.push(batch, ack_cpu);
        const auto t1 = clock::now();
        const std::uint64_t before = written_bytes();
        const auto t2 = clock::now();
        const bool stored = storing.push(batch, store_cpu);
        const auto t3 = clock::now();
        bytes += written_bytes() - before;
        if (!acknowledged) return state.SkipWithError(acknowledging.error().c_str());
        if (!stored) return state.SkipWithError(storing.error().c_str());
        ack_seconds += std::chrono::duration<double>(t1 - t0).count();
        const double s = std::chrono::duration<double>(t3 - t2).count();
        store_seconds += s;
        state.SetIterationTime(s);
    }
    const double rows = static_cast<double>(state.iterations() * rows_per_push);
    const double pushes = static_cast<double>(state.iterations());
    state.counters["rows/s"] = benchmark::Counter(rows, benchmark::Counter::kIsRate);
    state.counters["ack rows/s"] = ack_seconds > 0 ? rows / ack_seconds : 0.0;
    state.counters["x_ack"] = ack_seconds > 0 ? store_seconds / ack_seconds : 0.0;
    state.counters["cpu ms/push"] = store_cpu * 1e3 / pushes;
    state.counters["ack cpu ms/push"] = ack_cpu * 1e3 / pushes;
    state.counters["socket bytes/s"] = benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kIsRate);
}

} // namespace

// nodes, sealed, LZ4
BENCHMARK(BM_batch_push)
    ->ArgNames({"nodes", "sealed", "lz4"})
    ->ArgsProduct({{1, 3}, {0, 1}, {0, 1}})
    ->Iterations(16)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

} // namespace bench_batch_push
