// The batch push end to end: the C entry point against three node doubles,
// which decode the push bodies and store rows per table and shard.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/client/push/connected_ring.hpp"
#include "tests/support/node/entry_store.hpp"
#include "tests/support/node/node_server.hpp"
#include "tests/support/node/ops_push.hpp"
#include "zdr/api/call_barrier.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/client/metadata/symbol_cache.hpp"
#include "zdr/client/metadata/table_info.hpp"
#include "zdr/client/push/batch_push.hpp"
#include "zdr/client/requests/named_id.hpp"
#include "zdr/client/tables/reserved_columns.hpp"
#include "zdr/client/tables/table_operations.hpp"
#include "zdr/crypto/skein.hpp"
#include "zdr/network/endpoint.hpp"
#include "zdr/zdr_api.h"

namespace {

using namespace zdr;
namespace node = zdr::test::node;

// The feed handler's orders table: $timestamp, type SYMBOL, order_id
// STRING, sequence INT64, reason SYMBOL, stop SYMBOL, price, funds, size,
// old_size DOUBLE; 5-minute shards.
constexpr std::int64_t five_minutes = 300000;

void create_orders_table(zdr_handle_t h, const std::string& name)
{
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
    ASSERT_EQ(client::create_table(*h, zdr::make_entry_id(name), five_minutes, 0, columns, false), zdr_e_ok);
}

// The caller's side of one push of the orders table.
struct orders_batch {
    std::vector<zdr_timespec_t> ts;
    std::vector<std::string> ids;
    std::vector<zdr_string_t> type, order_id, reason, stop;
    std::vector<std::int64_t> sequence;
    std::vector<double> price, funds, size, old_size;
    std::vector<zdr_exp_batch_push_column_t> columns;
    zdr_exp_batch_push_table_t table{};

    orders_batch(const std::string& name, std::size_t rows, std::uint32_t seed, std::int64_t day = 0)
    {
        static const char* types[] = {"received", "open", "done", "change", "match"};
        static const char* reasons[] = {"", "filled", "canceled"};
        static const char* stops[] = {"", "loss", "entry"};
        std::mt19937_64 random{seed};
        ts.reserve(rows);
        ids.reserve(rows);
        // One day from 2024-03-01, every row a little later than the last.
        std::int64_t ns = (1709251200LL + day * 86400) * 1'000'000'000;
        for (std::size_t i = 0; i < rows; ++i) {
            ns += 1 + static_cast<std::int64_t>(random() % 172'800'000);
            ts.push_back({ns / 1'000'000'000, ns % 1'000'000'000});
            ids.push_back(fmt::format("{:016x}-{}", random(), i));
            sequence.push_back(static_cast<std::int64_t>(1000000 + i));
            price.push_back(60000.0 + static_cast<double>(random() % 100000) / 100.0);
            funds.push_back(i % 7 == 0 ? std::numeric_limits<double>::quiet_NaN() : static_cast<double>(i));
            size.push_back(static_cast<double>(random() % 1000) / 1000.0);
            old_size.push_back(-static_cast<double>(i));
        }
        for (std::size_t i = 0; i < rows; ++i) {
            const char* t = types[random() % 5];
            const char* r = reasons[random() % 3];
            const char* s = stops[random() % 3];
            type.push_back({t, std::strlen(t)});
            reason.push_back({r, std::strlen(r)});
            stop.push_back({s, std::strlen(s)});
            order_id.push_back({ids[i].data(), ids[i].size()});
        }
        columns = {
            {"type", zdr_column_type_string, type.data()},        {"order_id", zdr_column_type_string, order_id.data()},
            {"sequence", zdr_column_type_int64, sequence.data()}, {"reason", zdr_column_type_string, reason.data()},
            {"stop", zdr_column_type_string, stop.data()},        {"price", zdr_column_type_double, price.data()},
            {"funds", zdr_column_type_double, funds.data()},      {"size", zdr_column_type_double, size.data()},
            {"old_size", zdr_column_type_double, old_size.data()}};
        table.name = nullptr;
        table.data = {rows, columns.size(), ts.data(), columns.data()};
        name_ = name;
        table.name = name_.c_str();
    }

    // A digest of every byte the caller handed over, through every pointer.
    [[nodiscard]] std::array<std::uint8_t, 32> digest() const
    {
        zdr::skein256_context ctx;
        zdr::skein256_init(ctx, 256);
        auto add = [&](const void* p, std::size_t n) { zdr::skein256_update(ctx, p, n); };
        add(&table, sizeof table);
        add(columns.data(), columns.size() * sizeof(columns[0]));
        add(ts.data(), ts.size() * sizeof(ts[0]));
        for (const auto* strings : {&type, &order_id, &reason, &stop}) {
            add(strings->data(), strings->size() * sizeof(zdr_string_t));
            for (const auto& s : *strings) add(s.data, s.length);
        }
        add(sequence.data(), sequence.size() * 8);
        for (const auto* d : {&price, &funds, &size, &old_size}) add(d->data(), d->size() * 8);
        std::array<std::uint8_t, 32> out{};
        zdr::skein256_final(ctx, out.data());
        return out;
    }

private:
    std::string name_;
};

class push_cluster : public zdr::test::connected_ring {
protected:
    void create_orders(const std::string& name) { create_orders_table(h, name); }

    std::vector<node::pushed_row> rows_of(const std::string& table)
    {
        std::vector<node::pushed_row> all;
        for (std::size_t i = 0; i < cluster.size(); ++i) {
            auto part = node::pushed_rows(cluster.node(i).core(), table);
            // Within one shard the rows arrive in time order.
            for (std::size_t k = 1; k < part.size(); ++k) {
                if (part[k].shard_start != part[k - 1].shard_start) continue;
                EXPECT_LE(std::make_pair(part[k - 1].seconds, part[k - 1].nanoseconds),
                          std::make_pair(part[k].seconds, part[k].nanoseconds));
            }
            all.insert(all.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
        }
        std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
            return std::tie(a.seconds, a.nanoseconds) < std::tie(b.seconds, b.nanoseconds);
        });
        return all;
    }

    // Every stored row equals the caller's, symbols decoded through the
    // handle's symbol caches.
    void expect_rows_equal(const orders_batch& b, const std::vector<node::pushed_row>& rows)
    {
        ASSERT_EQ(rows.size(), b.ts.size());
        auto orders = client::symbol_table_handle_init(*h, "coinbase_orders");
        auto reasons = client::symbol_table_handle_init(*h, "coinbase_reasons");
        auto stops = client::symbol_table_handle_init(*h, "coinbase_stop");
        for (auto* t : {&orders, &reasons, &stops}) ASSERT_EQ(client::symbol_cache_refresh(*t), zdr_e_ok);
        auto symbol = [](client::symbol_table_handle& t, const node::pushed_cell& c) -> std::string {
            const auto code = std::get<std::int64_t>(c);
            const auto s = t.find_symbol(code);
            return s ? std::string{*s} : std::string{"<unknown>"};
        };
        auto text = [](const zdr_string_t& s) { return std::string(s.data, s.length); };
        std::size_t mismatches = 0;
        for (std::size_t i = 0; i < rows.size() && mismatches < 5; ++i) {
            const auto& r = rows[i];
            ASSERT_EQ(r.cells.size(), 9u);
            const bool same =
                r.seconds == b.ts[i].tv_sec && r.nanoseconds == b.ts[i].tv_nsec && r.shard_start % five_minutes == 0 &&
                symbol(orders, r.cells[0]) == text(b.type[i]) && std::get<std::string>(r.cells[1]) == b.ids[i] &&
                std::get<std::int64_t>(r.cells[2]) == b.sequence[i] &&
                symbol(reasons, r.cells[3]) == text(b.reason[i]) && symbol(stops, r.cells[4]) == text(b.stop[i]) &&
                std::get<double>(r.cells[5]) == b.price[i] &&
                (std::isnan(b.funds[i]) ? std::isnan(std::get<double>(r.cells[6]))
                                        : std::get<double>(r.cells[6]) == b.funds[i]) &&
                std::get<double>(r.cells[7]) == b.size[i] && std::get<double>(r.cells[8]) == b.old_size[i];
            if (!same) {
                ++mismatches;
                ADD_FAILURE() << "row " << i << " differs";
            }
        }
    }
};

constexpr std::size_t million = 1'000'000;

TEST_F(push_cluster, a_million_orders_read_back_exactly_in_every_mode)
{
    const struct {
        zdr_exp_batch_push_mode_t mode;
        const char* table;
    } modes[] = {{zdr_exp_batch_push_transactional, "coinbase/BTC-USD/orders_transactional"},
                 {zdr_exp_batch_push_fast, "coinbase/BTC-USD/orders_fast"},
                 {zdr_exp_batch_push_async, "coinbase/BTC-USD/orders_async"},
                 {zdr_exp_batch_push_truncate, "coinbase/BTC-USD/orders_truncate"}};
    std::uint32_t seed = 1;
    for (const auto& m : modes) {
        SCOPED_TRACE(m.table);
        create_orders(m.table);
        orders_batch b{m.table, million, seed++};
        const auto before = b.digest();
        ASSERT_EQ(zdr_exp_batch_push_with_options(h, m.mode, &b.table, nullptr, 1), zdr_e_ok) << h->last_error().second;
        EXPECT_EQ(b.digest(), before) << "the caller's buffers are untouched";
        expect_rows_equal(b, rows_of(m.table));
    }
    std::uint64_t async_requests = 0, truncating = 0;
    for (std::size_t i = 0; i < cluster.size(); ++i) {
        async_requests += node::push_requests(cluster.node(i).core(), 146);
        truncating += node::push_requests(cluster.node(i).core(), 145);
    }
    EXPECT_GT(async_requests, 256u) << "a day of 5-minute shards: the chunked path";
    EXPECT_EQ(truncating, 0u) << "no truncate ranges: plain writes";
}

TEST_F(push_cluster, truncate_ranges_replace_the_rows_inside_them)
{
    const std::string name = "coinbase/BTC-USD/orders_replaced";
    create_orders(name);
    orders_batch first{name, 2000, 7};
    ASSERT_EQ(zdr_exp_batch_push_with_options(h, zdr_exp_batch_push_fast, &first.table, nullptr, 1), zdr_e_ok);
    // The second push truncates the whole first batch's time span and writes 500 rows.
    orders_batch second{name, 500, 8};
    const zdr_time_range_t all{first.ts.front(), {first.ts.back().tv_sec + 1, 0}};
    second.table.truncate_ranges = &all;
    second.table.truncate_range_count = 1;
    ASSERT_EQ(zdr_exp_batch_push_with_options(h, zdr_exp_batch_push_truncate, &second.table, nullptr, 1), zdr_e_ok)
        << h->last_error().second;
    expect_rows_equal(second, rows_of(name));
}

// Symbol values are told apart by their text, whatever their address:
// views of one buffer that differ only in length are different symbols, and
// equal texts at different addresses are one symbol. Two hundred more
// values, in an order that keeps changing, are more than the rows' address
// table holds at once: each row still takes its own value's code.
TEST_F(push_cluster, symbols_that_share_their_bytes_keep_their_own_codes)
{
    const std::string name = "coinbase/BTC-USD/orders_shared_bytes";
    create_orders(name);
    orders_batch b{name, 3000, 5};
    static const char shared[] = "openclose";
    std::vector<std::string> copies;
    for (int i = 0; i < 50; ++i) copies.push_back(i % 2 == 0 ? "open" : "openclose");
    std::vector<std::string> many;
    for (int i = 0; i < 200; ++i) many.push_back("kind-" + std::to_string(i));
    for (std::size_t i = 0; i < b.type.size(); ++i) {
        switch (i % 7) {
        case 0: b.type[i] = {shared, 4}; break;     // "open"
        case 1: b.type[i] = {shared, 9}; break;     // "openclose"
        case 2: b.type[i] = {shared + 4, 5}; break; // "close"
        case 3: b.type[i] = {shared, 0}; break;     // the empty symbol
        case 4: b.type[i] = {nullptr, 0}; break;    // the empty symbol too
        case 5: b.type[i] = {many[i * 37 % 200].data(), many[i * 37 % 200].size()}; break;
        default: b.type[i] = {copies[i % 50].data(), copies[i % 50].size()}; break;
        }
    }
    ASSERT_EQ(zdr_exp_batch_push_with_options(h, zdr_exp_batch_push_fast, &b.table, nullptr, 1), zdr_e_ok)
        << h->last_error().second;
    expect_rows_equal(b, rows_of(name));
}

// Pushes on one handle whose symbols its cache already holds, beside pushes
// that bring new ones: every row reads back with its own texts, and a
// refused batch creates none of its new symbols (nothing is written before
// the checks pass, the symbols included). The cases run in order on one
// table; the new symbols are "liquidated" (a type) and "expired" (a
// reason), the expected rows are the batches themselves.
TEST_F(push_cluster, pushes_of_cached_and_new_symbols_store_their_own_texts)
{
    const std::string name = "coinbase/BTC-USD/orders_cached_symbols";
    create_orders(name);
    static const char liquidated[] = "liquidated";
    static const char expired[] = "expired";
    static const char bad_text[] = {'\xc3', '('}; // a lead byte without its continuation
    struct push_case {
        const char* what;
        std::int64_t day;
        bool new_symbols; // rows 5 and 2900 take the new symbols
        bool bad_row;     // row 2990's order_id is not UTF-8
        zdr_error_t expected;
    };
    const push_case cases[] = {
        {"first push: every symbol created", 0, false, false, zdr_e_ok},
        {"the same symbols, all cached", 1, false, false, zdr_e_ok},
        {"new symbols and a bad row: refused", 2, true, true, zdr_e_invalid_argument},
        {"cached symbols and a bad row: refused", 3, false, true, zdr_e_invalid_argument},
        {"new symbols beside cached ones", 4, true, false, zdr_e_ok},
        {"all cached again, the new ones included", 5, true, false, zdr_e_ok},
    };
    std::vector<std::unique_ptr<orders_batch>> stored;
    for (const push_case& c : cases) {
        SCOPED_TRACE(c.what);
        auto b = std::make_unique<orders_batch>(name, 3000, static_cast<std::uint32_t>(20 + c.day), c.day);
        if (c.new_symbols) {
            for (const std::size_t row : {std::size_t{5}, std::size_t{2900}}) {
                b->type[row] = {liquidated, std::strlen(liquidated)};
                b->reason[row] = {expired, std::strlen(expired)};
            }
        }
        if (c.bad_row) b->order_id[2990] = {bad_text, sizeof bad_text};
        EXPECT_EQ(zdr_exp_batch_push_with_options(h, zdr_exp_batch_push_fast, &b->table, nullptr, 1), c.expected)
            << h->last_error().second;
        if (c.expected == zdr_e_ok) stored.push_back(std::move(b));
        if (c.day == 2) {
            // The refused batch's new symbols were never created: a handle
            // of its own asks the cluster.
            zdr_handle_t other = nullptr;
            ASSERT_EQ(zdr_open(&other, 0), zdr_e_ok);
            const std::string uri = cluster.uri();
            ASSERT_EQ(zdr_connect(other, uri.c_str()), zdr_e_ok);
            for (const auto& [table, symbol] :
                 {std::pair{"coinbase_orders", liquidated}, std::pair{"coinbase_reasons", expired}}) {
                auto t = client::symbol_table_handle_init(*other, table);
                client::symbol_set wanted, not_found;
                wanted.insert(symbol);
                EXPECT_EQ(client::symbol_cache_resolve_symbols(t, wanted, not_found), zdr_e_ok);
                EXPECT_TRUE(not_found.contains(symbol)) << symbol;
            }
            EXPECT_EQ(zdr_close(other), zdr_e_ok);
        }
    }
    // Each stored batch holds one day of rows: they read back batch after batch.
    const auto rows = rows_of(name);
    ASSERT_EQ(rows.size(), stored.size() * 3000);
    for (std::size_t k = 0; k < stored.size(); ++k) {
        SCOPED_TRACE(k);
        expect_rows_equal(*stored[k], {rows.begin() + static_cast<std::ptrdiff_t>(k * 3000),
                                       rows.begin() + static_cast<std::ptrdiff_t>((k + 1) * 3000)});
    }
}

TEST_F(push_cluster, a_transactional_push_with_a_node_down_commits_nothing)
{
    const std::string name = "coinbase/BTC-USD/orders_partial";
    create_orders(name);
    orders_batch b{name, 20000, 3};
    // The symbols and the table's description are known first (a push of
    // another table with the same symbols), so that only the push itself
    // meets the dead node.
    const std::string other = name + "_warm";
    create_orders(other);
    orders_batch warm{other, 1000, 3};
    ASSERT_EQ(zdr_exp_batch_push_with_options(h, zdr_exp_batch_push_fast, &warm.table, nullptr, 1), zdr_e_ok);
    ASSERT_EQ(client::get_table_columns(*h, zdr::make_entry_id(name), true).code, zdr_e_ok);
    cluster.node(2).stop();
    const zdr_error_t r = zdr_exp_batch_push_with_options(h, zdr_exp_batch_push_transactional, &b.table, nullptr, 1);
    EXPECT_TRUE(is_failure(r)) << std::hex << r;
    EXPECT_NE(h->last_error().second.find("at zdr_exp_batch_push_with_options: "), std::string::npos);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(node::pushed_rows(cluster.node(i).core(), name).empty()) << "node " << i;
        EXPECT_EQ(cluster.node(i).core().state<node::entry_store>().staged(), 0u) << "rolled back on node " << i;
    }
}

// More shard requests than a chunk go out in waves while the rest are
// still being serialised: a node that is down still rolls every wave back.
TEST_F(push_cluster, a_transactional_push_in_waves_with_a_node_down_commits_nothing)
{
    const std::string name = "coinbase/BTC-USD/orders_partial_waves";
    create_orders(name);
    // 3000 rows 30 s apart: 25 hours, 300 five-minute shards, each one request.
    orders_batch b{name, 3000, 4};
    for (std::size_t i = 0; i < b.ts.size(); ++i) b.ts[i] = {1709251200 + static_cast<std::int64_t>(i) * 30, 0};
    const std::string other = name + "_warm";
    create_orders(other);
    orders_batch warm{other, 1000, 4};
    ASSERT_EQ(zdr_exp_batch_push_with_options(h, zdr_exp_batch_push_fast, &warm.table, nullptr, 1), zdr_e_ok);
    ASSERT_EQ(client::get_table_columns(*h, zdr::make_entry_id(name), true).code, zdr_e_ok);
    cluster.node(2).stop();
    const zdr_error_t r = zdr_exp_batch_push_with_options(h, zdr_exp_batch_push_transactional, &b.table, nullptr, 1);
    EXPECT_TRUE(is_failure(r)) << std::hex << r;
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(node::pushed_rows(cluster.node(i).core(), name).empty()) << "node " << i;
        EXPECT_EQ(cluster.node(i).core().state<node::entry_store>().staged(), 0u) << "rolled back on node " << i;
    }
}

// A push of more requests than a chunk goes out in waves, each wave taking
// one of the pool's connections to every node it reaches: a pool of fewer
// connections per node than the usual eight gets no more waves than it has
// connections (a wave more would wait for one to come back), and every row
// arrives. 300 shard requests, chunks of 256: two waves at least.
TEST_F(push_cluster, a_push_in_waves_takes_no_more_waves_than_connections_per_node)
{
    const std::string name = "coinbase/BTC-USD/orders_few_connections";
    create_orders(name);
    orders_batch warm{name, 10, 3};
    ASSERT_EQ(zdr_exp_batch_push_with_options(h, zdr_exp_batch_push_fast, &warm.table, nullptr, 1), zdr_e_ok);
    // Four per address: two for the synchronous pool, two for the waves.
    ASSERT_EQ(zdr_option_set_connection_per_address_soft_limit(h, 4), zdr_e_ok);
    // 300 rows 5 minutes apart: one request each, in shards the warm-up
    // did not reach; the same symbols, so the push asks for none.
    orders_batch b{name, 300, 3, 3};
    for (std::size_t i = 0; i < b.ts.size(); ++i) b.ts[i] = {1709510400 + static_cast<std::int64_t>(i) * 300, 0};
    std::vector<std::uint64_t> before;
    for (std::size_t i = 0; i < cluster.size(); ++i) before.push_back(cluster.node(i).requests());
    ASSERT_EQ(zdr_exp_batch_push_with_options(h, zdr_exp_batch_push_fast, &b.table, nullptr, 1), zdr_e_ok);
    std::uint64_t frames = 0;
    for (std::size_t i = 0; i < cluster.size(); ++i) {
        const std::uint64_t n = cluster.node(i).requests() - before[i];
        // Two waves, and the one node that also answers the description.
        EXPECT_LE(n, 3u) << "node " << i;
        frames += n;
    }
    EXPECT_LE(frames, 2u * cluster.size() + 1);
    EXPECT_EQ(rows_of(name).size(), 310u);
}

// A push of no more requests than a chunk goes to each node as one
// message, however its requests are prepared: every node gets one data frame
// at most (and the node holding the table's description one more), and
// every row arrives as it was given, in every mode that waits for its nodes.
TEST_F(push_cluster, a_push_at_once_sends_one_message_per_node)
{
    struct mode_case {
        const char* suffix;
        zdr_exp_batch_push_mode_t mode;
    };
    const mode_case modes[] = {{"fast", zdr_exp_batch_push_fast},
                               {"transactional", zdr_exp_batch_push_transactional},
                               {"truncate", zdr_exp_batch_push_truncate}};
    std::int64_t day = 0;
    for (const mode_case& m : modes) {
        SCOPED_TRACE(m.suffix);
        const std::string name = std::string{"coinbase/BTC-USD/orders_at_once_"} + m.suffix;
        create_orders(name);
        orders_batch warm{name, 10, 5, day++};
        ASSERT_EQ(zdr_exp_batch_push_with_options(h, zdr_exp_batch_push_fast, &warm.table, nullptr, 1), zdr_e_ok);
        // 60 rows 100 s apart: 20 five-minute shards on the ring, in a day
        // the warm-up did not reach.
        orders_batch b{name, 60, 6, day++};
        const std::int64_t start = 1709251200 + day * 86400;
        for (std::size_t i = 0; i < b.ts.size(); ++i) b.ts[i] = {start + static_cast<std::int64_t>(i) * 100, 0};
        std::vector<std::uint64_t> before;
        for (std::size_t i = 0; i < cluster.size(); ++i) before.push_back(cluster.node(i).requests());
        ASSERT_EQ(zdr_exp_batch_push_with_options(h, m.mode, &b.table, nullptr, 1), zdr_e_ok);
        std::uint64_t frames = 0;
        for (std::size_t i = 0; i < cluster.size(); ++i) frames += cluster.node(i).requests() - before[i];
        // One data message per node and the description; a transaction's
        // own requests come on top, so the count is bounded for the fast
        // mode alone.
        if (m.mode == zdr_exp_batch_push_fast) {
            EXPECT_LE(frames, cluster.size() + 1);
        }
        auto rows = rows_of(name);
        // The warm-up's rows come first (an earlier day).
        ASSERT_EQ(rows.size(), 70u);
        rows.erase(rows.begin(), rows.begin() + 10);
        expect_rows_equal(b, rows);
    }
}

// A push asks for its tables' descriptions before it sends. A table's
// description is asked of the node that owns the table, by the calling
// thread itself when one node owns every table of the batch, as on a ring
// of one node; a batch of tables owned by several nodes asks each of them.
// Twelve tables (so that every node owns some), pushed one by one and then
// all in one batch, keep every row.
TEST_F(push_cluster, each_table_description_is_asked_of_its_own_node)
{
    constexpr std::size_t table_count = 12;
    std::vector<std::string> names;
    for (std::size_t t = 0; t < table_count; ++t) {
        names.push_back(fmt::format("coinbase/BTC-USD/orders_owned_{}", t));
        create_orders(names.back());
    }
    std::vector<std::unique_ptr<orders_batch>> alone, together;
    for (std::size_t t = 0; t < table_count; ++t) {
        alone.push_back(std::make_unique<orders_batch>(names[t], 40, static_cast<std::uint32_t>(t), 0));
        together.push_back(std::make_unique<orders_batch>(names[t], 40, static_cast<std::uint32_t>(100 + t), 1));
    }
    for (std::size_t t = 0; t < table_count; ++t)
        ASSERT_EQ(zdr_exp_batch_push_with_options(h, zdr_exp_batch_push_fast, &alone[t]->table, nullptr, 1), zdr_e_ok)
            << names[t] << ": " << h->last_error().second;
    std::vector<zdr_exp_batch_push_table_t> batch;
    for (const auto& b : together) batch.push_back(b->table);
    ASSERT_EQ(zdr_exp_batch_push_with_options(h, zdr_exp_batch_push_fast, batch.data(), nullptr, batch.size()),
              zdr_e_ok)
        << h->last_error().second;
    for (std::size_t t = 0; t < table_count; ++t) {
        SCOPED_TRACE(names[t]);
        auto rows = rows_of(names[t]);
        ASSERT_EQ(rows.size(), 80u);
        // The lone push's rows come first (an earlier day).
        const std::vector<node::pushed_row> second(rows.begin() + 40, rows.end());
        rows.resize(40);
        expect_rows_equal(*alone[t], rows);
        expect_rows_equal(*together[t], second);
    }
}

// What each push request carries beside its rows: a batch sent at once
// (no more requests than a chunk) carries the handle's client properties
// alone, in place of the push's own; a batch sent in chunks keeps the
// push's: the client properties, the mode and flags, the table, the shard
// entry, the columns and the request's row count. With the client
// properties switched off, a batch sent at once keeps the push's own too
// (without client properties). One row per 5-minute shard, so each
// request's row count is "1" and its shard is the row's.
TEST_F(push_cluster, a_push_at_once_sends_the_client_properties_and_a_chunked_push_its_own)
{
    chord::request_context client_properties;
    h->fetch_status(client_properties);
    ASSERT_FALSE(client_properties.empty());
    // "$timestamp" is the handle's clock when the properties are copied (a
    // second's text): only its presence is compared.
    std::map<std::string, std::string> client_map(client_properties.begin(), client_properties.end());
    ASSERT_EQ(client_map.erase("$timestamp"), 1u);
    node::keep_push_request_properties(true);
    struct stop_keeping {
        ~stop_keeping() { node::keep_push_request_properties(false); }
    } const stop;
    struct push_case {
        const char* what;
        std::size_t shards; // the at-once path up to the chunk size (256)
        bool own_properties;
        bool client_properties_off = false;
    };
    const push_case cases[] = {
        {"at once", 40, false}, {"in chunks", 300, true}, {"at once, client properties off", 40, true, true}};
    std::int64_t day = 0;
    for (const push_case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = std::string{"coinbase/BTC-USD/orders_properties_"} + (c.client_properties_off ? "off"
                                                                                       : c.own_properties      ? "own"
                                                                                                          : "client");
        h->properties().set_enabled(!c.client_properties_off);
        create_orders(name);
        orders_batch b{name, c.shards, 7, day};
        const std::int64_t start = 1709251200 + day * 86400;
        day += 2;
        for (std::size_t i = 0; i < b.ts.size(); ++i) b.ts[i] = {start + static_cast<std::int64_t>(i) * 300, 0};
        for (std::size_t i = 0; i < cluster.size(); ++i) (void)node::push_request_properties(cluster.node(i).core());
        ASSERT_EQ(zdr_exp_batch_push_with_options(h, zdr_exp_batch_push_fast, &b.table, nullptr, 1), zdr_e_ok)
            << h->last_error().second;
        std::vector<std::map<std::string, std::string>> sent;
        for (std::size_t i = 0; i < cluster.size(); ++i) {
            auto maps = node::push_request_properties(cluster.node(i).core());
            sent.insert(sent.end(), maps.begin(), maps.end());
        }
        ASSERT_EQ(sent.size(), c.shards);
        std::set<std::string> shards_seen;
        for (auto map : sent) {
            EXPECT_EQ(map.erase("$timestamp"), c.client_properties_off ? 0u : 1u);
            if (!c.own_properties) {
                EXPECT_EQ(map, client_map);
                continue;
            }
            auto expected = c.client_properties_off ? std::map<std::string, std::string>{} : client_map;
            expected["$batch_write_mode"] = "fast";
            expected["$batch_write_flags"] = "";
            expected["$table"] = name;
            expected["$columns"] = "type,order_id,sequence,reason,stop,price,funds,size,old_size";
            expected["$row_count"] = "1";
            ASSERT_TRUE(map.contains("$shard"));
            expected["$shard"] = map.at("$shard");
            EXPECT_EQ(map, expected);
            shards_seen.insert(map.at("$shard"));
        }
        if (c.own_properties) {
            // Every row's own shard: "..ts.{table}.bkt." and its start in
            // milliseconds, 18 digits.
            std::set<std::string> expected_shards;
            for (std::size_t i = 0; i < c.shards; ++i)
                expected_shards.insert(
                    fmt::format("..ts.{}.bkt.{:018}", name, (start + static_cast<std::int64_t>(i) * 300) * 1000));
            EXPECT_EQ(shards_seen, expected_shards);
        }
        EXPECT_EQ(rows_of(name).size(), c.shards);
    }
    h->properties().set_enabled(true);
}

TEST_F(push_cluster, an_asynchronous_client_push_is_complete_once_the_handle_is_closed)
{
    const std::string name = "coinbase/BTC-USD/orders_client_async";
    create_orders(name);
    orders_batch b{name, 50000, 11};
    const zdr_exp_batch_options_t options{zdr_exp_batch_push_fast, ZDR_EXP_BATCH_PUSH_FLAG_ASYNCHRONOUS_CLIENT_PUSH};
    const zdr_error_t r = zdr::api::call_barrier("zdr_test_push", h, [&] {
        return client::exp_batch_push(*h, options, {&b.table, 1}, nullptr);
    });
    ASSERT_EQ(r, zdr_e_ok);
    // Closing waits for the batches still in flight.
    ASSERT_EQ(zdr_close(h), zdr_e_ok);
    h = nullptr;
    zdr_handle_t reader = nullptr;
    ASSERT_EQ(zdr_open(&reader, 0), zdr_e_ok);
    std::swap(h, reader);
    std::string uri = "zdr://" + network::endpoint_to_string(cluster.node(0).endpoint());
    ASSERT_EQ(zdr_connect(h, uri.c_str()), zdr_e_ok);
    expect_rows_equal(b, rows_of(name));
}

TEST_F(push_cluster, inferred_schemas_are_handed_back_and_tracked)
{
    const std::string name = "coinbase/BTC-USD/orders_schemas";
    create_orders(name);
    orders_batch b{name, 100, 5};
    const zdr_exp_batch_push_table_schema_t* schemas = nullptr;
    ASSERT_EQ(zdr_exp_batch_push_with_options(h, zdr_exp_batch_push_fast, &b.table, &schemas, 1), zdr_e_ok);
    ASSERT_NE(schemas, nullptr);
    EXPECT_EQ(schemas[0].shard_size, five_minutes);
    ASSERT_EQ(schemas[0].column_count, 9u);
    EXPECT_EQ(schemas[0].columns[0].data_type, zdr_column_type_symbol);
    EXPECT_STREQ(schemas[0].columns[0].symtable, "coinbase_orders");
    EXPECT_EQ(schemas[0].columns[2].index, 2u) << "$timestamp has no index";
    EXPECT_EQ(schemas[0].columns[0].name, nullptr);
    // Given back unchanged, they are the schemas of the next push.
    orders_batch next{name, 100, 6, 1};
    ASSERT_EQ(zdr_exp_batch_push_with_options(h, zdr_exp_batch_push_fast, &next.table, &schemas, 1), zdr_e_ok);
    EXPECT_EQ(rows_of(name).size(), 200u);
    h->tracker().untrack(schemas);
}

TEST_F(push_cluster, a_column_whose_type_differs_from_the_table_is_refused_before_any_value_is_read)
{
    const std::string name = "coinbase/BTC-USD/orders_mistyped";
    create_orders(name);
    orders_batch b{name, 10, 9};
    // order_id is a string column of the table: an int64 array must never be
    // read as (pointer, size) pairs.
    b.columns[1] = {"order_id", zdr_column_type_int64, b.sequence.data()};
    const zdr_exp_batch_push_column_schema_t entries[] = {{zdr_column_type_symbol, 0, "coinbase_orders", nullptr},
                                                          {zdr_column_type_int64, 1, nullptr, nullptr},
                                                          {zdr_column_type_int64, 2, nullptr, nullptr},
                                                          {zdr_column_type_symbol, 3, "coinbase_reasons", nullptr},
                                                          {zdr_column_type_symbol, 4, "coinbase_stop", nullptr},
                                                          {zdr_column_type_double, 5, nullptr, nullptr},
                                                          {zdr_column_type_double, 6, nullptr, nullptr},
                                                          {zdr_column_type_double, 7, nullptr, nullptr},
                                                          {zdr_column_type_double, 8, nullptr, nullptr}};
    const zdr_exp_batch_push_table_schema_t given{five_minutes, 0, entries, 9};
    const zdr_exp_batch_push_table_schema_t* schemas = &given;
    EXPECT_EQ(zdr_exp_batch_push_with_options(h, zdr_exp_batch_push_fast, &b.table, &schemas, 1),
              zdr_e_invalid_argument);
    EXPECT_EQ(h->last_error().second,
              "at zdr_exp_batch_push_with_options: Column type mismatch in tables[0] "
              "('coinbase/BTC-USD/orders_mistyped').columns[1] ('order_id'): expected string, but got int64");
    EXPECT_TRUE(rows_of(name).empty());
    // Without given schemas the same refusal comes from the schema inference.
    EXPECT_EQ(zdr_exp_batch_push_with_options(h, zdr_exp_batch_push_fast, &b.table, nullptr, 1),
              zdr_e_invalid_argument);
}

// Without given schemas the tables' descriptions are read while the rows are
// checked: a refused row is still the push's answer, whether the table
// exists or not, and a missing table is reported only for rows that pass.
TEST_F(push_cluster, a_refused_row_comes_before_what_the_description_fetch_finds)
{
    const std::string present = "coinbase/BTC-USD/orders_checked";
    const std::string absent = "coinbase/BTC-USD/orders_never_created";
    create_orders(present);
    const char bad_text[] = {'\xc3', '('}; // a lead byte without its continuation
    struct push_case {
        const std::string* table;
        bool bad_row;
        zdr_error_t expected;
        const char* message; // the last error's text, when the push is refused
    };
    const push_case cases[] = {
        {&absent, false, zdr_e_alias_not_found, nullptr},
        {&absent, true, zdr_e_invalid_argument,
         "at zdr_exp_batch_push_with_options: Got invalid UTF-8 string (size 2) at tables[0].data.columns[1].name"},
        {&present, true, zdr_e_invalid_argument,
         "at zdr_exp_batch_push_with_options: Got invalid UTF-8 string (size 2) at tables[0].data.columns[1].name"},
        {&present, false, zdr_e_ok, nullptr},
    };
    for (const push_case& c : cases) {
        SCOPED_TRACE(*c.table + (c.bad_row ? ", a bad row" : ", good rows"));
        orders_batch b{*c.table, 40, 12};
        if (c.bad_row) b.order_id[37] = {bad_text, sizeof bad_text};
        EXPECT_EQ(zdr_exp_batch_push_with_options(h, zdr_exp_batch_push_fast, &b.table, nullptr, 1), c.expected);
        if (c.message != nullptr) {
            EXPECT_EQ(h->last_error().second, c.message);
        }
    }
    EXPECT_EQ(rows_of(present).size(), 40u); // the last case's rows only
}

// A symbol column whose records the checks refuse is never read as texts
// while the descriptions are fetched: the checks' refusal is the answer.
TEST_F(push_cluster, a_symbol_column_the_checks_refuse_is_never_read_early)
{
    const std::string name = "coinbase/BTC-USD/orders_unread";
    create_orders(name);
    struct column_case {
        zdr_column_type_t type;
        bool data; // the int64 array, else none
        const char* message;
    };
    const column_case cases[] = {
        {zdr_column_type_uninitialized, true,
         "at zdr_exp_batch_push_with_options: Uninitialized data type at tables[0].data.columns[0].data_type (40 "
         "rows)"},
        {zdr_column_type_symbol, true,
         "at zdr_exp_batch_push_with_options: Symbol type at tables[0].data.columns[0].data_type (use string type "
         "because it's how the data is stored client-side)"},
        {zdr_column_type_string, false,
         "at zdr_exp_batch_push_with_options: Null pointer at tables[0].data.columns[0].data (40 rows)"},
    };
    for (const column_case& c : cases) {
        SCOPED_TRACE(c.message);
        orders_batch b{name, 40, 13};
        // "type" is a symbol column of the table; int64 values read as
        // (pointer, size) pairs would point nowhere.
        for (auto& v : b.sequence) v = 0x10;
        b.columns[0] = {"type", c.type, c.data ? static_cast<const void*>(b.sequence.data()) : nullptr};
        EXPECT_EQ(zdr_exp_batch_push_with_options(h, zdr_exp_batch_push_fast, &b.table, nullptr, 1),
                  zdr_e_invalid_argument);
        EXPECT_EQ(h->last_error().second, c.message);
    }
    EXPECT_TRUE(rows_of(name).empty());
}

TEST_F(push_cluster, a_missing_table_is_created_from_its_schema)
{
    const std::string name = "coinbase/BTC-USD/orders_created";
    orders_batch b{name, 3000, 12};
    b.table.creation = zdr_exp_batch_create_missing;
    // Entries listed out of index order: the table gets them in index order.
    const zdr_exp_batch_push_column_schema_t entries[] = {{zdr_column_type_symbol, 0, "coinbase_orders", "type"},
                                                          {zdr_column_type_string, 1, nullptr, "order_id"},
                                                          {zdr_column_type_int64, 2, nullptr, "sequence"},
                                                          {zdr_column_type_symbol, 3, "coinbase_reasons", "reason"},
                                                          {zdr_column_type_symbol, 4, "coinbase_stop", "stop"},
                                                          {zdr_column_type_double, 5, nullptr, "price"},
                                                          {zdr_column_type_double, 6, nullptr, "funds"},
                                                          {zdr_column_type_double, 7, nullptr, "size"},
                                                          {zdr_column_type_double, 8, nullptr, "old_size"}};
    const zdr_exp_batch_push_table_schema_t given{five_minutes, 0, entries, 9};
    const zdr_exp_batch_push_table_schema_t* schemas = &given;
    ASSERT_EQ(zdr_exp_batch_push_with_options(h, zdr_exp_batch_push_transactional, &b.table, &schemas, 1), zdr_e_ok)
        << h->last_error().second;
    EXPECT_EQ(schemas, &given) << "given schemas stay the caller's";
    const auto described = client::get_table_columns(*h, zdr::make_entry_id(name), false);
    ASSERT_EQ(described.code, zdr_e_ok);
    EXPECT_EQ(described.metadata.shard_size, static_cast<std::uint64_t>(five_minutes));
    expect_rows_equal(b, rows_of(name));
}

// A push whose checks fail writes nothing in any mode: a column named twice
// (its second cells would be stored over the first) and a timestamp cell
// whose nanoseconds leave the second. The same rows with one name per
// column and null or pre-1970 times are stored as they were handed over.
TEST_F(push_cluster, a_column_named_twice_or_a_time_cell_past_its_second_writes_nothing)
{
    const std::string name = "fills/BTC-USD";
    const client::column_info_text table_columns[] = {
        {"$timestamp", 3, nullptr}, {"v", 2, nullptr}, {"settled", 3, nullptr}, {"note", 4, nullptr}};
    ASSERT_EQ(client::create_table(*h, zdr::make_entry_id(name), five_minutes, 0, table_columns, false), zdr_e_ok);

    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    // Rows in two shards, 2024-03-01T00:00:00 and ten minutes later.
    const std::vector<zdr_timespec_t> times{{1709251200, 0}, {1709251200, 999999999}, {1709251800, 1}};
    const std::vector<std::int64_t> v{min, max, -1};
    const std::vector<std::int64_t> again{2, 2, 2};
    std::vector<zdr_timespec_t> settled{{min, min}, {-1, 999999999}, {1709251799, 999999999}};
    const std::vector<zdr_string_t> note{{nullptr, 0}, {"\xc3\xa9t\xc3\xa9", 5}, {"fill", 4}};
    std::vector<zdr_exp_batch_push_column_t> columns{{"v", zdr_column_type_int64, v.data()},
                                                     {"settled", zdr_column_type_timestamp, settled.data()},
                                                     {"note", zdr_column_type_string, note.data()},
                                                     {"v", zdr_column_type_int64, again.data()}};
    zdr_exp_batch_push_table_t table{};
    table.name = name.c_str();
    table.data = {times.size(), columns.size(), times.data(), columns.data()};

    for (const auto mode : {zdr_exp_batch_push_transactional, zdr_exp_batch_push_fast, zdr_exp_batch_push_truncate}) {
        SCOPED_TRACE(static_cast<int>(mode));
        EXPECT_EQ(zdr_exp_batch_push_with_options(h, mode, &table, nullptr, 1), zdr_e_invalid_argument);
        EXPECT_EQ(h->last_error().second, "at zdr_exp_batch_push_with_options: Duplicated column name at "
                                          "tables[0].data.columns[3].name (got 'v' twice)");
    }
    table.data.column_count = 3;
    for (const zdr_timespec_t bad : {zdr_timespec_t{5, 1000000000}, zdr_timespec_t{5, -1}, zdr_timespec_t{0, min}}) {
        settled[1] = bad;
        EXPECT_EQ(zdr_exp_batch_push_with_options(h, zdr_exp_batch_push_fast, &table, nullptr, 1),
                  zdr_e_invalid_argument);
        EXPECT_EQ(h->last_error().second,
                  fmt::format("at zdr_exp_batch_push_with_options: Invalid timestamp at tables[0].data.columns[1]."
                              "data[1], nanoseconds must be from 0 to 999999999 (tv_sec={}, tv_nsec={})",
                              bad.tv_sec, bad.tv_nsec));
    }
    EXPECT_TRUE(rows_of(name).empty());

    settled[1] = {-1, 999999999};
    ASSERT_EQ(zdr_exp_batch_push_with_options(h, zdr_exp_batch_push_transactional, &table, nullptr, 1), zdr_e_ok)
        << h->last_error().second;
    const std::vector<node::pushed_row> rows = rows_of(name);
    ASSERT_EQ(rows.size(), 3u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::make_pair(rows[i].seconds, rows[i].nanoseconds),
                  std::make_pair(times[i].tv_sec, times[i].tv_nsec));
        ASSERT_EQ(rows[i].cells.size(), 3u);
        EXPECT_EQ(std::get<std::int64_t>(rows[i].cells[0]), v[i]);
        EXPECT_EQ((std::get<std::pair<std::int64_t, std::int64_t>>(rows[i].cells[1])),
                  std::make_pair(settled[i].tv_sec, settled[i].tv_nsec));
    }
    EXPECT_EQ(std::get<std::string>(rows[1].cells[2]), "\xc3\xa9t\xc3\xa9");
    EXPECT_EQ(std::get<std::string>(rows[2].cells[2]), "fill");
}

// Nodes that only acknowledge pushes answer every request as stored, and
// store nothing.
TEST_F(push_cluster, acknowledging_nodes_answer_without_storing)
{
    const std::string name = "coinbase/BTC-USD/orders_acknowledged";
    create_orders(name);
    node::node_parameters acknowledge;
    acknowledge.keep_pushed_rows = false;
    for (std::size_t i = 0; i < cluster.size(); ++i) cluster.node(i).set_parameters(acknowledge);
    std::uint64_t before = 0;
    for (std::size_t i = 0; i < cluster.size(); ++i) before += node::push_requests(cluster.node(i).core(), 144);
    orders_batch b{name, 20000, 13};
    ASSERT_EQ(zdr_exp_batch_push_with_options(h, zdr_exp_batch_push_fast, &b.table, nullptr, 1), zdr_e_ok)
        << h->last_error().second;
    std::uint64_t after = 0;
    for (std::size_t i = 0; i < cluster.size(); ++i) after += node::push_requests(cluster.node(i).core(), 144);
    // One request per 5-minute shard the rows fall into.
    std::set<std::int64_t> shards;
    for (const auto& t : b.ts) shards.insert((t.tv_sec * 1000 + t.tv_nsec / 1'000'000) / five_minutes);
    EXPECT_EQ(after - before, shards.size());
    EXPECT_TRUE(rows_of(name).empty());
}

TEST_F(push_cluster, a_request_too_large_for_the_cluster_is_refused_with_its_size)
{
    const std::string name = "coinbase/BTC-USD/orders_large";
    create_orders(name);
    for (std::size_t i = 0; i < cluster.size(); ++i) cluster.node(i).set_parameters({1, 4000, 0});
    ASSERT_EQ(zdr_connect(h, ("zdr://" + network::endpoint_to_string(cluster.node(0).endpoint())).c_str()), zdr_e_ok);
    orders_batch b{name, 1, 1};
    // One row, but a 3000-byte order id: the string bytes count.
    const std::string long_id(3000, 'x');
    b.order_id[0] = {long_id.data(), long_id.size()};
    EXPECT_EQ(zdr_exp_batch_push_with_options(h, zdr_exp_batch_push_fast, &b.table, nullptr, 1),
              zdr_e_network_inbuf_too_small);
    EXPECT_NE(h->last_error().second.find("tried to send too much data (approximately 3.5"), std::string::npos)
        << h->last_error().second;
}

// A shard too large for the cluster refuses the whole push, wherever it
// stands: the shards before it are not stored either.
TEST_F(push_cluster, a_request_too_large_for_the_cluster_refuses_the_push_before_anything_is_sent)
{
    const std::string name = "coinbase/BTC-USD/orders_large_later";
    create_orders(name);
    for (std::size_t i = 0; i < cluster.size(); ++i) cluster.node(i).set_parameters({1, 4000, 0});
    ASSERT_EQ(zdr_connect(h, ("zdr://" + network::endpoint_to_string(cluster.node(0).endpoint())).c_str()), zdr_e_ok);
    // Three rows in three shards; the last one's 3000-byte order id alone
    // exceeds the limit (three quarters of 4000 bytes).
    orders_batch b{name, 3, 1};
    for (std::size_t i = 0; i < 3; ++i) b.ts[i] = {1709251200 + static_cast<std::int64_t>(i) * 600, 0};
    const std::string long_id(3000, 'x');
    b.order_id[2] = {long_id.data(), long_id.size()};
    EXPECT_EQ(zdr_exp_batch_push_with_options(h, zdr_exp_batch_push_fast, &b.table, nullptr, 1),
              zdr_e_network_inbuf_too_small);
    EXPECT_NE(h->last_error().second.find("tried to send too much data (approximately 3.5"), std::string::npos)
        << h->last_error().second;
    EXPECT_TRUE(rows_of(name).empty());
}

// On a ring of one node with LZ4 bodies, a batch of a few megabytes in
// fewer requests than a chunk goes in several messages, so that more than
// one thread compresses it; every row arrives once, as it was given, in the
// modes that wait for their node, a transaction's included.
TEST(push_one_node, a_compressed_batch_in_several_messages_stores_every_row_once)
{
    node::node_cluster cluster{node::node_options{}};
    zdr_handle_t h = nullptr;
    ASSERT_EQ(zdr_open(&h, 0), zdr_e_ok);
    ASSERT_EQ(zdr_option_set_timeout(h, 60000), zdr_e_ok);
    ASSERT_EQ(zdr_option_set_compression(h, 1), zdr_e_ok);
    ASSERT_EQ(zdr_connect(h, cluster.uri().c_str()), zdr_e_ok);
    const struct {
        const char* table;
        zdr_exp_batch_push_mode_t mode;
    } cases[] = {{"coinbase/BTC-USD/orders_lz4_fast", zdr_exp_batch_push_fast},
                 {"coinbase/BTC-USD/orders_lz4_transactional", zdr_exp_batch_push_transactional}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        create_orders_table(h, c.table);
        if (::testing::Test::HasFatalFailure()) return;
        // 40,000 rows 45 ms apart on average: half an hour, six or seven
        // five-minute shards, some 5 MB of rows.
        orders_batch b{c.table, 40000, 9};
        const std::uint64_t before = cluster.node(0).requests();
        ASSERT_EQ(zdr_exp_batch_push_with_options(h, c.mode, &b.table, nullptr, 1), zdr_e_ok) << h->last_error().second;
        // More than the one message and the description it would otherwise take.
        EXPECT_GT(cluster.node(0).requests() - before, 2u);
        auto rows = node::pushed_rows(cluster.node(0).core(), c.table);
        std::sort(rows.begin(), rows.end(), [](const auto& x, const auto& y) {
            return std::tie(x.seconds, x.nanoseconds) < std::tie(y.seconds, y.nanoseconds);
        });
        ASSERT_EQ(rows.size(), b.ts.size());
        std::size_t mismatches = 0;
        for (std::size_t i = 0; i < rows.size() && mismatches < 5; ++i) {
            const auto& r = rows[i];
            const bool same =
                r.cells.size() == 9 && r.seconds == b.ts[i].tv_sec && r.nanoseconds == b.ts[i].tv_nsec &&
                std::get<std::string>(r.cells[1]) == b.ids[i] && std::get<std::int64_t>(r.cells[2]) == b.sequence[i] &&
                std::get<double>(r.cells[5]) == b.price[i] && std::get<double>(r.cells[8]) == b.old_size[i];
            if (!same) {
                ++mismatches;
                ADD_FAILURE() << "row " << i << " differs";
            }
        }
    }
    EXPECT_EQ(zdr_close(h), zdr_e_ok);
}

} // namespace

namespace {

// A push body written by hand: table "t" with one int64 column "n" at index
// 0, one row at offset 5 in the bucket below, its value pushed to the column
// index `index` (little-endian u64 on the wire).
std::vector<std::uint8_t> push_body_to_index(std::uint64_t index)
{
    const std::string entry = "..ts.t.bkt.000000000000000000";
    std::vector<std::uint8_t> b{144, 0, 1, 1, 0};         // code, format, fast, options
    b.insert(b.end(), {1, 't'});                          // table name
    b.insert(b.end(), {1, 1, 'n', 2, 0, 0x04});           // one column: "n" int64 index 0, no symtable
    b.insert(b.end(), {0xe8, 0x07, 0, 1});                // shard size 1000, ttl 0, flags 1
    b.push_back(static_cast<std::uint8_t>(entry.size())); // shard entry name
    b.insert(b.end(), entry.begin(), entry.end());
    b.push_back(0);                                 // shard start
    b.insert(b.end(), {1, 5, 0, 0, 0, 0, 0, 0, 0}); // one row offset
    b.insert(b.end(), {1, 1, 'n'});                 // column names
    b.push_back(1);                                 // column indexes
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(index >> (8 * i)));
    b.insert(b.end(), {1, 0, 1, 7, 0, 0, 0, 0, 0, 0, 0}); // int64 values: 7
    b.push_back(0);                                       // where_duplicate: none
    return b;
}

// A column index that no table reaches, or whose successor wraps to zero, is
// refused by the node instead of sizing (or indexing) its rows by it; a
// plain index is stored as before.
TEST(push_node, column_indexes_out_of_any_tables_reach_are_refused)
{
    node::node_cluster cluster{node::node_options{}};
    const std::string entry = "..ts.t.bkt.000000000000000000";
    const struct {
        std::uint64_t index;
        bool stored;
    } cases[] = {{0, true}, {3, true}, {std::uint64_t{1} << 16, false}, {~std::uint64_t{0}, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        const std::vector<std::uint8_t> body = push_body_to_index(c.index);
        chord::chord_carrier_request request;
        request.id = zdr::id_of_name(entry);
        request.count = 1;
        request.payload_kind = 0;
        request.payload = zdr::slice{body.data(), body.size()};
        const chord::chord_message answer = cluster.node(0).core().handle(request);
        const auto* reply = std::get_if<chord::chord_carrier_reply>(&answer);
        ASSERT_NE(reply, nullptr);
        EXPECT_EQ(!reply->result.error.failed(), c.stored) << reply->result.error.message();
    }
    EXPECT_EQ(node::push_requests(cluster.node(0).core(), 144), 2u);
}

} // namespace
