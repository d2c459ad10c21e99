// Messages compressed before they reach their connection: the frames built
// from such a message unpack, through the node double's decoder, to the
// message as the double encodes it (every body form, clear and sealed); and
// compressed pushes on rings of one and three nodes, clear and sealed, LZ4
// and Zstandard, with one loop thread or many, of fewer shards than a chunk
// or more, store every row once in order, while a batch refused before it is
// sent leaves nothing on any node.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/client/push/stored_in_order.hpp"
#include "tests/support/node/node_server.hpp"
#include "tests/support/node/node_wire.hpp"
#include "tests/support/node/ops_push.hpp"
#include "tests/support/node/sealed_handle.hpp"
#include "zdr/chord/wire.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/client/requests/named_id.hpp"
#include "zdr/client/tables/table_operations.hpp"
#include "zdr/protocol/compressed_frame.hpp"
#include "zdr/serialization/gather_list.hpp"
#include "zdr/zdr_api.h"

namespace test_push_compressed_ahead {
namespace {

using namespace zdr;
namespace node = zdr::test::node;

// ---- frames ---------------------------------------------------------------

// A batch of `count` carrier requests whose payloads hold `text_size` bytes
// of text each (repetitive enough for LZ4 to shrink it).
struct carrier_message {
    std::vector<std::shared_ptr<buffer>> payloads;
    chord::chord_message message;

    carrier_message(std::size_t count, std::size_t text_size)
    {
        chord::carrier_requests requests;
        for (std::size_t i = 0; i < count; ++i) {
            auto b = std::make_shared<buffer>();
            const std::uint8_t head[3] = {0x90, 0x00, 0};
            b->append(head, 3);
            std::string text;
            while (text.size() < text_size) text += fmt::format("row {} of request {}; ", text.size() % 977, i);
            text.resize(text_size);
            b->append(text.data(), text.size());
            chord::chord_carrier_request r;
            r.id.words[0] = static_cast<std::uint64_t>(i + 1);
            r.index = i;
            r.count = 1;
            r.payload_kind = 2;
            r.payload = zdr::slice{b->data(), b->size()};
            requests.push_back(r);
            payloads.push_back(std::move(b));
        }
        message = chord::chord_message{std::in_place_type<chord::carrier_requests>, std::move(requests)};
    }
};

node::bytes joined(const protocol::frame_list& list)
{
    node::bytes out;
    for (const serialization::byte_span& s : list) out.insert(out.end(), s.data(), s.data() + s.size());
    return out;
}

TEST(push_compressed_ahead, frames_of_a_message_compressed_ahead_unpack_to_the_message)
{
    const struct {
        const char* name;
        std::uint8_t kind;
        std::size_t requests, text_size;
        std::uint8_t header_kind; // the kind the frame's compression header carries
    } cases[] = {
        {"LZ4, 3 x 200 kB", 2, 3, 200'000, 2},
        {"LZ4, under 1024 bytes: as it is", 2, 2, 100, 2},
        {"LZ4, 40 requests: more spans than one write takes", 2, 40, 3'000, 2},
        {"Zstandard", 3, 4, 50'000, 3},
        {"stored", 4, 3, 5'000, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const carrier_message m{c.requests, c.text_size};
        const node::bytes expected = node::encode_message(m.message);
        protocol::compressed_message compressed;
        ASSERT_FALSE(protocol::compress_message(c.kind, chord::as_ring_message(m.message), compressed));

        // Clear: a version-49 frame.
        protocol::frame_buffers bufs;
        protocol::frame_list list;
        ASSERT_FALSE(protocol::write_compressed_frame(list, bufs, compressed));
        EXPECT_LE(list.size(), protocol::max_socket_spans);
        const node::bytes clear = joined(list);
        const std::optional<node::frame> f = node::split_frame(clear);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->version, 49);
        const std::optional<node::unpacked> u = node::unpack_frame(*f, nullptr, 1 << 26);
        ASSERT_TRUE(u);
        EXPECT_EQ(u->kind, c.header_kind);
        EXPECT_FALSE(u->sealed);
        EXPECT_TRUE(std::ranges::equal(u->message(), expected));

        // Sealed: two frames of the same body in a row, each opening to the
        // message with the channel's next nonce.
        crypto::key_state keys;
        node::channel_keys node_keys;
        for (std::size_t i = 0; i < 32; ++i) {
            keys.send_key[i] = node_keys.receive_key[i] = static_cast<std::uint8_t>(i * 7 + 1);
            keys.receive_key[i] = node_keys.send_key[i] = static_cast<std::uint8_t>(i * 13 + 5);
            keys.send_nonce[i] = static_cast<std::uint8_t>(0xA0 + i);
        }
        keys.secure = node_keys.secure = true;
        node::bytes previous;
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            ASSERT_FALSE(protocol::build_sealed_compressed_frame(bufs, list, keys, compressed));
            const node::bytes sealed = joined(list);
            EXPECT_NE(sealed, previous) << "the nonce advances per frame";
            const std::optional<node::frame> sf = node::split_frame(sealed);
            ASSERT_TRUE(sf);
            EXPECT_EQ(sf->version, 48);
            const std::optional<node::unpacked> su = node::unpack_frame(*sf, &node_keys, 1 << 26);
            ASSERT_TRUE(su);
            EXPECT_TRUE(su->sealed);
            EXPECT_EQ(su->kind, c.header_kind);
            EXPECT_TRUE(std::ranges::equal(su->message(), expected));
            previous = sealed;
        }
    }
    // Kind 1 (no compression header) is no compressed message.
    const carrier_message m{1, 10};
    protocol::compressed_message compressed;
    EXPECT_TRUE(protocol::compress_message(1, chord::as_ring_message(m.message), compressed));
}

// ---- pushes ---------------------------------------------------------------

constexpr std::int64_t one_minute = 60000;
// Some 5 MB of rows over 40 one-minute shards: several messages per node.
constexpr std::size_t rows_per_push = 50000;
constexpr std::int64_t base_ns = 1709251200LL * 1'000'000'000;
constexpr std::int64_t row_step_ns = 48'000'000;
// 300 one-minute shards, more than the 256 requests of a chunk: the batch
// goes in waves of the push's own requests rather than at once.
constexpr std::int64_t wide_row_step_ns = 360'000'000;
constexpr std::uint16_t push_operation = 144;

std::string text_of(std::size_t i)
{
    return fmt::format("order {:08x}-{:08x} row {} compressed ahead", i * 2654435761u, (i ^ 0x5bd1e995u) * 40503u, i);
}

// Row i: at base + i steps, n = 5i + 2, s its text.
struct ahead_batch {
    std::int64_t step = row_step_ns;
    std::vector<zdr_timespec_t> ts;
    std::vector<std::int64_t> n;
    std::vector<std::string> texts;
    std::vector<zdr_string_t> s;
    std::vector<zdr_exp_batch_push_column_t> columns;
    zdr_exp_batch_push_table_t table{};

    explicit ahead_batch(const std::string& name, std::int64_t row_step = row_step_ns) : step{row_step}, name_{name}
    {
        for (std::size_t i = 0; i < rows_per_push; ++i) {
            const std::int64_t at = base_ns + static_cast<std::int64_t>(i) * step;
            ts.push_back({at / 1'000'000'000, at % 1'000'000'000});
            n.push_back(static_cast<std::int64_t>(5 * i + 2));
            texts.push_back(text_of(i));
        }
        for (const std::string& t : texts) s.push_back({t.data(), t.size()});
        columns = {{"n", zdr_column_type_int64, n.data()}, {"s", zdr_column_type_string, s.data()}};
        table.name = name_.c_str();
        table.data = {rows_per_push, columns.size(), ts.data(), columns.data()};
    }

private:
    std::string name_;
};

// Row i of the batch, stored: at base + i steps, with its cells.
bool is_batch_row(const node::pushed_row& r, std::size_t i, std::int64_t step)
{
    const std::int64_t at = base_ns + static_cast<std::int64_t>(i) * step;
    return r.cells.size() == 2 && r.seconds == at / 1'000'000'000 && r.nanoseconds == at % 1'000'000'000 &&
           std::get<std::int64_t>(r.cells[0]) == static_cast<std::int64_t>(5 * i + 2) &&
           std::get<std::string>(r.cells[1]) == text_of(i);
}

TEST(push_compressed_ahead, compressed_pushes_store_every_row_once_in_order_and_a_refusal_sends_nothing)
{
    // Loop threads: 0 the handle's default; 1 leaves most messages to the
    // calling thread while the one loop thread compresses, writes and reads
    // beside it; 8 has more threads than messages race for each.
    const struct {
        std::size_t nodes;
        std::int32_t compression; // 1 LZ4, 3 Zstandard
        bool sealed;
        std::uint64_t loop_threads = 0;
        std::int64_t row_step = row_step_ns;
    } cases[] = {{1, 1, false},
                 {3, 1, false},
                 {1, 1, true},
                 {3, 1, true},
                 {3, 3, false},
                 {1, 1, false, 1},
                 {3, 1, false, 1},
                 {3, 1, true, 1},
                 {1, 1, false, 8},
                 {3, 1, true, 8},
                 {1, 1, false, 0, wide_row_step_ns},
                 {3, 1, true, 0, wide_row_step_ns},
                 {3, 1, false, 1, wide_row_step_ns}};
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} nodes, compression {}, {}, loop threads {}, row step {} ms", c.nodes,
                                 c.compression, c.sealed ? "sealed" : "clear", c.loop_threads, c.row_step / 1'000'000));
        const node::test_credentials creds = node::test_credentials::generate();
        node::node_options options;
        options.count = c.nodes;
        if (c.sealed) options.security = creds.node_side();
        node::node_cluster cluster{options};
        zdr_handle_t h = nullptr;
        ASSERT_EQ(zdr_open(&h, 0), zdr_e_ok);
        if (c.loop_threads != 0) {
            ASSERT_EQ(zdr_option_set_client_max_parallelism(h, c.loop_threads), zdr_e_ok);
        }
        ASSERT_EQ(zdr_option_set_timeout(h, 60000), zdr_e_ok);
        ASSERT_EQ(zdr_option_set_compression(h, c.compression), zdr_e_ok);
        if (c.sealed) {
            ASSERT_EQ(node::use_sealed_channel(h, creds), zdr_e_ok);
        }
        ASSERT_EQ(zdr_connect(h, cluster.uri().c_str()), zdr_e_ok) << h->last_error().second;
        const client::column_info_text columns[] = {{"$timestamp", 3, nullptr}, {"n", 2, nullptr}, {"s", 4, nullptr}};

        const std::string table = "ahead/stored";
        ASSERT_EQ(client::create_table(*h, zdr::make_entry_id(table), one_minute, 0, columns, false), zdr_e_ok);
        std::uint64_t requests_before = 0, sealed_before = 0;
        for (std::size_t i = 0; i < c.nodes; ++i) {
            requests_before += cluster.node(i).requests();
            sealed_before += cluster.node(i).sealed_requests();
        }
        const ahead_batch batch{table, c.row_step};
        ASSERT_EQ(zdr_exp_batch_push_with_options(h, zdr_exp_batch_push_fast, &batch.table, nullptr, 1), zdr_e_ok)
            << h->last_error().second;
        std::uint64_t frames = 0, sealed_frames = 0;
        for (std::size_t i = 0; i < c.nodes; ++i) {
            frames += cluster.node(i).requests();
            sealed_frames += cluster.node(i).sealed_requests();
        }
        frames -= requests_before;
        sealed_frames -= sealed_before;
        // Several messages per node, every one of them sealed on a secure
        // channel.
        EXPECT_GT(frames, 2 * c.nodes);
        if (c.sealed) {
            EXPECT_EQ(sealed_frames, frames);
        }
        zdr::test::push::expect_stored_once_in_order(
            cluster, table, rows_per_push,
            [&](const node::pushed_row& r, std::size_t i) { return is_batch_row(r, i, c.row_step); });

        // The same batch with its last text not UTF-8: refused before any of
        // its messages leaves, so no node sees a push request or a row.
        const std::string refused_table = "ahead/refused";
        ASSERT_EQ(client::create_table(*h, zdr::make_entry_id(refused_table), one_minute, 0, columns, false), zdr_e_ok);
        ahead_batch refused{refused_table, c.row_step};
        const std::string spoiled = "order \xc3\x28";
        refused.s.back() = {spoiled.data(), spoiled.size()};
        std::vector<std::uint64_t> pushes_before;
        for (std::size_t i = 0; i < c.nodes; ++i)
            pushes_before.push_back(node::push_requests(cluster.node(i).core(), push_operation));
        EXPECT_NE(zdr_exp_batch_push_with_options(h, zdr_exp_batch_push_fast, &refused.table, nullptr, 1), zdr_e_ok);
        for (std::size_t i = 0; i < c.nodes; ++i) {
            EXPECT_EQ(node::push_requests(cluster.node(i).core(), push_operation), pushes_before[i]) << "node " << i;
            EXPECT_TRUE(node::pushed_rows(cluster.node(i).core(), refused_table).empty()) << "node " << i;
        }
        EXPECT_EQ(zdr_close(h), zdr_e_ok);
    }
}

} // namespace
} // namespace test_push_compressed_ahead
