// Batched node requests against node doubles: which nodes are contacted, in
// parallel and in shuffled order; reply checks on the synchronous and the
// parallel path; consume steps that throw; silent nodes; broadcasts; the walk
// over every node; metadata of many entries.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/error.hpp>
#include <gtest/gtest.h>

#include "tests/client/routing/routing_fixture.hpp"
#include "tests/support/node/node_wire.hpp"
#include "zdr/client/async_request.hpp"
#include "zdr/client/bodies/users_and_grants.hpp"
#include "zdr/client/metadata/entries_metadata.hpp"
#include "zdr/client/routing/blob_requests.hpp"
#include "zdr/client/routing/broadcast.hpp"
#include "zdr/client/routing/every_node.hpp"
#include "zdr/client/routing/node_batches.hpp"
#include "zdr/network/call_deadline.hpp"
#include "zdr/protocol/client_requests.hpp"
#include "zdr/serialization/span_writer.hpp"

namespace zdr::client::routing_test {
namespace {

using routing::carrier_batch;
using routing::error_code;
using routing::grouping_record;
using test::node::reply_action;
using test::node::request_fault;

// Folds echo replies: the echoed text of every reply, per answering node.
struct echo_policy {
    // What the replies of one operation add up to. Replies of different nodes may be folded at the
    // same time, so the lists are changed under lock; texts and indexes grow together and match by
    // position.
    struct state_type {
        std::mutex lock;
        std::vector<std::string> texts;
        std::vector<std::uint64_t> indexes;
        std::atomic<int> nodes{0};
        bool throw_on_boom = false;
    };
    // Allows a batch to be sent again on a fresh connection when a pooled one turns out to be
    // dead. That is harmless for an echo, and echo_write_policy turns it off.
    static constexpr bool idempotent = true;
    // Folds the answer of one node. Reply i belongs to batch.names[i], so the two lists must have
    // the same length; the short-reply tests below show such a vector being turned away before it
    // gets here.
    static error_code consume(state_type& s, const carrier_batch& batch, const chord::carrier_replies& replies)
    {
        std::lock_guard guard{s.lock};
        // The node is counted before its replies are examined, so one whose reply carries an error
        // or throws still counts as having answered.
        ++s.nodes;
        for (std::size_t i = 0; i < replies.size(); ++i) {
            // The first failed reply ends the folding. Texts added before it stay in the state.
            if (replies[i].result.error.failed()) return replies[i].result.error;
            const std::string text{replies[i].result.content.as_string_view()};
            // The exception leaves while the guard is held; unwinding releases the lock, so other
            // nodes can still be folded.
            if (s.throw_on_boom && text == "boom") throw std::runtime_error("consume step failed");
            s.texts.push_back(batch.names[i] + "=" + text);
            s.indexes.push_back(replies[i].index);
        }
        return {};
    }
};

// Builds a request that the node doubles answer with the same text. The payload is the operation
// number in two bytes, low byte first, then a zero byte and the text without a terminator.
client_request echo_message(const std::string& text)
{
    client_request r;
    r.buffer = make_shared_buffer();
    const std::uint8_t head[3] = {static_cast<std::uint8_t>(test::node::echo_operation & 0xFF),
                                  static_cast<std::uint8_t>(test::node::echo_operation >> 8), 0};
    r.buffer->append(head, 3);
    r.buffer->append(text.data(), text.size());
    // The span is taken after the last append, so that it covers header and text and cannot point
    // at storage that a growing buffer has left.
    r.payload = r.buffer->span();
    r.payload_kind = 2;
    return r;
}

// Tells a batch, which travels as a vector of carriers, from single carriers and other messages. A
// hook that skips this test would also disturb the traffic that keeps the ring known.
bool is_batch(const chord::chord_message& m) { return std::holds_alternative<chord::carrier_requests>(m); }

// Turns a message into the bytes a hook can send in place of the node's own answer.
test::node::bytes frame_of(const chord::chord_message& m)
{
    return test::node::pack_frame(test::node::encode_message(m), 1, nullptr);
}

// A record over the handle's ring with one echo request per name.
std::shared_ptr<grouping_record> group_names(handle& h, const std::vector<std::string>& names)
{
    auto record = std::make_shared<grouping_record>();
    // The ring is copied once, so all names are grouped by the same view of it even if the
    // handle's ring changes meanwhile.
    record->ring = h.cluster().ring_copy();
    for (const std::string& name : names) {
        client_request m = echo_message(name);
        auto request = routing::make_carrier_request(zdr::id_of_name(name), 0, {}, 0, m);
        // The request refers to bytes in the message's buffer, and the message ends with this loop
        // step. The record therefore keeps the buffer for as long as the batch may be sent.
        record->payloads.push_back(m.buffer);
        EXPECT_FALSE(routing::group_by_entry(*record, name, std::move(request)).failed());
    }
    return record;
}

class node_batches : public ring_of_nodes {
protected:
    // Counts the batches each node receives.
    void count_batches()
    {
        // The index is captured by value because the hook outlives the loop step; the counters are
        // reached through this.
        for (std::size_t i = 0; i < cluster->size(); ++i)
            cluster->node(i).set_request_hook([this, i](const chord::chord_message& m) {
                if (is_batch(m)) ++batches[i];
                return request_fault{};
            });
    }

    // One counter for each of the three nodes in the default ring. They are atomic because the
    // nodes' hooks write them while the test thread reads them.
    std::atomic<int> batches[3]{};
};

TEST_F(node_batches, OnlyNodesWithRequestsAreContacted)
{
    count_batches();
    const std::vector<std::string> names{name_on(1, "a"), name_on(1, "b"), name_on(1, "c")};
    auto record = group_names(*h, names);
    // The three names were chosen for node 1, so they must end up in one group and later in one
    // message.
    ASSERT_EQ(record->groups.size(), 1u);
    echo_policy::state_type state;
    EXPECT_FALSE(client::run_node_request_batch<echo_policy>(*h, record, state).failed());
    EXPECT_EQ(batches[0].load(), 0);
    EXPECT_EQ(batches[1].load(), 1);
    EXPECT_EQ(batches[2].load(), 0);
    // One message for the three requests, replies in request order.
    ASSERT_EQ(state.texts.size(), 3u);
    // The echo returns the name itself, so a swapped pair of replies would show up as one name
    // followed by another.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(state.texts[i], names[i] + "=" + names[i]);
}

TEST_F(node_batches, BatchesOfAllNodesAreInFlightTogether)
{
    // Each node holds its answer until all three batches have arrived: a run
    // that sent one node after another would leave the first waiting alone.
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0;
    std::atomic<int> saw_all{0};
    for (std::size_t i = 0; i < cluster->size(); ++i)
        cluster->node(i).set_request_hook([&](const chord::chord_message& msg) {
            if (!is_batch(msg)) return request_fault{};
            std::unique_lock lock{m};
            ++arrived;
            cv.notify_all();
            // Waiting gives up the lock, so the hooks of the other nodes can add their arrival.
            // The result is that of the predicate, so a node counts in saw_all only if the three
            // batches came within the ten seconds.
            if (cv.wait_for(lock, std::chrono::seconds{10}, [&] { return arrived == 3; })) ++saw_all;
            return request_fault{};
        });
    // One name on each node gives three groups, the number the hooks wait for.
    auto record = group_names(*h, {name_on(0, "p"), name_on(1, "q"), name_on(2, "r")});
    echo_policy::state_type state;
    EXPECT_FALSE(client::run_node_request_batch<echo_policy>(*h, record, state).failed());
    EXPECT_EQ(saw_all.load(), 3);
    EXPECT_EQ(state.nodes.load(), 3);
}

TEST_F(node_batches, NodeOrderIsShuffledWithTheHandlesGenerator)
{
    std::vector<chord::node_info> nodes;
    for (int i = 0; i < 6; ++i) nodes.push_back(chord::node_info{zdr::id{{std::uint64_t(i), 0, 0, 0}}, {}});
    // The second run starts from the generator state the first one left, so it also shows that the
    // state is carried over between shuffles.
    for (int run = 0; run < 2; ++run) {
        // The reference pass, from the generator state the handle holds now.
        std::uint64_t x = h->next_shuffle();
        std::vector<chord::node_info> expected = nodes;
        const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
        // Position i is exchanged with one of the positions 0 to i, so six nodes take five draws,
        // plus one for each number turned away.
        for (std::size_t i = 1; i < expected.size(); ++i) {
            const std::uint64_t m = i + 1;
            // Numbers from the incomplete last stretch of the 64-bit range are drawn again, since
            // they would favour low positions. For m = 6, top % 6 is 3, so the four highest values
            // are turned away. For m = 2, top % 2 is 1, which equals i, so the range divides
            // evenly and every value will do.
            do {
                // The product wraps modulo 2 to the power 64, as unsigned arithmetic does. The
                // wrap is part of the sequence, so the width of x must not change.
                x = x * 214013 + 2531011;
            } while (!(x / m < top / m || top % m == i));
            if (x % m != i) std::swap(expected[i], expected[x % m]);
        }
        std::vector<chord::node_info> shuffled = nodes;
        routing::shuffle_nodes(*h, shuffled);
        // The comparison is exact: any change to the draws, their order or the exchange makes it
        // fail.
        EXPECT_EQ(shuffled, expected);
        // The generator state moved on exactly as far as the reference's.
        EXPECT_EQ(h->next_shuffle(), x * 214013 + 2531011);
    }
}

TEST_F(node_batches, ShortReplyVectorFailsTheParallelPathWithCorruptedData)
{
    cluster->node(2).set_request_hook([](const chord::chord_message& m) {
        const auto* v = std::get_if<chord::carrier_requests>(&m);
        if (v == nullptr) return request_fault{};
        // One reply fewer than requests. Node 2 is sent two and returns one, so the replies can no
        // longer be matched to their names.
        chord::carrier_replies replies(v->size() - 1);
        return request_fault{reply_action::send_bytes, frame_of(chord::chord_message{replies})};
    });
    auto record = group_names(*h, {name_on(0, "x"), name_on(2, "y"), name_on(2, "z")});
    echo_policy::state_type state;
    const error_code ec = client::run_node_request_batch<echo_policy>(*h, record, state);
    // When several nodes are asked, a wrong count is reported as corrupted data. The one_node test
    // below gets unexpected_reply for the same answer.
    EXPECT_EQ(ec, make_error_code(network::error::data_corrupted));
    EXPECT_EQ(to_api_error(ec, zdr_e_origin_system_remote), zdr_e_invalid_reply);
    // The node that answered well was folded in all the same.
    EXPECT_EQ(state.texts.size(), 1u);
}

TEST_F(node_batches, SingleEmptyCarrierReplyInsteadOfTheBatchIsAFailure)
{
    // No error, but none of the node's requests reached the result.
    cluster->node(1).set_request_hook([](const chord::chord_message& m) {
        if (!is_batch(m)) return request_fault{};
        // A lone reply with no error in it could pass for success, so the kind of message has to
        // be checked as well as its error.
        return request_fault{reply_action::send_bytes, frame_of(chord::chord_message{chord::chord_carrier_reply{}})};
    });
    auto record = group_names(*h, {name_on(0, "x"), name_on(1, "y")});
    echo_policy::state_type state;
    EXPECT_EQ(client::run_node_request_batch<echo_policy>(*h, record, state),
              make_error_code(chord::error::unexpected_reply));
}

TEST_F(node_batches, ConsumeStepThatThrowsFailsTheOperationAndReleasesTheWaiter)
{
    // The text must be exactly "boom" to set off the exception, so this name is not made with
    // name_on, and it goes to whichever node owns its id.
    auto record = group_names(*h, {name_on(0, "x"), "boom", name_on(2, "z")});
    echo_policy::state_type state;
    state.throw_on_boom = true;
    // The exception does not reach the caller. It becomes an internal error, and the run returns
    // instead of waiting for a result that nobody would set.
    EXPECT_EQ(client::run_node_request_batch<echo_policy>(*h, record, state), make_error_code(chord::error::internal));
}

TEST_F(node_batches, EmptyRecordSendsNothing)
{
    count_batches();
    auto record = group_names(*h, std::vector<std::string>{});
    echo_policy::state_type state;
    // Having nothing to send counts as success, unlike the walk over an empty ring further down.
    EXPECT_FALSE(client::run_node_request_batch<echo_policy>(*h, record, state).failed());
    EXPECT_EQ(batches[0] + batches[1] + batches[2], 0);
}

TEST_F(node_batches, RequestContextIsAttachedToEveryRequest)
{
    std::atomic<int> with_context{0};
    for (std::size_t i = 0; i < cluster->size(); ++i)
        cluster->node(i).set_request_hook([&](const chord::chord_message& m) {
            if (const auto* v = std::get_if<chord::carrier_requests>(&m))
                for (const auto& r : *v)
                    if ((r.flags & chord::flag_has_context) && r.context.contains("desk")) ++with_context;
            return request_fault{};
        });
    h->properties().set_enabled(true);
    ASSERT_EQ(h->properties().put("desk", "fx"), zdr_e_ok);
    auto record = group_names(*h, {name_on(0, "x"), name_on(1, "y"), name_on(2, "z")});
    echo_policy::state_type state;
    // The test does not attach the context itself, so what the hooks find was put there by the
    // run.
    EXPECT_FALSE(client::run_node_request_batch<echo_policy>(*h, record, state).failed());
    EXPECT_EQ(with_context.load(), 3);
}

// The handle's context is read once for a batch and held once: every
// request of every node's group shares it, and each node still reads the
// whole context (the user's property and the built-in ones) from each of
// its requests.
TEST_F(node_batches, RequestsOfABatchShareOneContext)
{
    std::mutex lock;
    std::vector<std::string> desks;
    std::atomic<int> with_version{0};
    for (std::size_t i = 0; i < cluster->size(); ++i)
        cluster->node(i).set_request_hook([&](const chord::chord_message& m) {
            if (const auto* v = std::get_if<chord::carrier_requests>(&m))
                for (const auto& r : *v) {
                    if ((r.flags & chord::flag_has_context) == 0) continue;
                    if (r.context.contains("$version")) ++with_version;
                    // The hooks of different nodes can run at the same time, and the vector,
                    // unlike the atomic counter, needs a lock for that.
                    std::lock_guard guard{lock};
                    // A missing property is noted as an empty string, so it spoils the comparison
                    // at the end instead of going unnoticed.
                    desks.push_back(r.context.contains("desk") ? r.context.at("desk") : "");
                }
            return request_fault{};
        });
    h->properties().set_enabled(true);
    ASSERT_EQ(h->properties().put("desk", "fx-emea"), zdr_e_ok);
    auto record = group_names(*h, {name_on(0, "eur.usd"), name_on(0, "gbp.usd"), name_on(1, "usd.jpy"),
                                   name_on(2, "aud.usd"), name_on(2, "usd.chf")});
    // The context is attached ahead of the run so that the requests can be examined in the record.
    // The run below must cope with a record that has it already.
    routing::attach_request_context(*h, *record);
    const chord::shared_request_context* first = nullptr;
    std::size_t requests = 0;
    for (const routing::node_group& g : record->groups)
        for (const chord::chord_carrier_request& r : g.batch.requests) {
            ++requests;
            EXPECT_EQ(r.context.at("desk"), "fx-emea");
            if (first == nullptr)
                first = &r.context;
            else
                EXPECT_TRUE(r.context.shares_with(*first));
        }
    // Two requests for node 0, one for node 1 and two for node 2.
    EXPECT_EQ(requests, 5u);
    echo_policy::state_type state;
    EXPECT_FALSE(client::run_node_request_batch<echo_policy>(*h, record, state).failed());
    EXPECT_EQ(state.texts.size(), 5u);
    // The nodes may report in any order, which does not matter because the five values are equal.
    EXPECT_EQ(desks, std::vector<std::string>(5, "fx-emea"));
    EXPECT_EQ(with_version.load(), 5);
}

TEST_F(node_batches, ShutdownAfterTheReplyLeavesThePooledSessionAlone)
{
    // A completion whose reply has come must not close a client that went
    // back to its pool (another operation may hold it by now).
    auto record = group_names(*h, {name_on(1, "kept")});
    const chord::node_info node = cluster->ring()[1].node;
    network::client_pool& pool = h->broker().async_pool();
    // The connect opens a connection to every node ahead: take that one once
    // it is open, so the node has one client in all.
    const auto settled = [&] {
        const auto counts = pool.counts(node.endpoint);
        return counts.free == 1 && counts.busy == 0;
    };
    // Looks again every 5 ms, up to 1000 times, so it gives up after about five seconds.
    for (int i = 0; i < 1000 && !settled(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds{5});
    error_code ec;
    client::client_ptr client = pool.get_client(node.endpoint, "grouped requests on ring", ec);
    ASSERT_TRUE(client);
    echo_policy::state_type state;
    // The completion is given plain pointers to the state and the batch, so both must outlive it.
    // The record that holds the batch is also passed along with the query.
    auto completion = client::make_batch_completion<echo_policy>(client, &state, &record->groups.begin()->batch);
    // The future is taken before the request is sent, so the reply cannot come before there is
    // something to wait on.
    auto future = completion->take_future();
    // The message gets a copy of the requests, because the record's batch must stay whole until
    // the reply has been folded by its names.
    client::dispatch_async(h->broker(), client,
                           client::make_batch_query(chord::chord_message{std::in_place_type<chord::carrier_requests>,
                                                                         record->groups.begin()->batch.requests},
                                                    {}, completion, true, record));
    // Waiting with a limit first means that a lost reply fails the test instead of blocking it in
    // get().
    ASSERT_EQ(future.wait_for(std::chrono::seconds{10}), std::future_status::ready);
    EXPECT_FALSE(future.get().error.failed());
    // The reply has been folded by now, so this call must find nothing in flight and leave the
    // connection open.
    completion->shutdown_if_in_flight();
    // Give a wrongly posted shutdown every chance to run.
    auto probe = std::make_shared<std::promise<void>>();
    // A strand runs its handlers one after another, in the order posted here, so once the probe
    // has run, a shutdown posted before it would have run too. The promise is shared so that it
    // lives until the handler is done with it.
    boost::asio::post(client->session().strand(), [probe] { probe->set_value(); });
    probe->get_future().wait();
    EXPECT_TRUE(client->connected());
    EXPECT_TRUE(client->session().is_open());
    // The client went back to the pool when its reply came, although this test still holds a
    // pointer to it.
    EXPECT_EQ(pool.counts(node.endpoint).free, 1u);
}

// The same folding for a request that changes the node: never repeated once
// its frame went out.
struct echo_write_policy : echo_policy {
    // Hides the value in echo_policy and inherits the state and the consume step. It takes effect
    // only where the run is given this policy as its type.
    static constexpr bool idempotent = false;
};

TEST_F(node_batches, DeadPooledConnectionIsReplacedOnceUnlessTheWriteMayHaveLanded)
{
    // First operation: every node's client is connected and back in its pool.
    auto warm = group_names(*h, {name_on(0, "w0"), name_on(1, "w1"), name_on(2, "w2")});
    echo_policy::state_type warmed;
    // Without this first run a later failure might fall on a new connection, and the replacement
    // of a pooled one would not be tested.
    ASSERT_FALSE(client::run_node_request_batch<echo_policy>(*h, warm, warmed).failed());

    // Node 1 now drops the next batch's connection without answering, as a
    // node closing an idle connection would.
    // The count lives with the hook: the node's thread and this one meet only
    // through the socket, which a race detector cannot see, so a count on
    // this stack would look raced once the stack is reused.
    auto closes = std::make_shared<std::atomic<int>>(1);
    cluster->node(1).set_request_hook([closes](const chord::chord_message& m) {
        // fetch_sub returns the value before the subtraction. Starting from 1, the first batch is
        // dropped and the repeated one finds 0 and is answered. Other messages do not touch the
        // count.
        if (is_batch(m) && closes->fetch_sub(1) > 0) return request_fault{reply_action::close, {}};
        return request_fault{};
    });
    auto read = group_names(*h, {name_on(0, "r0"), name_on(1, "r1"), name_on(2, "r2")});
    echo_policy::state_type read_state;
    EXPECT_FALSE(client::run_node_request_batch<echo_policy>(*h, read, read_state).failed());
    // Node 1 is folded once, from the repeated batch; the dropped one gave no reply to fold.
    EXPECT_EQ(read_state.nodes.load(), 3);

    *closes = 1;
    auto write = group_names(*h, {name_on(0, "s0"), name_on(1, "s1"), name_on(2, "s2")});
    echo_write_policy::state_type write_state;
    // The node may have carried out the write before it closed, and the client cannot tell. The
    // batch is therefore not repeated and the loss is reported.
    EXPECT_TRUE(client::run_node_request_batch<echo_write_policy>(*h, write, write_state).failed());
    // The failure of node 1 does not undo the others: nodes 0 and 2 have been folded, so the
    // caller has part of a result along with the error.
    EXPECT_EQ(write_state.nodes.load(), 2);
}

class silent_node : public ring_of_nodes {
protected:
    // A time-out of 300 ms instead of the usual 5000, so the tests can wait for it to pass.
    silent_node() : ring_of_nodes{3, 300} {}
};

TEST_F(silent_node, SilentNodeIsShutDownAfterTheTimeOutAndFailsTheOperation)
{
    cluster->node(1).set_request_hook([](const chord::chord_message& m) {
        // A silent node takes the request and keeps the connection open, so only the time-out can
        // end the wait.
        return is_batch(m) ? request_fault{reply_action::silent, {}} : request_fault{};
    });
    auto record = group_names(*h, {name_on(0, "x"), name_on(1, "y"), name_on(2, "z")});
    echo_policy::state_type state;
    const error_code ec = client::run_node_request_batch<echo_policy>(*h, record, state);
    EXPECT_TRUE(ec.failed());
    // The two answers that came are kept, although the operation as a whole fails.
    EXPECT_EQ(state.nodes.load(), 2);
    // The other nodes' sessions stay usable: a second operation succeeds.
    cluster->node(1).set_request_hook({});
    auto again = group_names(*h, {name_on(0, "x2"), name_on(2, "z2")});
    echo_policy::state_type second;
    EXPECT_FALSE(client::run_node_request_batch<echo_policy>(*h, again, second).failed());
}

TEST_F(silent_node, EveryNodeSilentEndsWithinOneTimeOutAsATimeOut)
{
    // The nodes are waited for in turn, but within one time-out in all: three
    // silent nodes may not take three.
    for (std::size_t i = 0; i < 3; ++i)
        cluster->node(i).set_request_hook([](const chord::chord_message& m) {
            return is_batch(m) ? request_fault{reply_action::silent, {}} : request_fault{};
        });
    auto record = group_names(*h, {name_on(0, "x"), name_on(1, "y"), name_on(2, "z")});
    echo_policy::state_type state;
    // The steady clock is not moved by changes to the system time, which could otherwise falsify
    // the measured span.
    const auto start = std::chrono::steady_clock::now();
    const error_code ec = client::run_node_request_batch<echo_policy>(*h, record, state);
    const auto took = std::chrono::steady_clock::now() - start;
    // The time-out (300 ms) once, with room for the shut-down sessions to
    // report on a loaded machine; three time-outs would be 900 ms.
    EXPECT_LT(took, std::chrono::milliseconds{700});
    // The caller must see the time-out itself and not the error that closing the silent sessions
    // produces.
    EXPECT_EQ(ec, boost::asio::error::timed_out);
    EXPECT_EQ(state.nodes.load(), 0);
    for (std::size_t i = 0; i < 3; ++i) cluster->node(i).set_request_hook({});
}

TEST_F(silent_node, ANodeShutDownForItsSilenceIsNotAskedAgain)
{
    // A pooled, connected client first: a failure on it would be replayed
    // on a fresh connection, were the time not up.
    auto warm = group_names(*h, {name_on(1, "w")});
    echo_policy::state_type warmed;
    ASSERT_FALSE(client::run_node_request_batch<echo_policy>(*h, warm, warmed).failed());
    std::atomic<int> seen{0};
    cluster->node(1).set_request_hook([&seen](const chord::chord_message& m) {
        if (!is_batch(m)) return request_fault{};
        ++seen;
        return request_fault{reply_action::silent, {}};
    });
    auto record = group_names(*h, {name_on(0, "x"), name_on(1, "y")});
    echo_policy::state_type state;
    EXPECT_EQ(client::run_node_request_batch<echo_policy>(*h, record, state), boost::asio::error::timed_out);
    // Time for a replay to reach the node, had there been one.
    std::this_thread::sleep_for(std::chrono::milliseconds{300});
    // The policy is idempotent and the connection came from the pool, so the run would be entitled
    // to repeat the batch. The used-up time has to rule that out.
    EXPECT_EQ(seen.load(), 1);
    // The hook refers to seen, a local of this test, so it is removed before seen goes out of
    // scope.
    cluster->node(1).set_request_hook({});
}

TEST_F(silent_node, ACallDeadlineShortensTheCollection)
{
    // What is left of the call, not the handle's time-out, bounds the wait.
    cluster->node(1).set_request_hook([](const chord::chord_message& m) {
        return is_batch(m) ? request_fault{reply_action::silent, {}} : request_fault{};
    });
    auto record = group_names(*h, {name_on(0, "x"), name_on(1, "y")});
    echo_policy::state_type state;
    // The deadline is not handed to the run below; it applies because it is in scope during the
    // call. It must therefore be created first and stay alive until the run has returned.
    const network::call_deadline deadline{h->clock(), std::chrono::milliseconds{100}};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client::run_node_request_batch<echo_policy>(*h, record, state), boost::asio::error::timed_out);
    // The bound lies between the 100 ms of the deadline and the 300 ms of the handle, so a run
    // that waited for the handle's time-out would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds{280});
    EXPECT_EQ(state.nodes.load(), 1);
    cluster->node(1).set_request_hook({});
}

class one_node : public ring_of_nodes {
protected:
    // A ring of one node gives a single group, which is sent on the synchronous path without the
    // parallel collection.
    one_node() : ring_of_nodes{1} {}
};

TEST_F(one_node, ShortReplyVectorFailsTheSynchronousPathWithUnexpectedReply)
{
    cluster->node(0).set_request_hook([](const chord::chord_message& m) {
        const auto* v = std::get_if<chord::carrier_requests>(&m);
        if (v == nullptr) return request_fault{};
        chord::carrier_replies replies(v->size() - 1);
        return request_fault{reply_action::send_bytes, frame_of(chord::chord_message{replies})};
    });
    // One node owns every id, so the names need no name_on. Three requests then meet two replies.
    auto record = group_names(*h, {"a", "b", "c"});
    echo_policy::state_type state;
    EXPECT_EQ(client::run_node_request_batch<echo_policy>(*h, record, state),
              make_error_code(chord::error::unexpected_reply));
    EXPECT_EQ(record->groups.begin()->batch.names.size(), 3u) << "a failed run leaves its batch";
}

TEST_F(one_node, SynchronousPathFoldsAndEmptiesTheBatch)
{
    auto record = group_names(*h, {"a", "b"});
    echo_policy::state_type state;
    EXPECT_FALSE(client::run_node_request_batch<echo_policy>(*h, record, state).failed());
    EXPECT_EQ(state.texts, (std::vector<std::string>{"a=a", "b=b"}));
    // A successful run takes the names out of the batch, so the same record cannot be used to send
    // the requests again.
    EXPECT_TRUE(record->groups.begin()->batch.names.empty());

    cluster->node(0).set_request_hook([](const chord::chord_message& m) {
        if (!is_batch(m)) return request_fault{};
        return request_fault{reply_action::send_bytes, frame_of(chord::chord_message{chord::chord_carrier_reply{}})};
    });
    // A new record is needed because the first one has been emptied. The state is reused, since
    // only the error matters from here on.
    auto other = group_names(*h, {"c"});
    EXPECT_EQ(client::run_node_request_batch<echo_policy>(*h, other, state),
              make_error_code(chord::error::unexpected_reply));
}

// ---------------------------------------------------------------- broadcast

TEST_F(node_batches, BroadcastNumbersTheNodesInRingOrder)
{
    // The indexes sent start at 1, so a 0 left here means that the node received no carrier.
    std::atomic<std::uint64_t> seen[3]{};
    for (std::size_t i = 0; i < cluster->size(); ++i)
        cluster->node(i).set_request_hook([&, i](const chord::chord_message& m) {
            // A broadcast sends single carriers and not vectors, so this hook looks for the other
            // kind of message than the batch tests do.
            if (const auto* c = std::get_if<chord::chord_carrier_request>(&m)) seen[i] = c->index;
            return request_fault{};
        });
    EXPECT_EQ(broadcast_request(*h, "user_config",
                                [](const chord::node_info&) {
                                    return encode_user_config_reload_request({1, "reload"});
                                }),
              zdr_e_ok);
    EXPECT_EQ(seen[0].load(), 1u);
    EXPECT_EQ(seen[1].load(), 2u);
    EXPECT_EQ(seen[2].load(), 3u);
}

TEST_F(node_batches, BroadcastReplyWithAnotherClientIdIsAnInvalidHeader)
{
    cluster->node(2).set_request_hook([](const chord::chord_message& m) {
        if (!std::holds_alternative<chord::chord_carrier_request>(m)) return request_fault{};
        chord::chord_carrier_reply reply;
        // The third node was sent index 3, as the test above shows, so a reply with 2 does not
        // belong to its request.
        reply.index = 2;
        return request_fault{reply_action::send_bytes, frame_of(chord::chord_message{reply})};
    });
    const zdr_error_t code = broadcast_request(*h, "user_config", [](const chord::node_info&) {
        return encode_user_config_reload_request({1, "x"});
    });
    // The mismatch is found by the client itself, hence the local origin in the expected code.
    EXPECT_EQ(code, to_api_error(make_error_code(protocol::error::invalid_header), zdr_e_origin_system_local));
    EXPECT_TRUE(is_failure(code));
}

TEST_F(node_batches, BroadcastReplyCarryingContentIsSpurious)
{
    // The echo operation answers with content, which a broadcast never expects.
    const zdr_error_t code = broadcast_request(*h, "echo", [](const chord::node_info&) { return echo_message("hi"); });
    // The node reports no error, yet the call fails: a broadcast accepts nothing but an empty
    // answer.
    EXPECT_EQ(code, zdr_e_invalid_reply);
}

// ------------------------------------------------------------- every node

TEST_F(node_batches, WalkGivesEveryNodeOneRequestInIdOrder)
{
    std::atomic<std::uint64_t> index[3]{};
    std::atomic<std::uint16_t> flags[3]{};
    for (std::size_t i = 0; i < cluster->size(); ++i)
        cluster->node(i).set_request_hook([&, i](const chord::chord_message& m) {
            if (const auto* v = std::get_if<chord::carrier_requests>(&m)) {
                // The request goes out as a vector, so front() is the one meant for this node.
                index[i] = v->front().index;
                flags[i] = v->front().flags;
            }
            return request_fault{};
        });
    echo_policy::state_type state;
    const ring_snapshot snapshot = h->refresh_ring(false);
    EXPECT_EQ(run_on_every_node<echo_policy>(
                  *h, snapshot, [] { return echo_message("all"); }, state),
              zdr_e_ok);
    // This check is needed for node 0 in particular: its expected index is 0, the same as the
    // starting value, so the index alone would not show that it was asked.
    EXPECT_EQ(state.nodes.load(), 3);
    for (std::size_t i = 0; i < 3; ++i) {
        // The walk counts from 0, while a broadcast counts from 1.
        EXPECT_EQ(index[i].load(), i);
        // The context flag is masked out so that the result does not depend on it: 0x48 and 0x08
        // both give 8.
        EXPECT_EQ(flags[i].load() & ~chord::flag_has_context, 8); // 0x40 only with a request context
    }
}

TEST_F(node_batches, WalkOverAnEmptyRingSendsNothing)
{
    echo_policy::state_type state;
    ring_snapshot empty;
    // An empty ring is an error and not an empty result, so a caller cannot take it for a cluster
    // without data.
    EXPECT_EQ(run_on_every_node<echo_policy>(
                  *h, empty, [] { return echo_message("x"); }, state),
              zdr_e_unstable_cluster);
    EXPECT_EQ(state.nodes.load(), 0);
}

// ---------------------------------------------------------------- metadata

TEST_F(node_batches, MetadataOfManyEntriesLeavesMissingOnesOut)
{
    const std::string a = name_on(0, "meta_a"), b = name_on(2, "meta_b");
    ASSERT_EQ(blob_put(*h, a, "1"), zdr_e_ok);
    ASSERT_EQ(blob_put(*h, b, "22"), zdr_e_ok);
    const ring_snapshot snapshot = h->refresh_ring(false);
    std::vector<kernel::entry_metadata> records;
    // Three names are asked for and one does not exist. The call still succeeds, so a caller has
    // to compare names to find out what is missing.
    EXPECT_EQ(get_entries_metadata(*h, snapshot, {b, "missing_entry", a}, records), zdr_e_ok);
    EXPECT_EQ(records.size(), 2u);

    std::vector<reduced_entry> reduced;
    EXPECT_EQ(get_entries_types(*h, snapshot, {b, a}, reduced), zdr_e_ok);
    ASSERT_EQ(reduced.size(), 2u);
    // The entries were asked for as b, a but must come back sorted by name, so the reply cannot be
    // matched to the request by position.
    EXPECT_TRUE(reduced[0].name <= reduced[1].name);

    kernel::entry_metadata one;
    EXPECT_EQ(get_entry_metadata_of_id(*h, zdr::id_of_name(a), a, one), zdr_e_ok);
    // The stored type of a blob is reported as 0.
    EXPECT_EQ(entry_type_to_api(one.entry_type), 0);
    // For a single entry a missing name is an error, unlike in the call for many, where it is left
    // out.
    EXPECT_EQ(get_entry_metadata_of_id(*h, zdr::id_of_name("nope"), "nope", one), zdr_e_alias_not_found);
}

TEST(entry_types, ReportedCodes)
{
    EXPECT_EQ(entry_type_to_api(7), 3);
    EXPECT_EQ(entry_type_to_api(18), 6);
    // A type with no counterpart in the interface gives -1.
    EXPECT_EQ(entry_type_to_api(3), -1);
    // The bits above the low byte are ignored: 0x112 is 256 + 18, and 18 gives 6 as above.
    EXPECT_EQ(entry_type_to_api(0x112), 6);
    // Some values are passed through as they are, so a result other than -1 need not differ from
    // the stored type.
    EXPECT_EQ(entry_type_to_api(50), 50);
}

} // namespace
} // namespace zdr::client::routing_test
