// Asynchronous requests through a handle's "async" pool against node
// doubles: completion functions, per-node batch completions and the bounded
// wait for them, the replay on a fresh client, and the rule that a write is
// not replayed once it may have reached the node.
#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/system/errc.hpp>
#include <gtest/gtest.h>

#include "tests/support/internal_check.hpp"
#include "tests/support/manual_clock.hpp"
#include "tests/support/node/node_server.hpp"
#include "tests/support/node/sealed_handle.hpp"
#include "zdr/client/async_query.hpp"
#include "zdr/client/async_request.hpp"
#include "zdr/client/batch_completion.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/client/node_trace.hpp"
#include "zdr/network/call_deadline.hpp"
#include "zdr/network/endpoint.hpp"
#include "zdr/protocol/key_text.hpp"
#include "zdr/util/error_categories.hpp"

namespace {

using namespace zdr;
using test::manual_clock;
using namespace std::chrono_literals;
using client::handle;
using client::handle_options;
using test::node::flip_reply_byte;
using test::node::node_cluster;
using test::node::node_options;
using test::node::reply_action;
using test::node::request_fault;

// Echo payloads kept alive by the query's payload list.
struct echo_batch {
    payload_list payloads;
    chord::carrier_requests requests;

    echo_batch(const zdr::id& key, std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i) {
            auto b = std::make_shared<buffer>();
            const std::string text = "echo " + std::to_string(i);
            const std::uint8_t head[3] = {static_cast<std::uint8_t>(test::node::echo_operation & 0xFF),
                                          static_cast<std::uint8_t>(test::node::echo_operation >> 8), 0};
            b->append(head, 3);
            b->append(text.data(), text.size());
            chord::chord_carrier_request r;
            r.id = key;
            r.index = i;
            r.count = 1;
            r.payload_kind = 2;
            r.payload = zdr::slice{b->data(), b->size()};
            requests.push_back(r);
            payloads.push_back(std::move(b));
        }
    }
};

// Each reply, in order, is recorded in the node visit trace; the first
// failed result stops and is the outcome.
struct check_policy {
    struct state_type {
        client::node_trace* trace = nullptr;
    };
    static constexpr bool idempotent = true;
    static error_code consume(state_type& s, const chord::carrier_batch&, const chord::carrier_replies& replies)
    {
        for (const chord::chord_carrier_reply& r : replies) {
            if (s.trace != nullptr) client::trace_node_record(*s.trace, r.result);
            if (r.result.error.failed()) return r.result.error;
        }
        return {};
    }
};

// A consume step that throws.
struct throwing_policy {
    struct state_type {};
    static constexpr bool idempotent = true;
    static error_code consume(state_type&, const chord::carrier_batch&, const chord::carrier_replies&)
    {
        throw std::runtime_error("decoder fault");
    }
};

// A consume step that records what it sees of the call's deadline, and ends
// with the time-out once it has passed, as the decoders of long replies do.
struct deadline_policy {
    struct state_type {
        std::thread::id thread;
        std::chrono::milliseconds left{-1};
    };
    static constexpr bool idempotent = true;
    static error_code consume(state_type& s, const chord::carrier_batch&, const chord::carrier_replies&)
    {
        s.thread = std::this_thread::get_id();
        s.left = network::within_call_deadline(std::chrono::milliseconds{5000});
        return network::call_deadline_passed() ? network::call_timeout_error() : error_code{};
    }
};

// A batch of `expected` names, as the completion checks the reply count
// against the names.
chord::carrier_batch names_for(std::size_t expected)
{
    chord::carrier_batch b;
    b.names.resize(expected);
    return b;
}

bool is_carrier(const chord::chord_message& m)
{
    return std::holds_alternative<chord::chord_carrier_request>(m) ||
           std::holds_alternative<chord::carrier_requests>(m);
}

// The completion runs before its client goes back to the pool: wait (a
// bounded while) for the pool to show it.
std::size_t free_clients(handle& h, const network::tcp_endpoint& e, std::size_t expected)
{
    for (int i = 0; i < 200; ++i) {
        const std::size_t n = h.broker().async_pool().counts(e).free;
        if (n == expected) return n;
        std::this_thread::sleep_for(5ms);
    }
    return h.broker().async_pool().counts(e).free;
}

handle_options small(network::wait_clock* clock = nullptr)
{
    handle_options o;
    o.client_max_parallelism = 2;
    o.timeout_ms = 5000;
    o.clock = clock;
    return o;
}

// ------------------------------------------------------------------ completion functions

// The library never copies a function whose callable is move-only; a copy
// that tries fails an internal check and leaves the original callable.
TEST(inplace_function, CopyingAMoveOnlyCallableFailsAnInternalCheck)
{
    completion_function f = [owned = std::make_unique<int>(7)](operation_result) -> error_code {
        return *owned == 7 ? error_code{} : make_error_code(boost::system::errc::invalid_argument);
    };
    zdr::test::expect_internal_check(
        [&] {
            const completion_function copy = f;
            (void)copy;
        },
        "inplace_function: the callable cannot be copied");
    ASSERT_TRUE(f);
    EXPECT_FALSE(f(operation_result{}));
}

TEST(inplace_function, HoldsItsCallableInPlaceAndThrowsWhenEmpty)
{
    auto buf = std::make_shared<const buffer>(16);
    completion_function empty;
    EXPECT_FALSE(empty);
    EXPECT_THROW((void)empty(operation_result{{}, buf}), std::bad_function_call);
    EXPECT_EQ(buf.use_count(), 1); // the call's reference was released

    auto alive = std::make_shared<int>(7);
    completion_function f = [alive](operation_result r) -> error_code {
        return r.buffer ? error_code{} : make_error_code(boost::system::errc::invalid_argument);
    };
    EXPECT_EQ(alive.use_count(), 2);
    completion_function copy = f;
    EXPECT_EQ(alive.use_count(), 3);
    completion_function moved = std::move(copy);
    EXPECT_FALSE(copy);
    EXPECT_EQ(alive.use_count(), 3);
    EXPECT_FALSE(moved(operation_result{{}, buf}));
    EXPECT_TRUE(moved(operation_result{}));
    moved.reset();
    f = completion_function{};
    EXPECT_EQ(alive.use_count(), 1);
}

TEST(async_query, WithoutCompletionSucceedsAndLeavesTheBufferAlone)
{
    auto q = make_async_query(chord::chord_request_ping{}, {}, nullptr, nullptr);
    auto buf = std::make_shared<const buffer>(4);
    EXPECT_FALSE(q->complete(operation_result{{}, buf}));
    EXPECT_EQ(buf.use_count(), 1);
    q->notify(boost::asio::error::timed_out); // nothing to tell
}

// ------------------------------------------------------------------ requests

class async_ring : public ::testing::Test {
protected:
    async_ring() : cluster{options()}, h{small()}
    {
        EXPECT_EQ(h.connect(cluster.uri().c_str()), zdr_e_ok);
        // The connect opens a connection to every node ahead: the tests
        // start once those are open, each node's one free client.
        for (const chord::arc& a : cluster.ring()) EXPECT_EQ(free_clients(h, a.node.endpoint, 1), 1u);
    }

    static node_options options()
    {
        node_options o;
        o.count = 3;
        return o;
    }

    // One batch of `n` echo requests to node i, bound to a fresh completion.
    std::shared_ptr<client::batch_completion> issue(std::size_t i, std::size_t n, std::size_t expected,
                                                    bool idempotent = true)
    {
        const chord::node_info node = cluster.ring()[i].node;
        auto batch =
            client::make_batch_completion<check_policy>(nullptr, &traced, &batches.emplace_back(names_for(expected)));
        echo_batch echoes{node.id, n};
        auto q = client::make_batch_query(echoes.requests, echoes.payloads, batch, idempotent);
        client::issue_async_request(h, node.endpoint, "grouped requests on ring", q);
        return batch;
    }

    node_cluster cluster;
    handle h;
    check_policy::state_type traced{&h.trace()};
    check_policy::state_type untraced;
    std::deque<chord::carrier_batch> batches;
};

TEST_F(async_ring, AReplyReachesTheCompletionOnce)
{
    std::promise<std::pair<error_code, std::string>> done;
    auto reply = std::make_shared<chord::chord_message>();
    std::atomic<int> calls{0};
    auto completion = make_completion([&, reply](operation_result r) -> error_code {
        ++calls;
        std::string text;
        if (!r.error) text = std::string{std::get<chord::chord_carrier_reply>(*reply).result.content.as_string_view()};
        done.set_value({r.error, text});
        return {};
    });
    const chord::node_info node = cluster.ring()[2].node;
    echo_batch echo{node.id, 1};
    client::issue_async_request(h, node.endpoint, "test",
                                make_async_query(echo.requests[0], echo.payloads, completion, reply));
    auto f = done.get_future();
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    const auto [ec, text] = f.get();
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(text, "echo 0");
    EXPECT_EQ(calls.load(), 1);
    // The client went back to its pool.
    EXPECT_EQ(free_clients(h, node.endpoint, 1), 1u);
}

// Queries handed to the event loop together: each reaches its own node and
// its completion runs once with that node's reply; a query whose node is
// gone fails alone, and the others' clients go back to their pools.
TEST_F(async_ring, QueriesHandedOverTogetherCompleteEachOnce)
{
    cluster.node(2).stop();
    constexpr std::size_t nodes = 3;
    std::promise<std::pair<error_code, std::string>> done[nodes];
    std::atomic<int> calls[nodes] = {0, 0, 0};
    std::deque<echo_batch> echoes;
    std::vector<client::async_send> sends;
    for (std::size_t i = 0; i < nodes; ++i) {
        const chord::node_info node = cluster.ring()[i].node;
        auto reply = std::make_shared<chord::chord_message>();
        auto completion = make_completion([&, i, reply](operation_result r) -> error_code {
            ++calls[i];
            std::string text;
            if (!r.error)
                text = std::string{std::get<chord::chord_carrier_reply>(*reply).result.content.as_string_view()};
            done[i].set_value({r.error, text});
            return {};
        });
        echo_batch& echo = echoes.emplace_back(node.id, i + 1);
        error_code acquired;
        auto c = h.broker().get_async_client(node.endpoint, "test", acquired);
        ASSERT_TRUE(c) << acquired.message();
        sends.push_back({std::move(c), make_async_query(echo.requests[i], echo.payloads, completion, reply)});
    }
    client::dispatch_async_together(h.broker(), std::move(sends));
    for (std::size_t i = 0; i < nodes; ++i) {
        auto f = done[i].get_future();
        ASSERT_EQ(f.wait_for(10s), std::future_status::ready) << "node " << i;
        const auto [ec, text] = f.get();
        if (i == 2) {
            EXPECT_TRUE(ec) << "the stopped node answered";
            continue;
        }
        EXPECT_FALSE(ec) << ec.message();
        EXPECT_EQ(text, "echo " + std::to_string(i));
        EXPECT_EQ(free_clients(h, cluster.ring()[i].node.endpoint, 1), 1u) << "node " << i;
    }
    std::this_thread::sleep_for(20ms);
    for (std::size_t i = 0; i < nodes; ++i) EXPECT_EQ(calls[i].load(), 1) << "node " << i;
}

TEST_F(async_ring, NoClientForTheEndpointCompletesAtOnce)
{
    std::promise<error_code> done;
    auto completion = make_completion([&](operation_result r) -> error_code {
        done.set_value(r.error);
        return {};
    });
    client::issue_async_request(h, network::tcp_endpoint{}, "test", chord::chord_request_ping{}, completion);
    auto f = done.get_future();
    ASSERT_EQ(f.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(f.get(), boost::system::errc::invalid_argument);
}

TEST_F(async_ring, BatchesOfEveryNodeAreCollectedWithTheTrace)
{
    h.trace().set_enabled(true);
    client::pending_completions pending;
    for (std::size_t i = 0; i < 3; ++i) pending.push_back(issue(i, 2, 2));
    EXPECT_FALSE(client::collect_reply_results2(pending, 5000ms, h.clock()));
    EXPECT_TRUE(pending.empty());
    // The double sends no profile entries: nothing recorded.
    EXPECT_TRUE(h.trace().entries().empty());
}

TEST_F(async_ring, TheFirstFailureInListOrderIsTheResult)
{
    client::pending_completions pending;
    pending.push_back(issue(0, 2, 2));
    pending.push_back(issue(1, 3, 4)); // the node answers 3 replies where 4 are expected
    pending.push_back(issue(2, 1, 1));
    // An unknown operation fails on the node: chord error 6 in the result.
    auto unknown = client::make_batch_completion<check_policy>(nullptr, &untraced, &batches.emplace_back(names_for(1)));
    {
        const chord::node_info node = cluster.ring()[2].node;
        auto payload = std::make_shared<buffer>();
        const std::uint8_t bytes[3] = {0x01, 0xFE, 0};
        payload->append(bytes, 3);
        chord::chord_carrier_request r;
        r.id = node.id;
        r.count = 1;
        r.payload_kind = 2;
        r.payload = zdr::slice{payload->data(), payload->size()};
        client::issue_async_request(h, node.endpoint, "test",
                                    client::make_batch_query(chord::carrier_requests{r}, {payload}, unknown));
    }
    pending.push_back(unknown);
    std::vector<error_code> results;
    client::wait_reply_results(pending.cbegin(), pending.cend(), results, 5000ms, h.clock());
    ASSERT_EQ(results.size(), 4u);
    EXPECT_FALSE(results[0]);
    EXPECT_EQ(results[1], make_error_code(network::error::data_corrupted));
    EXPECT_FALSE(results[2]);
    EXPECT_EQ(results[3], make_error_code(chord::error::not_implemented));
}

TEST_F(async_ring, OneReplyWithoutErrorForSeveralRequestsIsAFailure)
{
    // Node 0 answers a batch with one successful carrier reply: that says
    // nothing of the other requests. With an error, the error stands for all.
    for (const bool with_error : {false, true}) {
        cluster.node(0).set_request_hook([&, with_error](const chord::chord_message& m) {
            request_fault f;
            if (!is_carrier(m)) return f;
            chord::chord_carrier_reply r;
            r.node = cluster.ring()[0].node;
            if (with_error) r.result.error = make_error_code(chord::error::not_implemented);
            f.action = reply_action::send_bytes;
            f.raw = test::node::pack_frame(test::node::encode_message(chord::chord_message{r}), 1, nullptr);
            return f;
        });
        client::pending_completions pending;
        pending.push_back(issue(0, 2, 2));
        std::vector<error_code> results;
        client::wait_reply_results(pending.cbegin(), pending.cend(), results, 5000ms, h.clock());
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0], with_error ? make_error_code(chord::error::not_implemented)
                                         : make_error_code(chord::error::unexpected_reply));
    }
}

TEST_F(async_ring, ASilentNodeIsCutOffAtTheDeadlineOfTheInjectedClock)
{
    manual_clock clock;
    cluster.node(1).set_request_hook([](const chord::chord_message& m) {
        request_fault f;
        if (is_carrier(m)) f.action = reply_action::silent;
        return f;
    });
    client::pending_completions pending;
    pending.push_back(issue(0, 1, 1));
    pending.push_back(issue(1, 1, 1));
    const auto start = std::chrono::steady_clock::now();
    const error_code ec = client::collect_reply_results2(pending, 100ms, clock);
    // The connection was closed: the request failed instead of hanging for
    // the five-second client time-out.
    EXPECT_TRUE(ec);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
}

// A completion nobody ever runs (its path lost it) and an abandoned promise:
// the wait ends, with an error, and never throws.
TEST(batch_wait, IsBoundedAndNeverThrows)
{
    manual_clock clock;
    handle h{small(&clock)};
    check_policy::state_type state;
    const chord::carrier_batch batch;
    auto never = client::make_batch_completion<check_policy>(nullptr, &state, &batch);
    auto taken = client::make_batch_completion<check_policy>(nullptr, &state, &batch);
    auto future_taken_before = taken->take_future();
    client::pending_completions pending{never, taken};
    std::vector<error_code> results;
    client::wait_reply_results(pending.cbegin(), pending.cend(), results, 100ms, clock);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0], boost::asio::error::timed_out);
    EXPECT_EQ(results[1], make_error_code(zdr::client::error::unexpected_future_status));

    // An abandoned promise reads as a failure, not an exception.
    std::future<client::error_detail> orphan;
    {
        auto gone = client::make_batch_completion<check_policy>(nullptr, &state, &batch);
        orphan = gone->take_future();
    }
    EXPECT_THROW((void)orphan.get(), std::future_error);

    // Fulfilled twice: the second reply is refused.
    auto twice = client::make_batch_completion<check_policy>(nullptr, &state, &batch);
    EXPECT_FALSE(twice->on_reply(operation_result{boost::asio::error::timed_out, nullptr}) == error_code{});
    EXPECT_THROW((void)twice->on_reply(operation_result{}), std::future_error);
    EXPECT_FALSE(twice->try_fulfil({}));

    client::pending_completions none;
    EXPECT_FALSE(client::collect_reply_results2(none, 100ms, clock));
    client::wait_all_replies(none, 100ms, clock);
}

TEST_F(async_ring, ADecoderThatThrowsStillFulfilsThePromise)
{
    const chord::node_info node = cluster.ring()[0].node;
    throwing_policy::state_type state;
    auto batch = client::make_batch_completion<throwing_policy>(nullptr, &state, &batches.emplace_back(names_for(1)));
    echo_batch echoes{node.id, 1};
    client::issue_async_request(h, node.endpoint, "test",
                                client::make_batch_query(echoes.requests, echoes.payloads, batch));
    client::pending_completions pending{batch};
    EXPECT_EQ(client::collect_reply_results2(pending, 5000ms, h.clock()), make_error_code(chord::error::internal));
}

// The consume step runs on a loop thread under the deadline of the call
// that made the completion: what is left of it, and a time-out once it has
// passed; a completion made outside any call has none.
TEST_F(async_ring, AConsumeStepRunsUnderTheDeadlineOfTheCallThatMadeIt)
{
    const chord::node_info node = cluster.ring()[1].node;
    manual_clock clock;
    const auto run = [&](deadline_policy::state_type& state) {
        auto batch =
            client::make_batch_completion<deadline_policy>(nullptr, &state, &batches.emplace_back(names_for(1)));
        echo_batch echoes{node.id, 1};
        client::issue_async_request(h, node.endpoint, "test",
                                    client::make_batch_query(echoes.requests, echoes.payloads, batch));
        client::pending_completions pending{batch};
        return client::collect_reply_results2(pending, 5000ms, h.clock());
    };
    deadline_policy::state_type outside;
    EXPECT_FALSE(run(outside));
    EXPECT_EQ(outside.left, 5000ms);
    {
        const network::call_deadline deadline{clock, 1000ms};
        clock.sleep_for(300ms);
        deadline_policy::state_type within;
        EXPECT_FALSE(run(within));
        EXPECT_NE(within.thread, std::this_thread::get_id());
        EXPECT_EQ(within.left, 700ms);
        clock.sleep_for(700ms);
        deadline_policy::state_type late;
        const error_code ec = run(late);
        EXPECT_EQ(late.left, 0ms);
        EXPECT_EQ(to_api_error(ec, zdr_e_origin_system_local), zdr_e_timeout) << ec.message();
    }
}

// ------------------------------------------------------------------ replay

TEST_F(async_ring, AReadOnAnIdleClientTheNodeDroppedIsReplayedAndAWriteIsNot)
{
    const chord::node_info node = cluster.ring()[0].node;
    // A connected client in the async pool.
    {
        client::pending_completions warm{issue(0, 1, 1)};
        ASSERT_FALSE(client::collect_reply_results2(warm, 5000ms, h.clock()));
        ASSERT_EQ(free_clients(h, node.endpoint, 1), 1u);
    }
    // The hook's state lives on the heap with the hook: the serving thread that closed the first
    // connection is joined only when the ring stops, after this body's stack is reused.
    struct hook_state {
        std::atomic<int> seen{0};
        std::atomic<bool> close_first{true};
    };
    const auto state = std::make_shared<hook_state>();
    cluster.node(0).set_request_hook([state](const chord::chord_message& m) {
        request_fault f;
        if (is_carrier(m)) {
            ++state->seen;
            if (state->close_first.exchange(false)) f.action = reply_action::close;
        }
        return f;
    });

    client::pending_completions read{issue(0, 1, 1, /*idempotent=*/true)};
    EXPECT_FALSE(client::collect_reply_results2(read, 5000ms, h.clock()));
    EXPECT_EQ(state->seen.load(), 2);

    // The replayed client went back to the pool; the write fails once.
    ASSERT_EQ(free_clients(h, node.endpoint, 1), 1u);
    state->seen = 0;
    state->close_first = true;
    client::pending_completions write{issue(0, 1, 1, /*idempotent=*/false)};
    EXPECT_TRUE(client::collect_reply_results2(write, 5000ms, h.clock()));
    EXPECT_EQ(state->seen.load(), 1);
}

TEST_F(async_ring, AQueryThatHadToConnectIsNeverReplayed)
{
    // No connection opened ahead left: the query has to make its own.
    h.broker().async_pool().clear();
    std::atomic<int> seen{0};
    cluster.node(2).set_request_hook([&](const chord::chord_message& m) {
        request_fault f;
        if (is_carrier(m)) {
            ++seen;
            f.action = reply_action::close;
        }
        return f;
    });
    client::pending_completions pending{issue(2, 1, 1)};
    EXPECT_TRUE(client::collect_reply_results2(pending, 5000ms, h.clock()));
    EXPECT_EQ(seen.load(), 1);
    EXPECT_EQ(free_clients(h, cluster.ring()[2].node.endpoint, 0), 0u);
}

// ------------------------------------------------------------------ sealed replies

// A handle that seals, against one node double that seals its answers: a
// large echo answer is opened as it arrives; the same answer with one byte
// changed on the way (nonce, cipher text, tag) fails authentication.
TEST(async_sealed, LargeReplyOpensAndAnyChangedByteFailsAuthentication)
{
    const test::node::test_credentials creds = test::node::test_credentials::generate();
    node_options o;
    o.security = creds.node_side();
    node_cluster cluster{o};
    handle h{small()};
    ASSERT_EQ(test::node::use_sealed_channel(&h, creds), zdr_e_ok);
    ASSERT_EQ(h.connect(cluster.uri().c_str()), zdr_e_ok);

    const chord::node_info node = cluster.ring()[0].node;
    constexpr std::size_t size = std::size_t{3} << 20;
    auto payload = std::make_shared<buffer>();
    const std::uint8_t head[3] = {static_cast<std::uint8_t>(test::node::echo_operation & 0xFF),
                                  static_cast<std::uint8_t>(test::node::echo_operation >> 8), 0};
    payload->append(head, 3);
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>((i * 131) ^ (i >> 9));
    payload->append(data.data(), data.size());
    chord::chord_carrier_request request;
    request.id = node.id;
    request.count = 1;
    request.payload_kind = 2;
    request.payload = zdr::slice{payload->data(), payload->size()};

    // The request's outcome, and whether the echoed bytes came back whole.
    auto echo = [&]() -> std::pair<error_code, bool> {
        std::promise<std::pair<error_code, bool>> done;
        auto reply = std::make_shared<chord::chord_message>();
        auto completion = make_completion([&, reply](operation_result r) -> error_code {
            bool same = false;
            if (!r.error) {
                const auto& content = std::get<chord::chord_carrier_reply>(*reply).result.content;
                same = content.size() == size && std::equal(data.begin(), data.end(), content.data());
            }
            done.set_value({r.error, same});
            return {};
        });
        client::issue_async_request(h, node.endpoint, "test", make_async_query(request, {payload}, completion, reply));
        auto f = done.get_future();
        EXPECT_EQ(f.wait_for(20s), std::future_status::ready);
        return f.get();
    };

    const auto [clean, same] = echo();
    ASSERT_FALSE(clean) << clean.message();
    EXPECT_TRUE(same);
    const std::size_t frame_size = cluster.node(0).last_reply_size();
    ASSERT_GT(frame_size, size);
    // After the 12-byte header and a 4-byte box size: nonce at 16, cipher
    // text from 48, the tag in the last 32 bytes.
    for (const std::size_t at : {std::size_t{16}, std::size_t{48}, frame_size / 2, frame_size - 33, frame_size - 1}) {
        SCOPED_TRACE(at);
        cluster.node(0).set_request_hook(flip_reply_byte(at));
        EXPECT_EQ(echo().first, zdr::crypto::error::authentication_failed);
    }
    cluster.node(0).set_request_hook({});
    const auto [again, same_again] = echo();
    EXPECT_FALSE(again) << again.message();
    EXPECT_TRUE(same_again);
}

} // namespace
