// Network clients against the node double over loopback: the handshake,
// requests in every body mode, sealed and not, size limits, time-outs and
// peers that misbehave.
#include <algorithm>
#include <future>
#include <thread>

#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/errc.hpp>
#include <gtest/gtest.h>
#include <sodium.h>

#include "tests/network/node_fixture.hpp"
#include "zdr/network/timed_io.hpp"
#include "zdr/util/error_categories.hpp"

namespace {

using namespace zdr;
using namespace zdr::test;
using node::flip_reply_byte;
using node::node_cluster;
using node::node_options;
using node::reply_action;
using node::request_fault;
using node::test_credentials;
namespace errc = boost::system::errc;

// Each test gives a node double and a client their keys, lets the client connect or send a
// request, and then compares the error it returns with the counters the node kept. Faults are
// planted on the node through set_handshake_faults and set_request_hook and stay in force until
// replaced, so a test that goes on with the same node clears them first. A node given security
// options expects the handshake, one with default options does not. Blocking calls run on the
// test's own thread; the asynchronous ones need a second thread running the io_context and hand
// their result back through a promise.
const boost::system::error_code auth_failed = zdr::crypto::error::authentication_failed;

// Tells wiped key material from keys in use; a random 32-byte key is all zero with a chance of
// only 1 in 2^256.
bool all_zero(const std::array<std::uint8_t, 32>& a)
{
    return std::all_of(a.begin(), a.end(), [](std::uint8_t b) { return b == 0; });
}

class secure_node : public ::testing::Test {
protected:
    // options() is called while the members are still being initialised and reads creds, so creds
    // must stay declared above cluster; the declaration order decides, not the order in this list.
    secure_node() : creds{test_credentials::generate()}, keys{creds}, cluster{options()} {}

    node_options options() const
    {
        node_options o;
        o.security = creds.node_side();
        return o;
    }
    network::tcp_endpoint endpoint() { return cluster.node(0).endpoint(); }

    test_credentials creds;
    client_keys keys;
    node_cluster cluster;
    boost::asio::io_context io;
};

TEST_F(secure_node, HandshakeEstablishesKeysAndPingReturnsTheArc)
{
    auto c = make_client(io, endpoint(), keys, {.body_mode = network::client::body_mode_stored, .sealing = 1});
    ASSERT_TRUE(c->uses_secure_channel());
    // An error_code converts to true when it holds an error, so ASSERT_FALSE here means that
    // connecting succeeded.
    ASSERT_FALSE(c->connect());
    EXPECT_TRUE(c->connected());
    EXPECT_TRUE(c->channel().secure);
    EXPECT_FALSE(all_zero(c->channel().receive_key));
    // Each direction has a key of its own.
    EXPECT_NE(c->channel().receive_key, c->channel().send_key);
    EXPECT_EQ(cluster.node(0).handshakes_completed(), 1u);

    chord::chord_message reply;
    const auto r = c->request(chord::chord_request_ping{}, reply);
    ASSERT_FALSE(r.error) << r.error.message();
    ASSERT_TRUE(std::holds_alternative<chord::arc>(reply));
    EXPECT_EQ(std::get<chord::arc>(reply), cluster.ring()[0]);
    // The handshake is not counted as a request: one handshake and one ping leave this at 1.
    EXPECT_EQ(cluster.node(0).sealed_requests(), 1u);

    // Connecting a connected client does nothing.
    EXPECT_FALSE(c->connect());
    EXPECT_EQ(cluster.node(0).connections_accepted(), 1u);

    // After a shutdown the keys are gone; a reconnect runs a new handshake.
    c->shutdown_socket();
    EXPECT_FALSE(c->channel().secure);
    EXPECT_TRUE(all_zero(c->channel().receive_key));
    EXPECT_TRUE(all_zero(c->channel().send_nonce));
    // request() is called without connect(): it opens the connection and runs the handshake
    // itself, which is why the node counts a second one.
    ASSERT_FALSE(c->request(chord::chord_request_ping{}, reply).error);
    EXPECT_EQ(cluster.node(0).handshakes_completed(), 2u);
}

// One way for the node to spoil its handshake reply; the name is what a failing check prints
// through SCOPED_TRACE.
struct handshake_fault_case {
    const char* name;
    node::handshake_faults faults;
};

TEST_F(secure_node, BadHandshakeRepliesFailAuthentication)
{
    // The sizes lie one byte to either side of 248. The identities change the last letter, drop
    // it, or add a space, so comparing only a common prefix would let one of them through.
    const handshake_fault_case cases[] = {
        {"247 bytes", {.reply_size = 247}},
        {"249 bytes", {.reply_size = 249}},
        {"another identity", {.identity = "zandora nodf"}},
        {"a shorter identity", {.identity = "zandora nod"}},
        {"a longer identity", {.identity = "zandora node "}},
        {"key box does not open", {.corrupt_key_box = true}},
        {"sealed block does not open", {.corrupt_sealed_block = true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cluster.node(0).set_handshake_faults(c.faults);
        auto client = make_client(io, endpoint(), keys, {.body_mode = network::client::body_mode_stored, .sealing = 1});
        // Whatever is wrong with the reply, the caller sees the same error, and the checks below
        // require that no key and no open socket is left behind.
        EXPECT_EQ(client->connect(), auth_failed);
        EXPECT_FALSE(client->connected());
        EXPECT_FALSE(client->channel().secure);
        EXPECT_TRUE(all_zero(client->channel().send_key));
        EXPECT_FALSE(client->session().is_open());
    }
}

TEST_F(secure_node, NodeRefusesUnknownUserAndForeignClusterKey)
{
    // A user the node does not know: the node answers with a reply no key
    // opens, and the client fails the authentication.
    test_credentials stranger = test_credentials::generate("stranger");
    // With the right cluster key the node can open the hello, so the unknown user alone causes the
    // failure. Left as generated, this client would repeat the foreign key case below.
    stranger.cluster_public_key = creds.cluster_public_key;
    client_keys stranger_keys{stranger};
    auto a = make_client(io, endpoint(), stranger_keys, {.body_mode = network::client::body_mode_stored, .sealing = 1});
    EXPECT_EQ(a->connect(), auth_failed);
    EXPECT_FALSE(a->connected());
    EXPECT_FALSE(a->session().is_open());

    // A client that seals to another cluster's key.
    test_credentials other = test_credentials::generate();
    // The reverse of the case above: the user's secret key is the one the node knows, and only the
    // cluster key is foreign.
    other.user_secret_key = creds.user_secret_key;
    client_keys other_keys{other};
    auto b = make_client(io, endpoint(), other_keys, {.body_mode = network::client::body_mode_stored, .sealing = 1});
    EXPECT_EQ(b->connect(), auth_failed);
    EXPECT_FALSE(b->channel().secure);
    // Covers both clients: neither attempt counted as a completed handshake on the node's side.
    EXPECT_EQ(cluster.node(0).handshakes_completed(), 0u);
}

TEST_F(secure_node, EncryptionWithoutCredentialsRefusesToConnect)
{
    // Two incomplete sets, one with the cluster key but no user and one with the user but no
    // cluster key. Either gap alone must be enough to refuse, since falling back to a plain
    // connection would send requests unsealed.
    client_keys no_user;
    no_user.cluster_public_key = keys.cluster_public_key;
    client_keys no_cluster_key{creds};
    no_cluster_key.cluster_public_key.clear();
    for (const client_keys* k : {&no_user, &no_cluster_key}) {
        auto c = make_client(io, endpoint(), *k, {.body_mode = network::client::body_mode_stored, .sealing = 1});
        EXPECT_FALSE(c->uses_secure_channel());
        EXPECT_EQ(c->connect(), zdr::crypto::error::security_disabled);
        chord::chord_message reply;
        // request() on an unconnected client tries to connect first and passes on that error.
        EXPECT_EQ(c->request(chord::chord_request_ping{}, reply).error, zdr::crypto::error::security_disabled);
    }
    // Nothing reached the node, not even a connection.
    EXPECT_EQ(cluster.node(0).connections_accepted(), 0u);
}

TEST_F(secure_node, SealedFrameWithoutCompressionModeIsNotImplemented)
{
    auto c = make_client(io, endpoint(), keys, {.body_mode = network::client::body_mode_none, .sealing = 1});
    chord::chord_message reply;
    EXPECT_EQ(c->request(chord::chord_request_ping{}, reply).error, zdr::protocol::error::not_implemented);
    // The client itself refuses the combination: no request frame got as far as the node.
    EXPECT_EQ(cluster.node(0).requests(), 0u);
}

TEST_F(secure_node, SealedReplyWithAnyByteChangedOnTheWayFailsAuthentication)
{
    // A 3 MiB answer arrives in many reads and is opened as they come; one
    // byte changed anywhere from the nonce on fails the request as the
    // authentication of the whole frame does, and a later request on a new
    // connection is answered as usual.
    const std::size_t size = std::size_t{3} << 20;
    echo_request echo{cluster.ring()[0].node.id, size};
    // Filled in by an undisturbed first round, because the offsets near the end of the frame can
    // only be worked out from its real size.
    std::size_t frame_size = 0;
    {
        auto c = make_client(io, endpoint(), keys, {.body_mode = network::client::body_mode_stored, .sealing = 1});
        chord::chord_message reply;
        ASSERT_FALSE(c->request(echo.request, reply).error);
        frame_size = cluster.node(0).last_reply_size();
    }
    ASSERT_GT(frame_size, size);
    // The 12-byte header and a 4-byte box size come first: the nonce is at 16.
    const std::size_t cases[] = {
        16, 47, 48, 1 << 20, (1 << 20) + 1, frame_size / 2, frame_size - 33, frame_size - 32, frame_size - 1};
    // Offsets 16 and 47 are the ends of a 32-byte stretch and 48 is the byte after it. The pair
    // around 1 << 20 falls well inside the 3 MiB, and frame_size - 33 and frame_size - 32 straddle
    // the start of the last 32 bytes.
    for (const std::size_t at : cases) {
        SCOPED_TRACE(at);
        // Replaces the hook of the previous round, so exactly one offset is altered at a time.
        cluster.node(0).set_request_hook(flip_reply_byte(at));
        auto c = make_client(io, endpoint(), keys, {.body_mode = network::client::body_mode_stored, .sealing = 1});
        chord::chord_message reply;
        EXPECT_EQ(c->request(echo.request, reply).error, auth_failed);
    }
    // Without this the last offset would still be flipped and the closing request would fail too.
    cluster.node(0).set_request_hook({});
    auto c = make_client(io, endpoint(), keys, {.body_mode = network::client::body_mode_stored, .sealing = 1});
    chord::chord_message reply;
    ASSERT_FALSE(c->request(echo.request, reply).error);
    const auto& carrier = std::get<chord::chord_carrier_reply>(reply);
    // Must be an ASSERT: std::equal below reads as many bytes as echo.data() holds and does not
    // check that content is that long.
    ASSERT_EQ(carrier.result.content.size(), size);
    EXPECT_TRUE(std::equal(echo.data().begin(), echo.data().end(), carrier.result.content.data()));
}

TEST_F(secure_node, ClientThatDoesNotSealLearnsFromASealedReply)
{
    // Credentials present, encryption off: the handshake runs, requests go
    // out plain, the node answers sealed, and the client switches.
    auto c = make_client(io, endpoint(), keys, {.body_mode = network::client::body_mode_none, .sealing = 0});
    chord::chord_message reply;
    const auto r = c->request(chord::chord_request_ping{}, reply);
    ASSERT_FALSE(r.error) << r.error.message();
    EXPECT_TRUE(std::holds_alternative<chord::arc>(reply));
    // The switch is kept in the client. The body mode has to move along with it, since a sealed
    // frame without a compression mode is refused, as the test above shows.
    EXPECT_EQ(c->sealing(), 1);
    EXPECT_EQ(c->body_mode(), network::client::body_mode_stored);
    // The caller made one request, but the node saw two: the plain one, whose sealed answer made
    // the client switch, and the same request sent again sealed.
    EXPECT_EQ(cluster.node(0).requests(), 2u);
    EXPECT_EQ(cluster.node(0).sealed_requests(), 1u);
}

// One combination of body mode, 1 to 4, and sealing, 0 or 1.
struct frame_case {
    std::uint8_t body_mode;
    std::uint8_t sealing;
};

// Each case runs against its own node: secure when the client seals, plain
// otherwise (a client with credentials would learn to seal from the node).
class frames : public ::testing::TestWithParam<frame_case> {
protected:
    // As in secure_node, creds has to be declared before cluster. GetParam() may be used this
    // early because the framework sets the parameter before it constructs the fixture.
    frames() : creds{test_credentials::generate()}, cluster{options()} {}

    node_options options() const
    {
        node_options o;
        if (GetParam().sealing == 1) o.security = creds.node_side();
        return o;
    }

    test_credentials creds;
    node_cluster cluster;
    boost::asio::io_context io;
};

TEST_P(frames, EchoRoundTripsFromOneByteToThreeMebibytes)
{
    const frame_case p = GetParam();
    // Declared before the client so that it is destroyed after it, because the client only refers
    // to these settings. The clear cases get empty keys and so run no handshake.
    const client_keys keys = p.sealing == 1 ? client_keys{creds} : client_keys{};
    auto c = make_client(io, cluster.node(0).endpoint(), keys, {.body_mode = p.body_mode, .sealing = p.sealing});
    std::size_t count = 0;
    // All sizes go through one client and one connection, so bytes or state left over from one
    // frame would upset the next.
    for (std::size_t size :
         {std::size_t{1}, std::size_t{1020}, std::size_t{1021}, std::size_t{65536}, std::size_t{3} << 20}) {
        SCOPED_TRACE(size);
        echo_request echo{cluster.ring()[0].node.id, size};
        chord::chord_message reply;
        const auto r = c->request(echo.request, reply);
        ASSERT_FALSE(r.error) << r.error.message();
        const auto& carrier = std::get<chord::chord_carrier_reply>(reply);
        // A second level of error: r.error tells whether the exchange worked, this one is carried
        // inside the reply itself.
        ASSERT_FALSE(carrier.result.error);
        ASSERT_EQ(carrier.result.content.size(), size);
        EXPECT_TRUE(std::equal(echo.data().begin(), echo.data().end(), carrier.result.content.data()));
        EXPECT_EQ(carrier.node, cluster.ring()[0].node);
        ++count;
    }
    // Five sizes give exactly five requests on one connection: nothing was sent twice and the
    // client never had to reconnect.
    EXPECT_EQ(cluster.node(0).requests(), count);
    EXPECT_EQ(cluster.node(0).sealed_requests(), p.sealing == 1 ? count : 0);
    EXPECT_EQ(cluster.node(0).connections_accepted(), 1u);
}

// Builds the suffix of the test name, such as lz4_sealed for (2, 1). The framework accepts only
// letters, digits and underscores here, and each name must be unique.
std::string frame_case_name(const ::testing::TestParamInfo<frame_case>& info)
{
    // Indexed by body mode without a range check, so a new mode among the cases needs its name
    // added here. Entry 0 only fills the gap, as no case uses mode 0.
    static const char* const names[] = {"", "plain", "lz4", "zstd", "stored"};
    return std::string{names[info.param.body_mode]} + (info.param.sealing == 1 ? "_sealed" : "_clear");
}

// frame_case has no constructor; the round brackets rely on C++20 initialisation of aggregates.
// Mode 1 appears only unsealed.
INSTANTIATE_TEST_SUITE_P(body_modes, frames,
                         ::testing::Values(frame_case(1, 0), frame_case(2, 0), frame_case(3, 0), frame_case(4, 0),
                                           frame_case(2, 1), frame_case(3, 1), frame_case(4, 1)),
                         frame_case_name);

class plain_node : public ::testing::Test {
protected:
    plain_node() : cluster{node_options{}} {}

    network::tcp_endpoint endpoint() { return cluster.node(0).endpoint(); }

    // Left empty: no user and no cluster key, so clients made from it talk to the node without a
    // handshake.
    client_keys keys;
    node_cluster cluster;
    boost::asio::io_context io;
};

TEST_F(plain_node, ReplyFrameOfExactlyTheLimitPassesAndOneByteMoreIsRefused)
{
    for (std::uint8_t mode : {std::uint8_t{1}, std::uint8_t{4}}) {
        SCOPED_TRACE(static_cast<int>(mode));
        echo_request echo{cluster.ring()[0].node.id, 100000};
        // Finds out how large the reply frame is. The two clients below send the same echo request
        // and can count on a frame of the same size.
        auto probe = make_client(io, endpoint(), keys, {.body_mode = mode});
        chord::chord_message reply;
        ASSERT_FALSE(probe->request(echo.request, reply).error);
        const std::uint64_t size = cluster.node(0).last_reply_size();

        // The limit is inclusive and is measured against the whole frame, not only the 100000
        // bytes of content.
        auto exact = make_client(io, endpoint(), keys, {.body_mode = mode, .max_input_size = size});
        EXPECT_FALSE(exact->request(echo.request, reply).error);

        auto smaller = make_client(io, endpoint(), keys, {.body_mode = mode, .max_input_size = size - 1});
        EXPECT_EQ(smaller->request(echo.request, reply).error, zdr::network::error::input_buffer_too_small);
        // The connection is given up, so a later request cannot take the unread rest of the
        // refused frame for its own reply.
        EXPECT_FALSE(smaller->connected());
    }
}

TEST_F(plain_node, SilentPeerMakesTheRequestTimeOut)
{
    cluster.node(0).set_request_hook([](const chord::chord_message&) {
        return request_fault{reply_action::silent, {}};
    });
    auto c = make_client(io, endpoint(), keys, {.timeout_ms = 200});
    chord::chord_message reply;
    const auto r = c->request(chord::chord_request_ping{}, reply);
    EXPECT_EQ(r.error, errc::timed_out) << r.error.message();
    // Closing after the time-out keeps a late answer from being read as the reply to the next
    // request.
    EXPECT_FALSE(c->connected());
}

TEST_F(plain_node, PeerClosingMidFrameGivesEndOfFile)
{
    cluster.node(0).set_request_hook([](const chord::chord_message&) {
        return request_fault{reply_action::close_mid_frame, {}};
    });
    auto c = make_client(io, endpoint(), keys);
    echo_request echo{cluster.ring()[0].node.id, 5000};
    chord::chord_message reply;
    // The blocking path passes on Asio's own eof. The same fault reaches a caller of
    // async_receive_frame as session_closed, see session_async below.
    EXPECT_EQ(c->request(echo.request, reply).error, boost::asio::error::eof);
    EXPECT_FALSE(c->connected());
}

TEST_F(plain_node, BytesAfterTheFrameAreDropped)
{
    // The node writes a whole reply frame and 100 more bytes at once.
    chord::chord_message arc_message = cluster.ring()[0];
    node::bytes frame = node::pack_frame(node::encode_message(arc_message), 1, nullptr);
    frame.resize(frame.size() + 100, 0xAB);
    // The hook holds its own copy of the frame, because it stays installed on the node after this
    // test body has ended.
    cluster.node(0).set_request_hook([frame](const chord::chord_message&) {
        return request_fault{reply_action::send_bytes, frame};
    });
    auto c = make_client(io, endpoint(), keys);
    chord::chord_message reply;
    ASSERT_FALSE(c->request(chord::chord_request_ping{}, reply).error);
    EXPECT_EQ(std::get<chord::arc>(reply), cluster.ring()[0]);
}

TEST_F(plain_node, HeaderArrivingInPiecesIsAwaited)
{
    // A reply whose first write holds only 3 header bytes.
    chord::chord_message arc_message = cluster.ring()[0];
    const node::bytes frame = node::pack_frame(node::encode_message(arc_message), 3, nullptr);
    std::atomic<int> calls{0};
    cluster.node(0).set_request_hook([&](const chord::chord_message&) {
        ++calls;
        return request_fault{reply_action::send_bytes, node::bytes(frame.begin(), frame.begin() + 3)};
    });
    auto c = make_client(io, endpoint(), keys, {.timeout_ms = 300, .body_mode = 3});
    chord::chord_message reply;
    // Only part of the header ever comes: the read waits for the rest and
    // times out instead of parsing bytes that never arrived.
    EXPECT_EQ(c->request(chord::chord_request_ping{}, reply).error, errc::timed_out);
}

TEST_F(plain_node, WrongMagicIsRefusedAtOnce)
{
    cluster.node(0).set_request_hook([](const chord::chord_message&) {
        return request_fault{reply_action::send_bytes, node::bytes{0x15, 0x0B}};
    });
    // The two bytes sent are fewer than the 12 of a header. With a limit of 60 seconds, a client
    // that waited for the rest would end in timed_out after a minute instead of reporting the
    // header.
    auto c = make_client(io, endpoint(), keys, {.timeout_ms = 60000});
    chord::chord_message reply;
    EXPECT_EQ(c->request(chord::chord_request_ping{}, reply).error, zdr::protocol::error::invalid_header);
}

TEST(client_connect, RefusedConnectionAndUnansweredHandshakeFail)
{
    boost::asio::io_context io;
    const test_credentials creds = test_credentials::generate();
    client_keys keys{creds};

    // A port nobody listens on.
    boost::asio::ip::tcp::acceptor probe{io, {boost::asio::ip::address_v4::loopback(), 0}};
    // Asking for port 0 made the system pick a free one; it must be read before close(), after
    // which the acceptor has no local endpoint.
    const network::tcp_endpoint closed = probe.local_endpoint();
    probe.close();
    // A client refers to its security settings: they outlive it.
    const client_keys no_keys;
    auto refused = make_client(io, closed, no_keys);
    EXPECT_EQ(refused->connect(), errc::connection_refused);
    EXPECT_FALSE(refused->connected());

    // A listener that never answers the hello: the handshake times out.
    boost::asio::ip::tcp::acceptor mute{io, {boost::asio::ip::address_v4::loopback(), 0}};
    // The acceptor listens but accept is never called. The system still completes the TCP
    // connection from the backlog, so connecting works and the time runs out while the client
    // waits for the handshake reply.
    auto c = make_client(io, mute.local_endpoint(), keys,
                         {.timeout_ms = 200, .body_mode = network::client::body_mode_stored, .sealing = 1});
    EXPECT_EQ(c->connect(), errc::timed_out);
    EXPECT_FALSE(c->connected());
    EXPECT_FALSE(c->channel().secure);
}

TEST(client_connect, AsynchronousConnectWithHandshakeAndTimeLimit)
{
    const test_credentials creds = test_credentials::generate();
    client_keys keys{creds};
    node_options o;
    o.security = creds.node_side();
    node_cluster cluster{o};

    boost::asio::io_context io;
    // Keeps io.run() from returning while nothing is pending, both before the first async_connect
    // and between the later ones.
    auto guard = boost::asio::make_work_guard(io);
    // The checks that follow are EXPECT, not ASSERT: leaving early would skip the join below, and
    // destroying a thread that is still joinable ends the whole program.
    std::thread runner{[&io] { io.run(); }};

    // Turns the asynchronous connect into a blocking call. The handler may refer to the local
    // promise because get() does not return before it has run; it must run exactly once, as a
    // second set_value throws and a missing one blocks for good. Do not call this on the runner
    // thread, which has to run the handler.
    auto connect = [](const std::shared_ptr<network::client::client>& c) {
        std::promise<boost::system::error_code> done;
        c->async_connect([&done](boost::system::error_code ec) { done.set_value(ec); });
        return done.get_future().get();
    };

    auto good =
        make_client(io, cluster.node(0).endpoint(), keys, {.body_mode = network::client::body_mode_lz4, .sealing = 1});
    EXPECT_FALSE(connect(good));
    EXPECT_TRUE(good->connected());
    EXPECT_TRUE(good->channel().secure);
    chord::chord_message reply;
    // A client connected asynchronously can be used with blocking requests afterwards.
    EXPECT_FALSE(good->request(chord::chord_request_ping{}, reply).error);

    cluster.node(0).set_handshake_faults({.reply_size = 249});
    auto bad =
        make_client(io, cluster.node(0).endpoint(), keys, {.body_mode = network::client::body_mode_lz4, .sealing = 1});
    EXPECT_EQ(connect(bad), auth_failed);
    EXPECT_FALSE(bad->connected());

    boost::asio::ip::tcp::acceptor mute{io, {boost::asio::ip::address_v4::loopback(), 0}};
    auto slow = make_client(io, mute.local_endpoint(), keys,
                            {.timeout_ms = 200, .body_mode = network::client::body_mode_lz4, .sealing = 1});
    EXPECT_EQ(connect(slow), errc::timed_out);
    EXPECT_FALSE(slow->connected());

    // Bytes after the reply's payload: network error 4 on this path, where
    // the blocking path reports a failed authentication.
    cluster.node(0).set_handshake_faults({.trailing_bytes = 3});
    auto babbling =
        make_client(io, cluster.node(0).endpoint(), keys, {.body_mode = network::client::body_mode_lz4, .sealing = 1});
    EXPECT_EQ(connect(babbling), zdr::network::error::spurious_data);
    auto blocking =
        make_client(io, cluster.node(0).endpoint(), keys, {.body_mode = network::client::body_mode_lz4, .sealing = 1});
    EXPECT_EQ(blocking->connect(), auth_failed);

    // A user the node does not know fails the same way on this path.
    cluster.node(0).set_handshake_faults({});
    test_credentials stranger = test_credentials::generate("stranger");
    stranger.cluster_public_key = creds.cluster_public_key;
    client_keys stranger_keys{stranger};
    auto unknown = make_client(io, cluster.node(0).endpoint(), stranger_keys,
                               {.body_mode = network::client::body_mode_lz4, .sealing = 1});
    EXPECT_EQ(connect(unknown), auth_failed);
    EXPECT_FALSE(unknown->connected());

    const client_keys no_keys;
    auto unsafe = make_client(io, cluster.node(0).endpoint(), no_keys,
                              {.body_mode = network::client::body_mode_lz4, .sealing = 1});
    // The refusal has to arrive through the handler as well; if it were dropped, connect would
    // wait forever.
    EXPECT_EQ(connect(unsafe), zdr::crypto::error::security_disabled);

    guard.reset();
    io.stop();
    runner.join();
}

} // namespace

namespace {

TEST(session_async, PeerClosingMidFrameIsASessionClosedByPeer)
{
    node_cluster cluster{node_options{}};
    cluster.node(0).set_request_hook([](const chord::chord_message&) {
        return request_fault{reply_action::close_mid_frame, {}};
    });
    boost::asio::io_context io;
    auto guard = boost::asio::make_work_guard(io);
    std::thread runner{[&io] { io.run(); }};

    client_keys keys;
    auto c = make_client(io, cluster.node(0).endpoint(), keys);
    // Connects explicitly, because the code below uses the session directly and goes past
    // client::request(), which would have opened the connection itself.
    ASSERT_FALSE(c->connect());
    echo_request echo{cluster.ring()[0].node.id, 4000};
    std::promise<boost::system::error_code> done;
    // The exchange is started on the session's strand, which runs its handlers one at a time. The
    // lambdas may capture locals by reference since the test waits on the promise until the last
    // of them has reported.
    boost::asio::post(c->session().strand(), [&] {
        c->session().async_send_frame(nullptr, 1, echo.request, [&](boost::system::error_code ec) {
            // A failed send has to settle the promise here, since no receive is started that could
            // do it and get() would never return.
            if (ec) {
                done.set_value(ec);
                return;
            }
            c->session().async_receive_frame(
                [&](boost::system::error_code rec, std::shared_ptr<buffer>) { done.set_value(rec); });
        });
    });
    EXPECT_EQ(done.get_future().get(), zdr::network::error::session_closed);

    guard.reset();
    io.stop();
    runner.join();
}

} // namespace

namespace {

TEST(client_hello, LayoutOpensWithTheClusterKeys)
{
    // 120 bytes is the longest name accepted: it fills the 128-byte block completely after the 8
    // bytes in front of it.
    const test_credentials creds = test_credentials::generate(std::string(120, 'u'));
    client_keys keys{creds};
    ASSERT_EQ(keys.security.user_name.size(), 120u);

    auto [first, ec1] = network::client::client::build_hello(keys.security, keys.cluster_public_key);
    auto [second, ec2] = network::client::client::build_hello(keys.security, keys.cluster_public_key);
    ASSERT_FALSE(ec1);
    ASSERT_FALSE(ec2);
    // 176 + 24 + 48: the 128-byte block plus 48 bytes that crypto_box_seal adds, a 24-byte nonce,
    // and a 32-byte key with its 16-byte authentication tag.
    ASSERT_EQ(first->size(), 248u);
    for (const auto& hello : {first, second}) {
        std::array<std::uint8_t, 128> block{};
        // Takes the node's part: only the holder of the cluster's secret key can open this first
        // piece.
        ASSERT_EQ(crypto_box_seal_open(block.data(), hello->data(), 176, creds.cluster_public_key.data(),
                                       creds.cluster_secret_key.data()),
                  0);
        // Byte 7 carries the length of the name, and the name itself starts at byte 8.
        EXPECT_EQ(block[7], 120);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data() + 8), 120), std::string(120, 'u'));
        std::array<std::uint8_t, 32> kx{};
        // The nonce lies at 176 and the box at 200. Opening it with the user's public key also
        // proves that the sender holds the matching secret key, which the sealed first piece
        // cannot show.
        ASSERT_EQ(crypto_box_open_easy(kx.data(), hello->data() + 200, 48, hello->data() + 176,
                                       creds.user_public_key.data(), creds.cluster_secret_key.data()),
                  0);
        EXPECT_TRUE(std::equal(kx.begin(), kx.end(), keys.security.kx_public_key.begin()));
    }
    // Same key, different nonces and boxes.
    EXPECT_NE(std::vector<std::uint8_t>(first->begin() + 176, first->end()),
              std::vector<std::uint8_t>(second->begin() + 176, second->end()));

    // A name of 121 bytes is refused before any connection.
    network::security_context too_long;
    // The secret key passed along is a valid one, so the length of the name alone causes the
    // refusal.
    EXPECT_EQ(too_long.set_user_credentials(std::string(121, 'u'), creds.user_secret_key.data(), 32),
              boost::system::errc::invalid_argument);
}

} // namespace
