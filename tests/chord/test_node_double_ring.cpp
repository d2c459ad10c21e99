// A ring of three node doubles on loopback, reached through the client's
// synchronous requests over sealed sessions: each node serves the keys of
// its arc and answers its arc for the others, batches reach only their
// owner, and a node made to die refuses connections.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/chord/node_double_fixture.hpp"
#include "tests/network/node_fixture.hpp"
#include "zdr/network/client_broker.hpp"
#include "zdr/network/sync_requester.hpp"

namespace test_node_double_ring {

namespace {

using namespace zdr;
using namespace zdr::test;

// Starts three node doubles and one client broker in the test process and checks both the replies
// and the nodes' own state. The constructor sorts generated key names by the node that owns them,
// so a test can pick a key that a given node must serve or must refuse. Tests send through one
// helper that keeps the last result in the fixture, so a reply has to be read before the next
// send. Each test gets a fresh fixture, so stores and counters do not carry over.
class node_ring : public ::testing::Test {
protected:
    node_ring()
        : creds{node::test_credentials::generate()},
          keys{creds},
          cluster{options()},
          broker{5000,
                 16,
                 2,
                 network::client::body_mode_lz4,
                 network::default_max_input,
                 network::default_max_input,
                 keys.security,
                 keys.cluster_public_key},
          requester{broker}
    {
        broker.sync_pool().set_sealing(1);
        broker.async_pool().set_sealing(1);
        // A fatal assertion cannot be used in a constructor, so a failed start is recorded and the
        // test body still runs.
        EXPECT_FALSE(broker.run());
        // Two names owned by each node.
        for (int i = 0; names_of(0).size() < 2 || names_of(1).size() < 2 || names_of(2).size() < 2; ++i) {
            const std::string name = "key" + std::to_string(i);
            // Names beyond a node's second are dropped while the loop goes on for the others: if
            // key0, key1 and key2 all fell to node 0, key2 would be skipped.
            if (names_of(cluster.owner_of(name)).size() < 2) owned[cluster.owner_of(name)].push_back(name);
        }
    }

    node::node_options options() const
    {
        node::node_options o;
        o.count = 3;
        o.security = creds.node_side();
        return o;
    }

    // Indexing creates an empty list for a node that has no names yet, which lets the
    // constructor's loop test sizes before anything is stored.
    std::vector<std::string>& names_of(std::size_t i) { return owned[i]; }

    // An update (31) of `name` to `value`, carried with `index`.
    struct update {
        // The request's payload slice points into these bytes, so the update must outlive every
        // send of its request, including copies placed in a batch.
        bytes payload;
        chord::chord_carrier_request request;
        update(const std::string& name, std::string_view value, std::uint64_t index)
        {
            payload = node::make_payload(31, 0, concat({zname(name), run(value), no_expiry}));
            request.id = zdr::id_of_name(name);
            request.index = index;
            request.count = 1;
            request.payload_kind = 5;
            request.payload = zdr::slice{payload.data(), payload.size()};
        }
    };

    // The reply refers to the received bytes, kept until the next send.
    chord::chord_message send(std::size_t node, const chord::chord_message& request)
    {
        chord::chord_message reply;
        received = requester.send(cluster.node(node).endpoint(), "test", request, reply);
        // Not fatal, because a function that returns a value cannot use ASSERT; callers check
        // which alternative the reply holds.
        EXPECT_FALSE(received.error) << received.error.message();
        return reply;
    }

    // Members are initialised in declaration order: keys and options() read the credentials, the
    // broker reads the keys, and the requester takes the broker. Reordering them would use members
    // before they are built.
    node::test_credentials creds;
    client_keys keys;
    node::node_cluster cluster;
    network::client_broker broker;
    network::sync_requester requester;
    network::client::request_result received;
    std::map<std::size_t, std::vector<std::string>> owned;
};

TEST_F(node_ring, EachNodeServesItsArcAndAnswersItsArcForOtherKeys)
{
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string& name = names_of(i)[0];
        const update u{name, "v" + std::to_string(i), 0};
        const chord::chord_message reply = send(i, u.request);
        const auto* carrier = std::get_if<chord::chord_carrier_reply>(&reply);
        ASSERT_NE(carrier, nullptr);
        EXPECT_FALSE(carrier->result.error);
        EXPECT_EQ(carrier->result.value, 1); // created
        EXPECT_EQ(carrier->node, cluster.ring()[i].node);
        EXPECT_TRUE(cluster.owner_core(name).state<node::entry_store>().find(name));

        // The next node does not own it: its arc comes back, nothing is stored.
        const std::size_t other = (i + 1) % 3;
        // The carrier's fields are checked before this send, which replaces the bytes they refer
        // to. The temporary update lives until the send returns.
        const chord::chord_message refused = send(other, update{name, "x", 0}.request);
        ASSERT_TRUE(std::holds_alternative<chord::arc>(refused));
        EXPECT_EQ(std::get<chord::arc>(refused), cluster.ring()[other]);
        // The rounds send foreign keys to nodes 1, 2 and 0 in turn, so each node has refused
        // exactly once when it is checked.
        EXPECT_EQ(cluster.node(other).core().refused_requests(), 1u);
        EXPECT_FALSE(cluster.node(other).core().state<node::entry_store>().find(name));
    }
}

TEST_F(node_ring, BatchesReachOnlyTheirOwnerAndAreRefusedWhole)
{
    // Node 1's two keys in one batch: one reply per request, indexes echoed.
    std::vector<update> updates;
    // Indexes 4 and 9 differ from the positions 0 and 1, so an echoed index cannot be mistaken for
    // a position in the batch.
    updates.emplace_back(names_of(1)[0], "a", 4);
    updates.emplace_back(names_of(1)[1], "b", 9);
    chord::carrier_requests batch;
    for (const update& u : updates) batch.push_back(u.request);
    const chord::chord_message reply = send(1, batch);
    const auto* replies = std::get_if<chord::carrier_replies>(&reply);
    ASSERT_NE(replies, nullptr);
    ASSERT_EQ(replies->size(), 2u);
    EXPECT_EQ((*replies)[0].index, 4u);
    EXPECT_EQ((*replies)[1].index, 9u);
    EXPECT_EQ(cluster.node(1).core().operation_count(31), 2u);
    EXPECT_EQ(cluster.node(0).core().operation_count(31), 0u);
    EXPECT_EQ(cluster.node(2).core().operation_count(31), 0u);

    // A batch holding one foreign key is answered with the arc before any
    // of it runs.
    cluster.node(1).core().reset_operation_counts();
    updates.emplace_back(names_of(2)[0], "c", 10);
    batch.push_back(updates.back().request);
    EXPECT_TRUE(std::holds_alternative<chord::arc>(send(1, batch)));
    EXPECT_EQ(cluster.node(1).core().operation_count(31), 0u);
    // The refused batch carried "a" for this key as well, so the zero count shows that nothing
    // ran; this line shows that the earlier entry is still there.
    EXPECT_EQ(cluster.node(1).core().state<node::entry_store>().find(names_of(1)[0])->content, text("a"));
}

TEST_F(node_ring, KilledNodeRefusesConnectionsWhileTheOthersServe)
{
    chord::arc a;
    ASSERT_FALSE(requester.ping(cluster.node(1).endpoint(), a));
    // Dropping pooled connections makes the ping after the kill open a new one.
    broker.sync_pool().clear();
    cluster.kill(1);
    EXPECT_TRUE(requester.ping(cluster.node(1).endpoint(), a));
    for (std::size_t i : {0u, 2u}) {
        ASSERT_FALSE(requester.ping(cluster.node(i).endpoint(), a));
        EXPECT_EQ(a, cluster.ring()[i]);
    }
}

TEST_F(node_ring, StatusOfEachNodeNamesItsEndpoint)
{
    for (std::size_t i = 0; i < 3; ++i) {
        const bytes payload = {0x15, 0x00, 0x00};
        chord::chord_carrier_request request;
        // The node's own id lies in its arc, so it answers with a carrier reply; an arc would make
        // the std::get below throw.
        request.id = cluster.ring()[i].node.id;
        request.count = 1;
        request.payload_kind = 2;
        request.payload = zdr::slice{payload.data(), payload.size()};
        const chord::chord_message reply = send(i, request);
        const auto& carrier = std::get<chord::chord_carrier_reply>(reply);
        ASSERT_FALSE(carrier.result.error);
        node::body_reader r{carrier.result.content.bytes()};
        // The reader only moves forward, so these nine values are consumed unchecked to reach the
        // endpoint, whose port follows one tag byte and four more bytes.
        for (int k = 0; k < 9; ++k) (void)r.varint();
        EXPECT_EQ(r.u8(), 0x80);
        (void)r.take(4);
        EXPECT_EQ(r.u16(), cluster.node(i).port());
    }
}

} // namespace

} // namespace test_node_double_ring
