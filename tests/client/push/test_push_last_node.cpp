// A push sent at once to a ring of several nodes hands every node's message
// to the event loop except the last one's, which the calling thread sends
// and waits for itself. Whichever node comes last in the shuffled order,
// every row must arrive once, and a node that drops its message must fail
// the push.
#include <algorithm>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "tests/client/push/connected_ring.hpp"
#include "tests/support/node/node_server.hpp"
#include "tests/support/node/ops_push.hpp"
#include "zdr/chord/messages.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/client/requests/named_id.hpp"
#include "zdr/client/tables/table_operations.hpp"
#include "zdr/zdr_api.h"

namespace test_push_last_node {
namespace {

using namespace zdr;
namespace node = zdr::test::node;

constexpr std::int64_t five_minutes = 300000;
constexpr std::size_t rows = 60;
constexpr std::int64_t day_seconds = 86400;
constexpr std::int64_t first_second = 1709251200; // 2024-03-01

// Row i of push d: 100 s after row i - 1 (20 five-minute shards a push,
// spread over the ring), in day d; its price is d * 1000 + i.
struct price_batch {
    std::vector<zdr_timespec_t> ts;
    std::vector<double> price;
    std::vector<zdr_exp_batch_push_column_t> columns;
    zdr_exp_batch_push_table_t table{};

    price_batch(const char* name, std::int64_t day)
    {
        for (std::size_t i = 0; i < rows; ++i) {
            ts.push_back({first_second + day * day_seconds + static_cast<std::int64_t>(i) * 100, 0});
            price.push_back(static_cast<double>(day * 1000) + static_cast<double>(i));
        }
        columns = {{"price", zdr_column_type_double, price.data()}};
        table.name = name;
        table.data = {rows, columns.size(), ts.data(), columns.data()};
    }
};

// Whether the message carries push requests (operation 144, the first two
// payload bytes little-endian): the description fetch and the rest pass.
bool carries_pushes(const chord::chord_message& m)
{
    const auto* batch = std::get_if<chord::carrier_requests>(&m);
    if (batch == nullptr || batch->empty()) return false;
    const zdr::slice& p = batch->front().payload;
    return p.size() >= 2 && p.data()[0] == 144 && p.data()[1] == 0;
}

class push_last_node : public ::testing::Test {
protected:
    push_last_node() : cluster{zdr::test::three_nodes()} {}

    // A fresh handle: its node shuffle starts from a state of its own.
    zdr_handle_t open_handle() { return zdr::test::open_connected(cluster); }

    // The rows of days [0, days) of the table, each stored once (the rows
    // of later days are left out), each shard's in time order.
    void expect_days_stored(const char* table, std::int64_t days)
    {
        const std::int64_t end = first_second + days * day_seconds;
        std::vector<node::pushed_row> all;
        for (std::size_t n = 0; n < cluster.size(); ++n) {
            const auto part = node::pushed_rows(cluster.node(n).core(), table);
            EXPECT_FALSE(part.empty()) << "node " << n << " owns some of the shards";
            for (std::size_t k = 0; k < part.size(); ++k) {
                if (part[k].seconds >= end) continue;
                if (!all.empty() && all.back().shard_start == part[k].shard_start) {
                    EXPECT_LT(all.back().seconds, part[k].seconds) << "node " << n << " row " << k;
                }
                all.push_back(part[k]);
            }
        }
        std::sort(all.begin(), all.end(), [](const auto& x, const auto& y) { return x.seconds < y.seconds; });
        ASSERT_EQ(all.size(), static_cast<std::size_t>(days) * rows);
        for (std::size_t k = 0; k < all.size(); ++k) {
            const auto day = static_cast<std::int64_t>(k / rows);
            const auto i = static_cast<std::int64_t>(k % rows);
            ASSERT_EQ(all[k].seconds, first_second + day * day_seconds + i * 100) << "row " << k;
            ASSERT_EQ(all[k].cells.size(), 1u);
            EXPECT_EQ(std::get<double>(all[k].cells[0]), static_cast<double>(day * 1000 + i)) << "row " << k;
        }
    }

    node::node_cluster cluster;
};

// Each node in turn drops the connection of its push message, eight fresh
// handles each: across them every node is sent to last some of the time
// (each node last in about a third of the pushes), and every such push must
// fail, never pass for stored. The pushes that every node answers store
// every row once.
TEST_F(push_last_node, a_node_that_drops_its_message_fails_the_push_wherever_it_comes)
{
    const char* table = "coinbase/BTC-USD/prices_last_node";
    {
        const zdr_handle_t h = open_handle();
        const client::column_info_text columns[] = {{"$timestamp", 3, nullptr}, {"price", 0, nullptr}};
        ASSERT_EQ(client::create_table(*h, zdr::make_entry_id(table), five_minutes, 0, columns, false), zdr_e_ok);
        EXPECT_EQ(zdr_close(h), zdr_e_ok);
    }
    constexpr int handles_per_node = 8;
    std::int64_t day = 0;
    for (std::size_t failing = 0; failing < cluster.size(); ++failing) {
        for (int attempt = 0; attempt < handles_per_node; ++attempt) {
            SCOPED_TRACE(testing::Message() << "node " << failing << " drops, handle " << attempt);
            const zdr_handle_t h = open_handle();
            const price_batch stored{table, day++};
            ASSERT_EQ(zdr_exp_batch_push_with_options(h, zdr_exp_batch_push_fast, &stored.table, nullptr, 1), zdr_e_ok)
                << h->last_error().second;
            cluster.node(failing).set_request_hook([](const chord::chord_message& m) {
                node::request_fault f;
                if (carries_pushes(m)) f.action = node::reply_action::close;
                return f;
            });
            // Days after the last one stored: nothing of it is read back.
            const price_batch dropped{table, 10000 + day};
            const zdr_error_t r =
                zdr_exp_batch_push_with_options(h, zdr_exp_batch_push_fast, &dropped.table, nullptr, 1);
            cluster.node(failing).set_request_hook({});
            EXPECT_TRUE(is_failure(r)) << std::hex << r;
            EXPECT_EQ(h->last_error().second.rfind("at zdr_exp_batch_push_with_options: ", 0), 0u)
                << h->last_error().second;
            EXPECT_EQ(zdr_close(h), zdr_e_ok);
        }
    }
    // The dropped pushes' rows that other nodes stored lie far beyond the
    // stored days.
    expect_days_stored(table, day);
}

} // namespace
} // namespace test_push_last_node
