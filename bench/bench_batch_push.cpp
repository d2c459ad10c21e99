// Rows per second through zdr_exp_batch_push_with_options into node doubles
// on loopback: the feed handler's orders table (three symbol columns, a
// string, an int64 and four doubles), 100,000 rows per push in the fast
// mode, to one and to three nodes, with the sealed channel and LZ4 body
// compression each on or off, into nodes that store the rows ("kept" 1)
// or only decode and acknowledge them ("kept" 0: the client's own ceiling,
// the baseline of the storing runs).
//
// Counters: rows/s, and socket bytes/s: the bytes that crossed the loopback
// interface during the pushes (/proc/net/dev, "lo" received bytes): the
// client's frames to the nodes and the nodes' short replies, after
// compression and sealing. Run it on an otherwise idle machine: any other
// loopback traffic counts too.
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "tests/support/node/node_server.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/client/requests/named_id.hpp"
#include "zdr/client/tables/reserved_columns.hpp"
#include "zdr/client/tables/table_operations.hpp"
#include "zdr/network/endpoint.hpp"
#include "zdr/protocol/key_text.hpp"
#include "zdr/zdr_api.h"

namespace bench_batch_push {

namespace {

using namespace zdr;
namespace node = zdr::test::node;

constexpr std::size_t rows_per_push = 100'000;
constexpr std::int64_t five_minutes = 300000;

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

std::string key_text(const std::array<std::uint8_t, 32>& bytes, bool secret)
{
    crypto::key_pair pair;
    if (secret) {
        pair.secret_bytes = bytes;
        pair.secret_present = true;
        return crypto::format_secret_key(pair);
    }
    pair.public_bytes = bytes;
    pair.public_present = true;
    return crypto::format_public_key(pair);
}

void BM_batch_push(benchmark::State& state)
{
    const std::size_t nodes = static_cast<std::size_t>(state.range(0));
    const bool sealed = state.range(1) != 0;
    const bool lz4 = state.range(2) != 0;
    const bool kept = state.range(3) != 0;

    const node::test_credentials creds = node::test_credentials::generate();
    node::node_options o;
    o.count = nodes;
    if (sealed) o.security = creds.node_side();
    node::node_cluster cluster{o};
    if (!kept) {
        node::node_parameters acknowledge_only;
        acknowledge_only.keep_pushed_rows = false;
        for (std::size_t i = 0; i < nodes; ++i) cluster.node(i).set_parameters(acknowledge_only);
    }

    zdr_handle_t h = nullptr;
    if (zdr_open(&h, 0) != zdr_e_ok) return state.SkipWithError("zdr_open");
    (void)zdr_option_set_timeout(h, 120000);
    (void)zdr_option_set_compression(h, lz4 ? 1 : 0);
    (void)zdr_option_set_encryption(h, sealed ? 2 : 0);
    if (sealed) {
        (void)zdr_option_set_cluster_public_key(h, key_text(creds.cluster_public_key, false).c_str());
        (void)zdr_option_set_user_credentials(h, creds.user_name.c_str(),
                                              key_text(creds.user_secret_key, true).c_str());
    }
    const std::string uri = cluster.uri();
    if (zdr_connect(h, uri.c_str()) != zdr_e_ok) {
        state.SkipWithError(h->last_error().second.c_str());
        (void)zdr_close(h);
        return;
    }
    const char* name = "coinbase/BTC-USD/orders_buy";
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
    (void)client::create_table(*h, zdr::make_entry_id(name), five_minutes, 0, columns, false);

    std::int64_t day = 0;
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        orders batch{name, day++};
        const std::uint64_t before = written_bytes();
        state.ResumeTiming();
        const zdr_error_t r = zdr_exp_batch_push_with_options(h, zdr_exp_batch_push_fast, &batch.table, nullptr, 1);
        state.PauseTiming();
        bytes += written_bytes() - before;
        if (r != zdr_e_ok) state.SkipWithError(h->last_error().second.c_str());
        state.ResumeTiming();
    }
    state.counters["rows/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * rows_per_push), benchmark::Counter::kIsRate);
    state.counters["socket bytes/s"] = benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kIsRate);
    (void)zdr_close(h);
}

} // namespace

// nodes, sealed, LZ4, rows kept by the nodes
BENCHMARK(BM_batch_push)
    ->ArgNames({"nodes", "sealed", "lz4", "kept"})
    ->ArgsProduct({{1, 3}, {0, 1}, {0, 1}, {0, 1}})
    ->Iterations(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace bench_batch_push
