// Compressed pushes large enough to go in many messages per node, on rings
// of one and of three nodes: every row is stored once, each shard's rows in
// the order given, in the modes that wait for their nodes; a batch refused
// before it is sent leaves nothing on any node; a message a node drops fails
// its push, which still returns once every other message was answered,
// whichever thread compressed them, and the handle's next push stores every
// row.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/client/push/stored_in_order.hpp"
#include "tests/support/node/node_core.hpp"
#include "tests/support/node/node_server.hpp"
#include "tests/support/node/ops_push.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/client/requests/named_id.hpp"
#include "zdr/client/tables/table_operations.hpp"
#include "zdr/zdr_api.h"

namespace test_push_compressed_ring {
namespace {

using namespace zdr;
namespace node = zdr::test::node;

constexpr std::int64_t one_minute = 60000;
// Some 6 MB of rows over 40 one-minute shards: at least two messages' worth
// of LZ4 body per node on a ring of three.
constexpr std::size_t rows_per_push = 60000;
constexpr std::int64_t base_ns = 1709251200LL * 1'000'000'000;
constexpr std::int64_t row_step_ns = 40'000'000;
constexpr std::uint16_t push_operation = 144;

std::string text_of(std::size_t i)
{
    return fmt::format("order {:08x}-{:08x} row {} of the compressed ring push", i * 2654435761u,
                       (i ^ 0x5bd1e995u) * 40503u, i);
}

// Row i: at base + i steps, n = 3i + 1, s its text, d = i / 4.
struct ring_batch {
    std::vector<zdr_timespec_t> ts;
    std::vector<std::int64_t> n;
    std::vector<std::string> texts;
    std::vector<zdr_string_t> s;
    std::vector<double> d;
    std::vector<zdr_exp_batch_push_column_t> columns;
    zdr_exp_batch_push_table_t table{};

    explicit ring_batch(const std::string& name) : name_{name}
    {
        for (std::size_t i = 0; i < rows_per_push; ++i) {
            const std::int64_t at = base_ns + static_cast<std::int64_t>(i) * row_step_ns;
            ts.push_back({at / 1'000'000'000, at % 1'000'000'000});
            n.push_back(static_cast<std::int64_t>(3 * i + 1));
            texts.push_back(text_of(i));
            d.push_back(static_cast<double>(i) / 4);
        }
        for (const std::string& t : texts) s.push_back({t.data(), t.size()});
        columns = {{"n", zdr_column_type_int64, n.data()},
                   {"s", zdr_column_type_string, s.data()},
                   {"d", zdr_column_type_double, d.data()}};
        table.name = name_.c_str();
        table.data = {rows_per_push, columns.size(), ts.data(), columns.data()};
    }

private:
    std::string name_;
};

struct node_counts {
    std::vector<std::uint64_t> requests, pushes;
};

node_counts counts_of(node::node_cluster& cluster)
{
    node_counts c;
    for (std::size_t i = 0; i < cluster.size(); ++i) {
        c.requests.push_back(cluster.node(i).requests());
        c.pushes.push_back(node::push_requests(cluster.node(i).core(), push_operation));
    }
    return c;
}

// Row i of the batch, stored: at base + i steps, with its cells.
bool is_batch_row(const node::pushed_row& r, std::size_t i)
{
    const std::int64_t at = base_ns + static_cast<std::int64_t>(i) * row_step_ns;
    return r.cells.size() == 3 && r.seconds == at / 1'000'000'000 && r.nanoseconds == at % 1'000'000'000 &&
           std::get<std::int64_t>(r.cells[0]) == static_cast<std::int64_t>(3 * i + 1) &&
           std::get<std::string>(r.cells[1]) == text_of(i) &&
           std::get<double>(r.cells[2]) == static_cast<double>(i) / 4;
}

TEST(push_compressed_ring, many_messages_per_node_store_every_row_once_in_order_and_a_refusal_sends_nothing)
{
    const struct {
        zdr_exp_batch_push_mode_t mode;
        const char* name;
    } modes[] = {{zdr_exp_batch_push_fast, "fast"}, {zdr_exp_batch_push_transactional, "transactional"}};
    for (const std::size_t nodes : {std::size_t{1}, std::size_t{3}}) {
        SCOPED_TRACE(fmt::format("{} nodes", nodes));
        node::node_options options;
        options.count = nodes;
        node::node_cluster cluster{options};
        zdr_handle_t h = nullptr;
        ASSERT_EQ(zdr_open(&h, 0), zdr_e_ok);
        ASSERT_EQ(zdr_option_set_timeout(h, 60000), zdr_e_ok);
        ASSERT_EQ(zdr_option_set_compression(h, 1), zdr_e_ok);
        ASSERT_EQ(zdr_connect(h, cluster.uri().c_str()), zdr_e_ok) << h->last_error().second;
        const client::column_info_text columns[] = {
            {"$timestamp", 3, nullptr}, {"n", 2, nullptr}, {"s", 4, nullptr}, {"d", 0, nullptr}};

        for (const auto& m : modes) {
            SCOPED_TRACE(m.name);
            const std::string table = std::string{"ring/"} + m.name;
            ASSERT_EQ(client::create_table(*h, zdr::make_entry_id(table), one_minute, 0, columns, false), zdr_e_ok);
            const ring_batch batch{table};
            const node_counts before = counts_of(cluster);
            ASSERT_EQ(zdr_exp_batch_push_with_options(h, m.mode, &batch.table, nullptr, 1), zdr_e_ok)
                << h->last_error().second;
            const node_counts after = counts_of(cluster);
            // Each node holds some of the shards and takes them in several
            // messages: sent whole, the batch would be one message per node
            // and the description (a transaction's requests come on top, so
            // the fast mode alone is counted).
            std::uint64_t frames = 0;
            for (std::size_t i = 0; i < nodes; ++i) frames += after.requests[i] - before.requests[i];
            if (m.mode == zdr_exp_batch_push_fast) {
                EXPECT_GT(frames, 2 * nodes);
            }
            zdr::test::push::expect_stored_once_in_order(cluster, table, rows_per_push, is_batch_row);
        }

        // The same batch with its last text not UTF-8: refused before any of
        // its messages leaves, so no node sees a push request or a row.
        const std::string refused_table = "ring/refused";
        ASSERT_EQ(client::create_table(*h, zdr::make_entry_id(refused_table), one_minute, 0, columns, false), zdr_e_ok);
        ring_batch refused{refused_table};
        const std::string spoiled = "order \xff\xfe";
        refused.s.back() = {spoiled.data(), spoiled.size()};
        const node_counts before = counts_of(cluster);
        EXPECT_NE(zdr_exp_batch_push_with_options(h, zdr_exp_batch_push_fast, &refused.table, nullptr, 1), zdr_e_ok);
        EXPECT_NE(h->last_error().second.find("invalid UTF-8"), std::string::npos) << h->last_error().second;
        const node_counts after = counts_of(cluster);
        EXPECT_EQ(after.pushes, before.pushes);
        for (std::size_t i = 0; i < nodes; ++i)
            EXPECT_TRUE(node::pushed_rows(cluster.node(i).core(), refused_table).empty()) << "node " << i;
        EXPECT_EQ(zdr_close(h), zdr_e_ok);
    }
}

// The second push message node 0 receives is dropped with its connection.
// With one loop thread most messages are compressed by the calling thread
// and sent by that loop thread between its own; either way the push must
// fail as a lost connection, not wait out its time limit for a message
// nobody sent, and the handle's next push stores every row.
TEST(push_compressed_ring, a_dropped_message_fails_its_push_and_the_next_push_stores_every_row)
{
    const struct {
        std::size_t nodes;
        std::uint64_t loop_threads; // 0: the handle's default
    } cases[] = {{1, 0}, {1, 1}, {3, 0}, {3, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} nodes, loop threads {}", c.nodes, c.loop_threads));
        node::node_options options;
        options.count = c.nodes;
        node::node_cluster cluster{options};
        zdr_handle_t h = nullptr;
        ASSERT_EQ(zdr_open(&h, 0), zdr_e_ok);
        if (c.loop_threads != 0) {
            ASSERT_EQ(zdr_option_set_client_max_parallelism(h, c.loop_threads), zdr_e_ok);
        }
        ASSERT_EQ(zdr_option_set_timeout(h, 60000), zdr_e_ok);
        ASSERT_EQ(zdr_option_set_compression(h, 1), zdr_e_ok);
        ASSERT_EQ(zdr_connect(h, cluster.uri().c_str()), zdr_e_ok) << h->last_error().second;
        const client::column_info_text columns[] = {
            {"$timestamp", 3, nullptr}, {"n", 2, nullptr}, {"s", 4, nullptr}, {"d", 0, nullptr}};

        auto seen = std::make_shared<std::atomic<int>>(0);
        cluster.node(0).set_request_hook([seen](const chord::chord_message& m) {
            node::request_fault f;
            const auto* batch = std::get_if<chord::carrier_requests>(&m);
            if (batch != nullptr && !batch->empty() && node::operation_of(batch->front()) == push_operation &&
                seen->fetch_add(1) == 1)
                f.action = node::reply_action::close;
            return f;
        });
        const std::string dropped_table = "ring/dropped";
        ASSERT_EQ(client::create_table(*h, zdr::make_entry_id(dropped_table), one_minute, 0, columns, false), zdr_e_ok);
        const ring_batch dropped{dropped_table};
        const zdr_error_t r = zdr_exp_batch_push_with_options(h, zdr_exp_batch_push_fast, &dropped.table, nullptr, 1);
        cluster.node(0).set_request_hook({});
        EXPECT_TRUE(is_failure(r)) << std::hex << r;
        EXPECT_NE(r, zdr_e_timeout);
        EXPECT_EQ(h->last_error().second.rfind("at zdr_exp_batch_push_with_options: ", 0), 0u)
            << h->last_error().second;
        EXPECT_GE(seen->load(), 2);

        const std::string table = "ring/after_drop";
        ASSERT_EQ(client::create_table(*h, zdr::make_entry_id(table), one_minute, 0, columns, false), zdr_e_ok);
        const ring_batch batch{table};
        ASSERT_EQ(zdr_exp_batch_push_with_options(h, zdr_exp_batch_push_fast, &batch.table, nullptr, 1), zdr_e_ok)
            << h->last_error().second;
        zdr::test::push::expect_stored_once_in_order(cluster, table, rows_per_push, is_batch_row);
        EXPECT_EQ(zdr_close(h), zdr_e_ok);
    }
}

} // namespace
} // namespace test_push_compressed_ring
