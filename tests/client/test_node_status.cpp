// Node status: the status content read member by member, its JSON document
// with keys in member order, and the request against a node double.
#include <cstdint>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "tests/support/node/node_server.hpp"
#include "tests/support/node/node_wire.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/client/node_status.hpp"
#include "zdr/network/endpoint.hpp"
#include "zdr/util/error_categories.hpp"

namespace {

using namespace zdr;
using bytes = std::vector<std::uint8_t>;

// The status content, written the way a node writes it.
struct content {
    bytes b;
    content& varint(std::uint64_t v)
    {
        do {
            std::uint8_t byte = v & 0x7F;
            v >>= 7;
            if (v) byte |= 0x80;
            b.push_back(byte);
        } while (v);
        return *this;
    }
    content& u8(std::uint8_t v)
    {
        b.push_back(v);
        return *this;
    }
    content& u16(std::uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
    content& text(std::string_view s)
    {
        varint(s.size());
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    content& set(std::initializer_list<std::string_view> items)
    {
        varint(items.size());
        for (auto s : items) text(s);
        return *this;
    }
    content& zeros(std::size_t n)
    {
        b.insert(b.end(), n, 0);
        return *this;
    }
};

// Everything up to node_id (memory, cpu, disk, network with 127.0.0.1:2836).
content head(std::initializer_list<std::string_view> logged = {})
{
    content c;
    c.varint(1).varint(2).varint(3).varint(4);       // memory
    c.varint(5).varint(~std::uint64_t{0}).varint(7); // cpu_times: system is -1
    c.varint(8).varint(9);                           // disk
    c.u8(0x80).u8(1).u8(0).u8(0).u8(0x7F).u16(2836); // endpoint
    c.set(logged);                                   // logged users
    c.u16(2).varint(64).varint(60);                  // partitions
    return c;
}

// node_id to users, with the given time points (sign, n) and users.
content full(std::uint8_t sign, std::uint64_t n, std::initializer_list<std::string_view> users = {})
{
    content c = head();
    for (int w = 0; w < 4; ++w) c.u8(static_cast<std::uint8_t>(w + 1)).zeros(7); // words 1, 2, 3, 4
    c.text("Linux 6.1").u16(8);
    c.u8(sign).varint(n); // timestamp
    c.u8(0x04).varint(0); // startup: the epoch
    c.text("1.2.3");
    c.u8(0x04).varint(1'999'999'999); // build date: epoch + 1 s
    c.varint(10).varint(11).varint(12).varint(13);
    for (int i = 0; i < 8; ++i) c.varint(20 + i);
    c.set(users);
    return c;
}

boost::system::error_code read(const bytes& b, statistics::statistics_snapshot& s)
{
    serialization::input_span in{b.data(), b.size()};
    return statistics::read_statistics_snapshot(in, s);
}

TEST(node_status_content, ReadsEveryMemberInOrder)
{
    content c = full(0x04, 150, {"b", "a", "b"});
    c.u8(0xEE).u8(0xEE); // trailing bytes are ignored
    statistics::statistics_snapshot s;
    ASSERT_FALSE(read(c.b, s));
    EXPECT_EQ(s.memory.vm.used, 1u);
    EXPECT_EQ(s.memory.physmem.total, 4u);
    EXPECT_EQ(s.cpu_times.system, -1);
    EXPECT_EQ(s.disk_usage.total, 9u);
    EXPECT_EQ(network::endpoint_to_string(s.network.listening_endpoint), "127.0.0.1:2836");
    EXPECT_EQ(s.network.partitions.count, 2u);
    EXPECT_EQ(s.network.partitions.available_sessions, 60u);
    EXPECT_EQ(s.node_id.words, (std::array<std::uint64_t, 4>{1, 2, 3, 4}));
    EXPECT_EQ(s.operating_system, "Linux 6.1");
    EXPECT_EQ(s.hardware_concurrency, 8u);
    EXPECT_EQ(s.timestamp.ticks, 11'991'456'000'000'000 + 1); // 150 ns: one tick, truncated
    EXPECT_EQ(s.startup.ticks, 11'991'456'000'000'000);
    EXPECT_EQ(s.engine_version, "1.2.3");
    EXPECT_EQ(s.engine_build_date.seconds, 1'199'145'601);
    EXPECT_EQ(s.entries.persisted.size, 13u);
    EXPECT_EQ(s.overall.slow_count, 27u);
    EXPECT_EQ(s.users, (string_set{"a", "b"}));
}

TEST(node_status_content, TimePointsBeforeTheEpoch)
{
    statistics::statistics_snapshot s;
    ASSERT_FALSE(read(full(0x80, 1'199'145'600'000'000'000).b, s));
    EXPECT_EQ(s.timestamp.ticks, 0);
}

TEST(node_status_content, RefusesBrokenContent)
{
    struct row {
        const char* what;
        bytes b;
        serialization::error expected;
    };
    std::vector<row> rows;
    {
        content c = head();
        c.zeros(31); // node_id one byte short
        rows.push_back({"short node id", c.b, serialization::error::unexpected_eof});
    }
    {
        content c = head();
        // Back to the logged users' count. erase, not resize: under
        // AddressSanitizer GCC 12 cannot see that the size exceeds 10 and
        // warns of a memset of size - 10 bytes.
        c.b.erase(c.b.end() - (5 + 1 + 2 + 2), c.b.end());
        c.varint(21).u8('x').u8('y'); // 21 entries, 2 bytes left
        rows.push_back({"set count above ten per byte", c.b, serialization::error::unexpected_eof});
    }
    {
        content c = head();
        c.b.erase(c.b.end() - (5 + 1 + 2 + 2), c.b.end());
        c.varint(20).u8(1).u8('y'); // passes the count check, then runs out
        rows.push_back({"set of 20 with 2 bytes", c.b, serialization::error::unexpected_eof});
    }
    {
        content c;
        c.varint(1).varint(2).varint(3).varint(4).varint(5).varint(6).varint(7).varint(8).varint(9);
        c.u8(0x05).zeros(6);
        rows.push_back({"address kind 5", c.b, serialization::error::unexpected_byte});
    }
    {
        bytes b = full(0x04, 0).b;
        // The timestamp's sign byte follows the 32-byte id, the OS text and the u16.
        const std::size_t at = head().b.size() + 32 + 1 + 9 + 2;
        b[at] = 0x05;
        rows.push_back({"bad sign byte", b, serialization::error::unexpected_byte});
    }
    for (const row& r : rows) {
        statistics::statistics_snapshot s;
        EXPECT_EQ(read(r.b, s), make_error_code(r.expected)) << r.what;
    }
    // Every proper prefix of a valid content fails.
    const bytes valid = full(0x04, 42, {"u"}).b;
    for (std::size_t n = 0; n < valid.size(); ++n) {
        statistics::statistics_snapshot s;
        EXPECT_TRUE(read(bytes(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(n)), s)) << n;
    }
}

TEST(node_status_json, AnEmptySnapshotRendersEveryKeyInMemberOrder)
{
    EXPECT_EQ(json::status_to_text(statistics::statistics_snapshot{}),
              R"({"memory":{"vm":{"used":0,"total":0},"physmem":{"used":0,"total":0}},)"
              R"("cpu_times":{"idle":0,"system":0,"user":0},"disk_usage":{"free":0,"total":0},)"
              R"("network":{"listening_endpoint":"0.0.0.0:0","logged_users":[],)"
              R"("partitions":{"count":0,"max_sessions":0,"available_sessions":0}},)"
              R"("node_id":"0-0-0-0","operating_system":"","hardware_concurrency":0,)"
              R"("timestamp":"1970-01-01T00:00:00Z","startup":"1970-01-01T00:00:00Z",)"
              R"("engine_version":"","engine_build_date":"1970-01-01T00:00:00Z",)"
              R"("entries":{"resident":{"count":0,"size":0},"persisted":{"count":0,"size":0}},)"
              R"("overall":{"count":0,"successes":0,"failures":0,"pageins":0,"evictions":0,)"
              R"("in_bytes":0,"out_bytes":0,"slow_count":0},"users":[]})");
}

TEST(node_status_json, ConvertsMembersByType)
{
    statistics::statistics_snapshot s;
    s.cpu_times.idle = -1;
    s.disk_usage.total = ~std::uint64_t{0};
    s.network.listening_endpoint = {boost::asio::ip::make_address("::1"), 2836};
    s.users = {"b", "a"};
    s.operating_system = "say \"hi\"\n";
    s.engine_build_date.seconds = 1'199'145'600;
    const struct {
        std::int64_t ticks;
        const char* text;
    } times[] = {{15'999'999, "1970-01-01T00:00:01Z"},
                 {-5'000'000, "1970-01-01T00:00:00Z"},
                 {-10'000'000, "1969-12-31T23:59:59Z"}};
    for (const auto& t : times) {
        s.timestamp.ticks = t.ticks;
        const boost::json::value v = boost::json::parse(json::status_to_text(s));
        EXPECT_EQ(v.at("timestamp").as_string(), t.text) << t.ticks;
        EXPECT_EQ(v.at("cpu_times").at("idle").as_int64(), -1);
        EXPECT_EQ(v.at("disk_usage").at("total").as_uint64(), 18446744073709551615u);
        EXPECT_EQ(v.at("network").at("listening_endpoint").as_string(), "[::1]:2836");
        EXPECT_EQ(v.at("users"), (boost::json::array{"a", "b"}));
        EXPECT_EQ(v.at("operating_system").as_string(), "say \"hi\"\n");
        EXPECT_EQ(v.at("engine_build_date").as_string(), "2008-01-01T00:00:00Z");
    }
}

// ------------------------------------------------------------------ against the node double

class status_of_a_node : public ::testing::Test {
protected:
    status_of_a_node() : cluster{test::node::node_options{}}, h{options()} {}

    static client::handle_options options()
    {
        client::handle_options o;
        o.client_max_parallelism = 1;
        o.timeout_ms = 5000;
        return o;
    }

    test::node::node_cluster cluster;
    client::handle h;
};

TEST_F(status_of_a_node, RendersTheNodesSnapshotAsJson)
{
    // What the node received (the payload copied: the request's bytes live
    // only as long as the node's receive buffer).
    struct received {
        zdr::id id;
        std::string payload;
        std::uint16_t flags;
        chord::request_context context;
    };
    std::vector<received> seen;
    std::mutex lock;
    cluster.node(0).set_request_hook([&](const chord::chord_message& m) {
        if (const auto* c = std::get_if<chord::chord_carrier_request>(&m)) {
            std::lock_guard guard{lock};
            seen.push_back({c->id, std::string{c->payload.as_string_view()}, c->flags, c->context});
        }
        return test::node::request_fault{};
    });
    const char* text = nullptr;
    std::size_t length = 0;
    ASSERT_EQ(client::get_node_status(&h, cluster.node(0).endpoint(), &text, &length), zdr_e_ok);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text[length], '\0');
    EXPECT_EQ(h.tracker().key_count(), 1u);

    const boost::json::value doc = boost::json::parse(std::string_view{text, length});
    std::vector<std::string> keys;
    for (const auto& kv : doc.as_object()) keys.emplace_back(kv.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"memory", "cpu_times", "disk_usage", "network", "node_id",
                                              "operating_system", "hardware_concurrency", "timestamp", "startup",
                                              "engine_version", "engine_build_date", "entries", "overall", "users"}));
    EXPECT_EQ(doc.at("node_id").as_string(), zdr::id_to_text(cluster.ring()[0].node.id));
    EXPECT_EQ(doc.at("network").at("listening_endpoint").as_string(),
              network::endpoint_to_string(cluster.node(0).endpoint()));
    EXPECT_EQ(doc.at("engine_version").as_string(), "1.0.0");
    EXPECT_EQ(doc.at("engine_build_date").as_string(), "2024-01-01T00:00:00Z");
    EXPECT_GT(doc.at("hardware_concurrency").to_number<std::uint64_t>(), 0u);

    // The request: message 21 routed by the node's id, with the handle's
    // properties.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].id, cluster.ring()[0].node.id);
    EXPECT_EQ(seen[0].payload, std::string("\x15\x00\x00", 3));
    EXPECT_EQ(seen[0].flags & chord::flag_has_context, chord::flag_has_context);
    EXPECT_TRUE(seen[0].context.contains("$version"));

    h.tracker().untrack(text);
    EXPECT_EQ(h.tracker().key_count(), 0u);
}

TEST_F(status_of_a_node, OddRepliesAreInvalidAndNothingIsHandedOut)
{
    struct row {
        const char* what;
        chord::chord_message answer;
        zdr_error_t expected;
    };
    chord::chord_carrier_reply kind_one;
    kind_one.index = 1;
    chord::chord_carrier_reply failed;
    failed.result.error = make_error_code(kernel::error::entry_not_found);
    chord::chord_carrier_reply empty; // no content at all
    const std::vector<row> rows = {
        {"payload kind 1", kind_one, zdr_e_invalid_reply},
        {"a node error", failed, zdr::to_api_error(failed.result.error, zdr_e_origin_system_remote)},
        {"empty content", empty, zdr_e_invalid_reply},
        {"a ping", chord::chord_request_ping{}, zdr_e_invalid_reply},
    };
    for (const row& r : rows) {
        cluster.node(0).set_request_hook([&](const chord::chord_message& m) {
            test::node::request_fault f;
            if (std::holds_alternative<chord::chord_carrier_request>(m)) {
                f.action = test::node::reply_action::send_bytes;
                f.raw = test::node::pack_frame(test::node::encode_message(r.answer), 1, nullptr);
            }
            return f;
        });
        const char* text = "untouched";
        std::size_t length = 99;
        EXPECT_EQ(client::get_node_status(&h, cluster.node(0).endpoint(), &text, &length), r.expected) << r.what;
        EXPECT_STREQ(text, "untouched") << r.what;
        EXPECT_EQ(length, 99u) << r.what;
    }
    EXPECT_EQ(h.tracker().key_count(), 0u);
}

TEST(node_status, InvalidHandleAndUnreachableNode)
{
    const char* text = nullptr;
    std::size_t length = 0;
    EXPECT_EQ(client::get_node_status(nullptr, network::tcp_endpoint{}, &text, &length), zdr_e_invalid_handle);

    network::tcp_endpoint gone;
    {
        test::node::node_cluster c{test::node::node_options{}};
        gone = c.node(0).endpoint();
    }
    client::handle_options o;
    o.client_max_parallelism = 1;
    client::handle h{o};
    EXPECT_EQ(client::get_node_status(&h, gone, &text, &length), zdr_e_connection_refused);
    EXPECT_EQ(text, nullptr);
}

} // namespace
