// Synchronous requests through the broker's "sync" pool against a ring of
// node doubles: ping, configuration, successor lookup, timestamp, the cluster
// parameters, and the one retry on a fresh connection.
#include <boost/json.hpp>
#include <boost/system/errc.hpp>
#include <gtest/gtest.h>

#include "tests/network/node_fixture.hpp"
#include "zdr/network/client_broker.hpp"
#include "zdr/network/sync_requester.hpp"
#include "zdr/util/error_categories.hpp"

namespace {

using namespace zdr;
using namespace zdr::test;
using node::node_cluster;
using node::node_options;
using node::reply_action;
using node::request_fault;
using node::test_credentials;

// Runs three node doubles with a broker and a requester on top of them. The tests below use the
// default constructor argument, so they run with sealing and the Zstandard body mode.
class ring_of_three : public ::testing::Test {
protected:
    explicit ring_of_three(bool secure = true)
        : creds{test_credentials::generate()},
          keys{creds},
          cluster{options(secure)},
          broker{5000,
                 16,
                 2,
                 secure ? network::client::body_mode_zstd : network::client::body_mode_none,
                 network::default_max_input,
                 network::default_max_input,
                 keys.security,
                 keys.cluster_public_key},
          requester{broker}
    {
        // Sealing is switched on for both pools before the broker runs, in step with options(),
        // which gives the nodes their side of the credentials under the same flag.
        if (secure) {
            broker.sync_pool().set_sealing(1);
            broker.async_pool().set_sealing(1);
        }
        EXPECT_FALSE(broker.run());
    }

    // Called from the constructor's initializer list while cluster is being built, so it may read
    // creds, declared earlier, but not broker or requester, which do not exist yet.
    node_options options(bool secure) const
    {
        node_options o;
        o.count = 3;
        if (secure) o.security = creds.node_side();
        return o;
    }

    // The declaration order is the order of construction and must stay: keys and cluster take
    // creds, broker takes keys, requester takes broker. Destruction runs the other way, so the
    // broker is gone before the nodes it talks to.
    test_credentials creds;
    client_keys keys;
    node_cluster cluster;
    network::client_broker broker;
    network::sync_requester requester;
};

TEST_F(ring_of_three, PingReturnsEachNodesArc)
{
    for (std::size_t i = 0; i < cluster.size(); ++i) {
        chord::arc a;
        ASSERT_FALSE(requester.ping(cluster.node(i).endpoint(), a));
        EXPECT_EQ(a, cluster.ring()[i]);
        EXPECT_EQ(a.successor, cluster.ring()[(i + 1) % 3].node);
        EXPECT_EQ(cluster.node(i).sealed_requests(), 1u);
    }
    EXPECT_EQ(requester.local_endpoint().address().to_string(), "127.0.0.1");
    // The clients went back to the pool, connected.
    EXPECT_EQ(broker.sync_pool().counts(cluster.node(0).endpoint()).free, 1u);
}

TEST_F(ring_of_three, ConfigurationSuccessorAndTimestamp)
{
    const network::tcp_endpoint first = cluster.node(0).endpoint();

    chord::chord_message reply;
    auto r = requester.send(first, "chord config", chord::chord_request_config{}, reply);
    ASSERT_FALSE(r.error);
    // result refers into reply, which the next send overwrites, so everything needed from it is
    // read before that.
    const auto& result = std::get<zdr::protocol::result>(reply);
    const auto doc = boost::json::parse(result.content.as_string_view());
    EXPECT_EQ(doc.at_pointer("/local/chord/bootstrapping_peers").as_array().size(), 2u);
    EXPECT_EQ(doc.at_pointer("/local/chord/node_id").as_string(), zdr::id_to_text(cluster.ring()[0].node.id));

    // The node responsible for an id just above node 1's is node 2.
    zdr::id key = cluster.ring()[1].node.id;
    // The key now lies between node 1 and node 2, while the request still goes to node 0, so the
    // answer names a node other than the one asked.
    key.words[0] += 1;
    r = requester.send(first, "chord successor", chord::chord_request_get_successor_of{key}, reply);
    ASSERT_FALSE(r.error);
    EXPECT_EQ(std::get<chord::arc>(reply), cluster.ring()[2]);

    r = requester.send(first, "timestamp", chord::chord_request_timestamp{}, reply);
    ASSERT_FALSE(r.error);
    const auto& stamp = std::get<zdr::uuid>(reply);
    EXPECT_EQ(stamp.node_id, cluster.ring()[0].node.id);
    EXPECT_GT(stamp.first, 1600000000u);
    EXPECT_LT(stamp.second, 1000000000u);
}

TEST_F(ring_of_three, ClusterParameters)
{
    const chord::node_info node = cluster.ring()[1].node;
    struct case_t {
        std::uint64_t sent;
        std::uint32_t factor;
    };
    // 1 and 4 come back as sent, while 0 and 5 fall outside the range and become 1. 2^32 + 2
    // becomes 2: the value is cut to its low 32 bits before the range is checked, otherwise it
    // would become 1 as well.
    for (const case_t c : {case_t{1, 1}, case_t{4, 4}, case_t{0, 1}, case_t{5, 1}, case_t{(1ull << 32) + 2, 2}}) {
        cluster.node(1).set_parameters({.replication_factor = c.sent, .buffer_max_size = 1ull << 33, .profiling = 7});
        // 99 is no expected result, so a call that left factor untouched would fail.
        std::uint32_t factor = 99;
        ASSERT_FALSE(requester.get_replication_factor(node, factor));
        EXPECT_EQ(factor, c.factor) << c.sent;
    }
    // The node still holds what the last round of the loop set: 2^33, which needs more than 32
    // bits, and 7, which reads as true.
    std::uint64_t size = 0;
    ASSERT_FALSE(requester.get_buffer_max_size(node, size));
    EXPECT_EQ(size, 1ull << 33);
    bool profiling = false;
    ASSERT_FALSE(requester.get_profiling(node, profiling));
    EXPECT_TRUE(profiling);

    // Asked of a node that is not responsible for the routing id, the node
    // answers with its arc: an unexpected reply for the parameter request.
    chord::node_info wrong = node;
    wrong.endpoint = cluster.node(0).endpoint();
    EXPECT_EQ(requester.get_parameter(wrong, 2).second, zdr::chord::error::unexpected_reply);
}

TEST_F(ring_of_three, RequestOnAPooledClientThatTheNodeClosedIsSentAgain)
{
    const network::tcp_endpoint endpoint = cluster.node(0).endpoint();
    chord::arc a;
    ASSERT_FALSE(requester.ping(endpoint, a));
    ASSERT_EQ(cluster.node(0).connections_accepted(), 1u);

    // The node drops the next request's connection without answering.
    std::atomic<int> closes{1};
    cluster.node(0).set_request_hook([&](const chord::chord_message&) {
        // fetch_sub returns the old value: 1 closes the connection, then 0 lets the retry through.
        return closes.fetch_sub(1) > 0 ? request_fault{reply_action::close, {}} : request_fault{};
    });
    ASSERT_FALSE(requester.ping(endpoint, a));
    EXPECT_EQ(a, cluster.ring()[0]);
    EXPECT_EQ(cluster.node(0).connections_accepted(), 2u);
    EXPECT_EQ(cluster.node(0).handshakes_completed(), 2u);

    // A fresh client is never retried: the failure comes back and the
    // client leaves the pool.
    broker.sync_pool().clear();
    // With the pool emptied, the next ping has to connect. One close is enough for the check: a
    // retry would find closes at 0 and succeed, and the ping would return no error.
    closes = 1;
    EXPECT_TRUE(requester.ping(endpoint, a));
    EXPECT_EQ(cluster.node(0).connections_accepted(), 3u);
    EXPECT_EQ(broker.sync_pool().counts(endpoint).free + broker.sync_pool().counts(endpoint).busy, 0u);
}

TEST_F(ring_of_three, FinalErrorIsNotRetried)
{
    const network::tcp_endpoint endpoint = cluster.node(0).endpoint();
    chord::arc a;
    ASSERT_FALSE(requester.ping(endpoint, a));
    // The node's next answer carries a frame with a bad header: final.
    cluster.node(0).set_request_hook([](const chord::chord_message&) {
        return request_fault{reply_action::send_bytes, node::bytes{0x14, 0x0B, 0x07, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}};
    });
    EXPECT_TRUE(requester.ping(endpoint, a));
    // Still one connection, although the client came from the pool: being pooled is not enough for
    // a retry, the error must also allow it.
    EXPECT_EQ(cluster.node(0).connections_accepted(), 1u);
}

TEST_F(ring_of_three, UnspecifiedEndpointIsRefusedByThePool)
{
    chord::arc a;
    // A default endpoint has the unspecified address and port 0.
    EXPECT_EQ(requester.ping(network::tcp_endpoint{}, a),
              boost::system::errc::make_error_code(boost::system::errc::invalid_argument));
}

} // namespace
