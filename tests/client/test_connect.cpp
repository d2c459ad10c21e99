// Connecting a handle to rings of node doubles on loopback: the single-node
// shortcut, the ring walk, the cluster settings, stale rings corrected by a
// node's arc, a node that dies, the backoff of reconnections on an injected
// clock, and the rule that a write is never sent twice once it may have
// reached a node.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/manual_clock.hpp"
#include "tests/support/node/node_server.hpp"
#include "zdr/client/cluster_state.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/client/routing/responsible_node_request.hpp"
#include "zdr/network/endpoint.hpp"
#include "zdr/network/sync_requester.hpp"
#include "zdr/util/error_categories.hpp"

namespace {

using namespace zdr;
using client::handle;
using client::handle_options;
using test::manual_clock;
using test::node::node_cluster;
using test::node::node_options;
using test::node::node_server;
using test::node::reply_action;
using test::node::request_fault;

handle_options options_with(manual_clock* clock = nullptr)
{
    handle_options o;
    o.client_max_parallelism = 2;
    o.timeout_ms = 5000;
    o.clock = clock;
    return o;
}

std::string uri_of(const std::vector<network::tcp_endpoint>& endpoints)
{
    std::string uri = "zdr://";
    // Appended piece by piece: prefixing the address with a literal
    // separator makes GCC 12 report a false overlapping copy at -O3.
    for (std::size_t i = 0; i < endpoints.size(); ++i) {
        if (i != 0) uri += ',';
        uri += network::endpoint_to_string(endpoints[i]);
    }
    return uri;
}

// The payload of the double's echo operation (the body of a carrier request).
std::vector<std::uint8_t> echo_payload(std::string_view text)
{
    // Sized once and filled in place: inserting the text after a three-byte
    // initialiser list makes GCC 12 report a false out-of-bounds write at -O2.
    std::vector<std::uint8_t> p(3 + text.size());
    p[0] = static_cast<std::uint8_t>(test::node::echo_operation & 0xFF);
    p[1] = static_cast<std::uint8_t>(test::node::echo_operation >> 8);
    std::copy(text.begin(), text.end(), p.begin() + 3);
    return p;
}

chord::chord_carrier_request echo_request(const zdr::id& key, const std::vector<std::uint8_t>& payload)
{
    chord::chord_carrier_request r;
    r.id = key;
    r.count = 1;
    r.payload_kind = 2;
    r.payload = zdr::slice{payload.data(), payload.size()};
    return r;
}

bool is_echo(const chord::chord_message& m)
{
    const auto* c = std::get_if<chord::chord_carrier_request>(&m);
    return c != nullptr && c->payload.size() >= 2 && c->payload.data()[0] == (test::node::echo_operation & 0xFF) &&
           c->payload.data()[1] == (test::node::echo_operation >> 8);
}

// ------------------------------------------------------------------ one node

TEST(connect, OneNodeTakesTheSingleNodeShortcutAndReadsTheSettings)
{
    node_options o;
    o.count = 1;
    o.parameters = {3, 123456, 1};
    node_cluster cluster{o};
    handle h{options_with()};
    ASSERT_EQ(h.connect(cluster.uri().c_str()), zdr_e_ok);

    const chord::arc& expected = cluster.ring()[0];
    EXPECT_EQ(h.cluster().single_node_id(), expected.node.id);
    const auto ring = h.cluster().ring_copy();
    ASSERT_EQ(ring.size(), 1u);
    EXPECT_EQ(ring[0], expected);
    EXPECT_TRUE(chord::arc_is_single_node(ring[0]));
    EXPECT_EQ(h.replication_factor(), 3u);
    EXPECT_EQ(h.buffer_max_size(), 123456u);
    EXPECT_TRUE(h.profiling());
    EXPECT_EQ(h.ensure_connected(), zdr_e_ok);

    // Lookups never leave the client, even when asked to refresh.
    const std::size_t before = cluster.node(0).requests();
    chord::node_info node;
    ASSERT_FALSE(h.select_node_for_key(zdr::id_of_name("anything"), 0, true, node));
    EXPECT_EQ(node, expected.node);
    EXPECT_EQ(cluster.node(0).requests(), before);
}

// Another caller's failed request may take the node out of the handle's
// ring while a connect asks for the cluster settings (each failure drops its
// node): the settings still come from the node the connect's own walk found.
TEST(connect, TheSettingsComeFromTheWalkedNodeWhileAnotherCallerEmptiesTheRing)
{
    node_options o;
    o.count = 1;
    o.parameters = {2, 777, 1};
    node_cluster cluster{o};
    handle h{options_with()};
    std::atomic<int> asked{0};
    cluster.node(0).set_request_hook([&](const chord::chord_message& m) {
        const auto* c = std::get_if<chord::chord_carrier_request>(&m);
        const bool parameter = c != nullptr && c->payload.size() == 4 &&
                               c->payload.data()[0] == network::parameter_operation && c->payload.data()[1] == 0;
        if (parameter && asked++ == 0) h.cluster().clear_arcs();
        return request_fault{};
    });
    ASSERT_EQ(h.connect(cluster.uri().c_str()), zdr_e_ok);
    EXPECT_EQ(asked.load(), 3);
    EXPECT_EQ(h.replication_factor(), 2u);
    EXPECT_EQ(h.buffer_max_size(), 777u);
    EXPECT_TRUE(h.profiling());
}

TEST(connect, OneAddressOfALargerRingWalksIt)
{
    node_options o;
    o.count = 3;
    node_cluster cluster{o};
    handle h{options_with()};
    // Only node 1's address: its configuration names bootstrapping peers.
    ASSERT_EQ(h.connect(uri_of({cluster.node(1).endpoint()}).c_str()), zdr_e_ok);
    EXPECT_TRUE(h.cluster().single_node_id().is_zero());
    EXPECT_EQ(h.cluster().ring_copy(), cluster.ring());
}

// ------------------------------------------------------------------ three nodes

class ring_of_three : public ::testing::Test {
protected:
    ring_of_three() : cluster{options()}, h{options_with()} {}

    static node_options options()
    {
        node_options o;
        o.count = 3;
        o.parameters = {2, 4096, 0};
        return o;
    }

    node_cluster cluster;
    handle h;
};

TEST_F(ring_of_three, IsWalkedCheckedAndUsed)
{
    ASSERT_EQ(h.connect(cluster.uri().c_str()), zdr_e_ok);
    const auto ring = h.cluster().ring_copy();
    EXPECT_EQ(ring, cluster.ring());
    EXPECT_TRUE(chord::ring_is_consistent(ring));
    EXPECT_TRUE(h.cluster().single_node_id().is_zero());
    EXPECT_EQ(h.replication_factor(), 2u);
    EXPECT_EQ(h.buffer_max_size(), 4096u);
    EXPECT_FALSE(h.profiling());

    // Every node's own id, and the id just above it, land where the double says.
    for (std::size_t i = 0; i < 3; ++i) {
        for (const zdr::id key : {cluster.ring()[i].node.id, chord::id_increment(cluster.ring()[i].node.id)}) {
            const auto node = h.cluster().responsible_node(key);
            ASSERT_TRUE(node);
            EXPECT_EQ(*node, cluster.node(0).core().successor_of(key).node);
        }
    }

    // A request to the owner of an entry is answered by that node.
    const zdr::id key = cluster.ring()[1].node.id;
    const auto payload = echo_payload("hello");
    chord::chord_message reply;
    const auto r = client::request_responsible_node(h, key, payload, reply);
    ASSERT_FALSE(r.error) << r.error.message();
    const auto* carried = std::get_if<chord::chord_carrier_reply>(&reply);
    ASSERT_NE(carried, nullptr);
    EXPECT_EQ(carried->node, cluster.ring()[1].node);

    // A snapshot of a consistent ring asks nobody.
    std::size_t asked = 0;
    for (std::size_t i = 0; i < 3; ++i) asked += cluster.node(i).requests();
    const client::ring_snapshot snap = h.refresh_ring(false);
    EXPECT_EQ(snap.status, zdr_e_ok);
    EXPECT_EQ(snap.ring, cluster.ring());
    std::size_t asked_after = 0;
    for (std::size_t i = 0; i < 3; ++i) asked_after += cluster.node(i).requests();
    EXPECT_EQ(asked_after, asked);
}

TEST_F(ring_of_three, EndsWithAConnectionOpenToEveryNodeInBothPools)
{
    ASSERT_EQ(h.connect(cluster.uri().c_str()), zdr_e_ok);
    // At once: a first request finds them open rather than opening its own
    // beside them.
    for (const chord::arc& a : cluster.ring()) {
        EXPECT_GE(h.broker().sync_pool().counts(a.node.endpoint).free, 1u) << a.node.endpoint;
        EXPECT_GE(h.broker().async_pool().counts(a.node.endpoint).free, 1u) << a.node.endpoint;
        EXPECT_EQ(h.broker().sync_pool().counts(a.node.endpoint).busy, 0u) << a.node.endpoint;
    }
}

TEST_F(ring_of_three, ABrokenLinkMakesTheSnapshotWalkAgain)
{
    ASSERT_EQ(h.connect(cluster.uri().c_str()), zdr_e_ok);
    h.cluster().remove_node(cluster.ring()[2].node.id);
    EXPECT_FALSE(chord::ring_is_consistent(h.cluster().ring_copy()));
    const client::ring_snapshot snap = h.refresh_ring(false);
    EXPECT_EQ(snap.status, zdr_e_ok);
    EXPECT_EQ(snap.ring, cluster.ring());
}

TEST_F(ring_of_three, AWrongPeerArcSendsTheRequestToTheRightNode)
{
    ASSERT_EQ(h.connect(cluster.uri().c_str()), zdr_e_ok);
    // A stale ring: node 0 alone, answering for every identifier.
    const chord::node_info n0 = cluster.ring()[0].node;
    h.cluster().clear_arcs();
    ASSERT_TRUE(h.cluster().upsert_arc(chord::arc{n0, n0, n0}));

    const zdr::id key = cluster.ring()[2].node.id;
    std::atomic<int> carried_to_0{0};
    cluster.node(0).set_request_hook([&](const chord::chord_message& m) {
        if (std::holds_alternative<chord::chord_carrier_request>(m)) ++carried_to_0;
        return request_fault{};
    });
    const auto payload = echo_payload("where");
    chord::chord_message reply;
    const auto r = client::request_responsible_node(h, key, payload, reply);
    ASSERT_FALSE(r.error) << r.error.message();
    EXPECT_EQ(carried_to_0.load(), 1); // answered with its arc
    const auto* carried = std::get_if<chord::chord_carrier_reply>(&reply);
    ASSERT_NE(carried, nullptr);
    EXPECT_EQ(carried->node, cluster.ring()[2].node);
    // The arc replaced the stale one; the owner's arc was learnt.
    EXPECT_EQ(*h.cluster().responsible_node(key), cluster.ring()[2].node);
    EXPECT_EQ(*h.cluster().responsible_node(n0.id), n0);
}

TEST_F(ring_of_three, NodesThatKeepAnsweringWithArcsEndWithWrongPeer)
{
    ASSERT_EQ(h.connect(cluster.uri().c_str()), zdr_e_ok);
    // Every node claims the key belongs to node 0 but node 0 refuses it.
    const zdr::id key = cluster.ring()[1].node.id;
    for (std::size_t i = 0; i < 3; ++i) {
        cluster.node(i).set_request_hook([&, i](const chord::chord_message& m) {
            request_fault f;
            if (is_echo(m) || std::holds_alternative<chord::chord_carrier_request>(m)) {
                f.action = reply_action::send_bytes;
                chord::chord_message arc_reply = cluster.ring()[i];
                f.raw = test::node::pack_frame(test::node::encode_message(arc_reply), 1, nullptr);
            }
            return f;
        });
    }
    const auto payload = echo_payload("x");
    chord::chord_message reply;
    const auto r = client::request_responsible_node(h, key, payload, reply);
    EXPECT_EQ(r.error, make_error_code(chord::error::wrong_peer));
}

TEST_F(ring_of_three, AnUnexpectedAnswerEndsTheRequestAndDropsTheNode)
{
    ASSERT_EQ(h.connect(cluster.uri().c_str()), zdr_e_ok);
    const zdr::id key = cluster.ring()[1].node.id;
    cluster.node(1).set_request_hook([](const chord::chord_message& m) {
        request_fault f;
        if (std::holds_alternative<chord::chord_carrier_request>(m)) {
            f.action = reply_action::send_bytes;
            f.raw = test::node::pack_frame(test::node::encode_message(chord::chord_request_ping{}), 1, nullptr);
        }
        return f;
    });
    const auto payload = echo_payload("x");
    chord::chord_message reply;
    const auto r = client::request_responsible_node(h, key, payload, reply);
    EXPECT_EQ(r.error, make_error_code(chord::error::unexpected_reply));
    EXPECT_FALSE(h.cluster().responsible_node(key));
}

TEST_F(ring_of_three, CredentialsWithoutAClusterKeyFailBeforeAnyTraffic)
{
    const char* key = "SAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=";
    ASSERT_EQ(h.set_user_credentials("alice", key), zdr_e_ok);
    EXPECT_EQ(h.connect(cluster.uri().c_str()), zdr_e_login_failed);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(cluster.node(i).connections_accepted(), 0u);

    handle other{options_with()};
    ASSERT_EQ(other.set_cluster_public_key("PAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE="), zdr_e_ok);
    EXPECT_EQ(other.connect(cluster.uri().c_str()), zdr_e_login_failed);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(cluster.node(i).connections_accepted(), 0u);
}

TEST_F(ring_of_three, AClientRequestToARefusingNodeDropsItsArc)
{
    ASSERT_EQ(h.connect(cluster.uri().c_str()), zdr_e_ok);
    const chord::node_info dead = cluster.ring()[2].node;
    cluster.node(2).stop();
    // Pooled clients of node 2 may still look connected: the request fails
    // either way, and the arc goes.
    chord::chord_message reply;
    const auto r = h.send_client_request(dead, chord::chord_request_ping{}, reply);
    EXPECT_TRUE(r.error);
    EXPECT_FALSE(h.cluster().responsible_node(dead.id));
    EXPECT_FALSE(chord::ring_is_consistent(h.cluster().ring_copy()));
}

// ------------------------------------------------------------------ a node dies

// Nodes built one by one, so that the survivors can be started again with
// the ring the cluster settles on.
struct manual_ring {
    explicit manual_ring(std::size_t n)
    {
        for (std::size_t i = 0; i < n; ++i) {
            servers.push_back(std::make_unique<node_server>(
                network::tcp_endpoint{boost::asio::ip::address_v4::loopback(), 0}, node_options{}));
            ids.push_back(zdr::id_at_position(i + 1, n));
            endpoint.push_back(servers[i]->endpoint());
            started.push_back(false);
        }
        std::vector<std::size_t> all;
        for (std::size_t i = 0; i < n; ++i) all.push_back(i);
        start(all);
    }

    // Starts the listed nodes as one ring, restarting those that ran before
    // on their own ports.
    void start(const std::vector<std::size_t>& members)
    {
        const std::size_t n = members.size();
        auto info = [&](std::size_t k) { return chord::node_info{ids[members[k]], endpoint[members[k]]}; };
        std::vector<chord::arc> arcs;
        for (std::size_t k = 0; k < n; ++k) arcs.push_back({info((k + n - 1) % n), info(k), info((k + 1) % n)});
        ring = std::make_shared<const std::vector<chord::arc>>(arcs);
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t i = members[k];
            if (started[i]) {
                servers[i]->stop();
                servers[i] = std::make_unique<node_server>(endpoint[i], node_options{});
            }
            servers[i]->start(arcs[k], ring, node_cluster::config_json(*ring, k, node_options{}));
            started[i] = true;
        }
    }

    std::vector<std::unique_ptr<node_server>> servers;
    std::vector<zdr::id> ids;
    std::vector<network::tcp_endpoint> endpoint;
    std::vector<bool> started;
    std::shared_ptr<const std::vector<chord::arc>> ring;
};

TEST(node_dies, ItIsDroppedAndTheRingIsReadAgain)
{
    manual_ring cluster{3};
    handle h{options_with()};
    ASSERT_EQ(h.connect(uri_of(cluster.endpoint).c_str()), zdr_e_ok);
    ASSERT_EQ(h.cluster().ring_copy(), *cluster.ring);

    const zdr::id key = cluster.ids[1];
    cluster.servers[1]->stop();

    // The survivors still name the dead node as the owner: every attempt
    // finds it again and it is dropped again.
    const auto payload = echo_payload("after");
    chord::chord_message reply;
    auto r = client::request_responsible_node(h, key, payload, reply);
    EXPECT_EQ(r.error, boost::system::errc::connection_refused) << r.error.message();
    EXPECT_FALSE(h.cluster().responsible_node(key));

    // The cluster settles on two nodes; the next snapshot reads the new ring.
    cluster.start({0, 2});
    const client::ring_snapshot snap = h.refresh_ring(false);
    EXPECT_EQ(snap.status, zdr_e_ok);
    EXPECT_EQ(snap.ring, *cluster.ring);
    EXPECT_EQ(snap.ring.size(), 2u);

    r = client::request_responsible_node(h, key, payload, reply);
    ASSERT_FALSE(r.error) << r.error.message();
    EXPECT_EQ(std::get<chord::chord_carrier_reply>(reply).node.id, cluster.ids[2]);
}

// ------------------------------------------------------------------ backoff

TEST(reconnect, BacksOffOnTheInjectedClockWithinItsBudget)
{
    std::string uri;
    {
        node_options o;
        o.count = 2;
        node_cluster gone{o};
        uri = gone.uri();
    } // the ports now refuse connections

    manual_clock clock;
    handle h{options_with(&clock)};
    const zdr_error_t first = h.connect(uri.c_str());
    ASSERT_EQ(zdr::error_origin(first), zdr_e_origin_connection) << std::hex << first;
    h.set_reconnect_budget(std::chrono::milliseconds{1000});

    EXPECT_EQ(h.reconnect_with_backoff(), first);
    const auto sleeps = clock.sleeps();
    ASSERT_FALSE(sleeps.empty());
    const auto s = sleeps[0];
    EXPECT_GE(s.count(), 50);
    EXPECT_LE(s.count(), 250);
    std::chrono::milliseconds total{0};
    for (std::size_t i = 0; i < sleeps.size(); ++i) {
        EXPECT_EQ(sleeps[i], s * static_cast<int>(i + 1));
        total += sleeps[i];
    }
    // It stopped at the first check past the budget.
    EXPECT_GE(total.count(), 1000);
    EXPECT_LT((total - sleeps.back()).count(), 1000);
}

TEST(reconnect, AZeroBudgetMakesOneAttemptAndANonConnectionFailureStopsAtOnce)
{
    manual_clock clock;
    handle h{options_with(&clock)};
    std::string uri;
    {
        node_options o;
        node_cluster gone{o};
        uri = gone.uri();
    }
    (void)h.connect(uri.c_str());
    EXPECT_EQ(zdr::error_origin(h.reconnect_with_backoff()), zdr_e_origin_connection);
    EXPECT_EQ(clock.sleeps().size(), 1u); // one attempt, one pause, then the budget check

    // Credentials without a cluster key: remote-origin failure, no pause.
    handle other{options_with(&clock)};
    (void)other.connect(uri.c_str());
    other.set_reconnect_budget(std::chrono::milliseconds{100000});
    ASSERT_EQ(other.set_user_credentials("alice", "SAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE="), zdr_e_ok);
    EXPECT_EQ(other.reconnect_with_backoff(), zdr_e_login_failed);
    EXPECT_EQ(clock.sleeps().size(), 1u);
}

TEST(reconnect, ASuccessfulReconnectWalksTheRingAgain)
{
    node_options o;
    o.count = 3;
    node_cluster cluster{o};
    handle h{options_with()};
    ASSERT_EQ(h.connect(cluster.uri().c_str()), zdr_e_ok);
    h.reset_cluster_state();
    EXPECT_EQ(h.reconnect_with_backoff(), zdr_e_ok);
    EXPECT_EQ(h.cluster().ring_copy(), cluster.ring());
    h.reset_cluster_state();
    EXPECT_EQ(h.ensure_connected(), zdr_e_ok);
    EXPECT_EQ(h.cluster().ring_copy(), cluster.ring());
}

// ------------------------------------------------------------------ writes are not applied twice

// A node that received the request and closed without answering may have
// applied it: a write is not sent again, a read is.
TEST(writes, AreNotSentAgainOnceTheyMayHaveReachedTheNode)
{
    node_options o;
    node_cluster cluster{o};
    handle h{options_with()};
    ASSERT_EQ(h.connect(cluster.uri().c_str()), zdr_e_ok); // leaves a connected pooled client

    std::atomic<int> seen{0};
    cluster.node(0).set_request_hook([&](const chord::chord_message& m) {
        request_fault f;
        if (is_echo(m) && seen++ == 0) f.action = reply_action::close;
        return f;
    });
    const chord::node_info node = cluster.ring()[0].node;
    const auto payload = echo_payload("add 1");

    chord::chord_message reply;
    auto r = h.send_client_request(node, echo_request(node.id, payload), reply, /*idempotent=*/false);
    EXPECT_TRUE(r.error);
    EXPECT_EQ(seen.load(), 1);

    // Connected again for the next case (the failure dropped the client).
    ASSERT_EQ(h.connect(cluster.uri().c_str()), zdr_e_ok);
    seen = 0;
    r = h.send_client_request(node, echo_request(node.id, payload), reply, /*idempotent=*/true);
    ASSERT_FALSE(r.error) << r.error.message();
    EXPECT_EQ(seen.load(), 2);
}

TEST(writes, AttemptsAtTheOwnerStopAfterAWriteMayHaveBeenApplied)
{
    node_options o;
    o.count = 3;
    node_cluster cluster{o};
    handle h{options_with()};
    ASSERT_EQ(h.connect(cluster.uri().c_str()), zdr_e_ok);
    const zdr::id key = cluster.ring()[1].node.id;
    std::atomic<int> seen{0};
    cluster.node(1).set_request_hook([&](const chord::chord_message& m) {
        request_fault f;
        if (std::holds_alternative<chord::chord_carrier_request>(m)) {
            ++seen;
            f.action = reply_action::close_mid_frame;
        }
        return f;
    });
    const auto payload = echo_payload("push");
    chord::chord_message reply;
    client::responsible_node_options write;
    write.idempotent = false;
    auto r = client::request_responsible_node(h, key, payload, reply, write);
    EXPECT_TRUE(r.error);
    EXPECT_EQ(seen.load(), 1);

    // A read goes on with its three attempts (each may also be sent once
    // more on a fresh connection when its pooled client was connected).
    seen = 0;
    r = client::request_responsible_node(h, key, payload, reply);
    EXPECT_TRUE(r.error);
    EXPECT_GE(seen.load(), 3);
}

} // namespace
