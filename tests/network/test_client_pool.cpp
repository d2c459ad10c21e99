// Client pools: the per-endpoint limit, waiting for a client on an injected
// clock, giving clients back and dropping them, clearing, callers that hold
// a client and are never made to wait, and the receive storage the clients
// of one endpoint share; connections opened ahead of any request.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/system/errc.hpp>
#include <gtest/gtest.h>

#include "tests/log/log_capture.hpp"
#include "tests/network/node_fixture.hpp"
#include "tests/support/manual_clock.hpp"
#include "zdr/network/client_pool.hpp"

namespace {

using namespace zdr;
using namespace zdr::test;
namespace errc = boost::system::errc;
using boost::asio::ip::make_address;

class pool_test : public ::testing::Test {
protected:
    using client_ptr = network::client_pool::client_ptr;

    // `n` clients of `endpoint` taken by another caller, which keeps them
    // busy: the test's own thread then holds none, and waits as any caller
    // without a client does.
    static std::vector<client_ptr> taken_elsewhere(network::client_pool& pool, const network::tcp_endpoint& endpoint,
                                                   int n, const char* context = "elsewhere")
    {
        std::vector<client_ptr> out;
        std::thread{[&] {
            for (int i = 0; i < n; ++i) {
                boost::system::error_code ec;
                out.push_back(pool.get_client(endpoint, context, ec));
            }
        }}.join();
        return out;
    }

    network::client_pool make_pool(std::uint64_t limit, std::int64_t timeout_ms = 1000)
    {
        return network::client_pool{"sync",
                                    loop,
                                    timeout_ms,
                                    limit,
                                    network::client::body_mode_none,
                                    1 << 20,
                                    1 << 20,
                                    keys.security,
                                    keys.cluster_public_key,
                                    clock};
    }

    const network::tcp_endpoint a{make_address("127.0.0.1"), 2836};
    const network::tcp_endpoint b{make_address("::1"), 2836};
    client_keys keys;
    network::event_loop loop{"pooltest", 1};
    manual_clock clock;
};

TEST_F(pool_test, LimitHoldsAndAWaiterTimesOut)
{
    auto pool = make_pool(2);
    boost::system::error_code ec;
    const auto held = taken_elsewhere(pool, a, 2);
    ASSERT_TRUE(held[0] && held[1]);
    EXPECT_NE(held[0], held[1]);
    EXPECT_EQ(clock.sleep_count(), 0);

    auto c3 = pool.get_client(a, "three", ec);
    EXPECT_FALSE(c3);
    EXPECT_EQ(ec, errc::timed_out);
    // It waited in 10 ms steps until the 1000 ms deadline.
    EXPECT_EQ(clock.sleep_count(), 100);
    const auto counts = pool.counts(a);
    EXPECT_EQ(counts.busy, 2u);
    EXPECT_EQ(counts.free, 0u);
    EXPECT_EQ(counts.limit, 2u);

    // Another endpoint has its own limit.
    ec.clear();
    EXPECT_TRUE(pool.get_client(b, "other", ec));
    EXPECT_FALSE(ec);
}

TEST_F(pool_test, AWaiterTakesAClientGivenBackMeanwhile)
{
    auto pool = make_pool(1);
    boost::system::error_code ec;
    auto first = taken_elsewhere(pool, a, 1, "first").front();
    ASSERT_TRUE(first);
    clock.on_sleep = [&](int n) {
        if (n == 5) pool.return_client(first);
    };
    auto second = pool.get_client(a, "second", ec);
    ASSERT_TRUE(second);
    EXPECT_FALSE(ec);
    EXPECT_EQ(second, first);
    EXPECT_EQ(clock.sleep_count(), 5);
    // The reused client carries the new context text.
    EXPECT_STREQ(second->context(), "second");
}

TEST_F(pool_test, ReturnAndDrop)
{
    auto pool = make_pool(4);
    boost::system::error_code ec;
    auto c = pool.get_client(a, "x", ec);
    pool.return_client(c);
    pool.return_client(c);
    EXPECT_EQ(pool.counts(a).free, 1u);
    EXPECT_EQ(pool.counts(a).busy, 0u);

    auto again = pool.get_client(a, "x", ec);
    EXPECT_EQ(again, c);
    pool.drop_client(again);
    EXPECT_EQ(pool.counts(a).free + pool.counts(a).busy, 0u);
    pool.return_client(again); // a dropped client is not taken back
    EXPECT_EQ(pool.counts(a).free, 0u);
    pool.return_client(nullptr);
    pool.drop_client(nullptr);
}

TEST_F(pool_test, UnspecifiedAddressOrPortZeroIsInvalid)
{
    auto pool = make_pool(4);
    for (const network::tcp_endpoint& e :
         {network::tcp_endpoint{make_address("0.0.0.0"), 2836}, network::tcp_endpoint{make_address("::"), 2836},
          network::tcp_endpoint{make_address("127.0.0.1"), 0}}) {
        boost::system::error_code ec;
        EXPECT_FALSE(pool.get_client(e, "x", ec));
        EXPECT_EQ(ec, errc::invalid_argument);
    }
    EXPECT_EQ(clock.sleep_count(), 0);
}

TEST_F(pool_test, ChangedLimitReachesOnlyNewEndpoints)
{
    auto pool = make_pool(1);
    boost::system::error_code ec;
    const auto held = taken_elsewhere(pool, a, 1);
    pool.set_per_endpoint_limit(3);
    EXPECT_FALSE(pool.get_client(a, "x", ec));
    EXPECT_EQ(pool.counts(a).limit, 1u);
    ec.clear();
    EXPECT_TRUE(pool.get_client(b, "x", ec));
    EXPECT_EQ(pool.counts(b).limit, 3u);
}

TEST_F(pool_test, ClearForgetsEveryClient)
{
    auto pool = make_pool(1);
    boost::system::error_code ec;
    auto held = taken_elsewhere(pool, a, 1).front();
    // A waiter while the pool is cleared finds no entry and times out.
    clock.on_sleep = [&](int n) {
        if (n == 3) pool.clear();
    };
    EXPECT_FALSE(pool.get_client(a, "y", ec));
    EXPECT_EQ(ec, errc::timed_out);
    pool.return_client(held);
    EXPECT_EQ(pool.counts(a).free, 0u);
}

// A request that holds a client and makes another request (a timestamp
// written ahead of the reads) is handed a client at once, above the limit:
// callers that each held one and waited for another would wait for each
// other until their time-outs. Holds of any pool count.
TEST_F(pool_test, ACallerHoldingAClientIsHandedAnotherAtOnceAboveTheLimit)
{
    auto pool = make_pool(2);
    auto other_pool = make_pool(1);
    const auto others = taken_elsewhere(pool, a, 1);
    const auto others_of_other_pool = taken_elsewhere(other_pool, a, 1);
    boost::system::error_code ec;
    auto mine = pool.get_client(a, "statement", ec);
    ASSERT_TRUE(mine);
    EXPECT_EQ(network::client_pool::held_by_this_thread(), 1u);

    auto nested = pool.get_client(a, "column listing", ec);
    auto across = other_pool.get_client(a, "other pool", ec);
    ASSERT_TRUE(nested && across);
    EXPECT_FALSE(ec);
    EXPECT_NE(nested, mine);
    EXPECT_EQ(clock.sleep_count(), 0);
    EXPECT_EQ(pool.counts(a).busy, 3u);
    EXPECT_EQ(other_pool.counts(a).busy, 2u);
    EXPECT_EQ(network::client_pool::held_by_this_thread(), 3u);

    // Given back, the clients end the holds; two stay free (the limit), the
    // third is let go.
    pool.return_client(nested);
    pool.return_client(mine);
    other_pool.drop_client(across);
    EXPECT_EQ(network::client_pool::held_by_this_thread(), 0u);
    EXPECT_EQ(pool.counts(a).free, 2u);
    EXPECT_EQ(pool.counts(a).busy, 1u);
    const auto more = taken_elsewhere(pool, a, 1);
    ASSERT_TRUE(more.front());
    EXPECT_EQ(pool.counts(a).free, 1u);
    EXPECT_EQ(pool.counts(a).busy, 2u);

    // Holding none, this thread waits at the limit like any caller, even
    // with a free client left over.
    EXPECT_FALSE(pool.get_client(a, "waits", ec));
    EXPECT_EQ(ec, errc::timed_out);
    EXPECT_EQ(clock.sleep_count(), 100);
}

// The hold is the thread's the client was handed to, whichever thread gives
// the client back or drops it; clearing the pool ends every hold.
TEST_F(pool_test, AHoldEndsWhereverItsClientGoesBack)
{
    auto pool = make_pool(4);
    boost::system::error_code ec;
    const std::vector<client_ptr> mine = {pool.get_client(a, "x", ec), pool.get_client(a, "y", ec),
                                          pool.get_client(b, "z", ec)};
    EXPECT_EQ(network::client_pool::held_by_this_thread(), 3u);
    std::thread{[&] {
        EXPECT_EQ(network::client_pool::held_by_this_thread(), 0u);
        pool.return_client(mine[0]);
        pool.drop_client(mine[1]);
    }}.join();
    EXPECT_EQ(network::client_pool::held_by_this_thread(), 1u);
    // Given back twice, dropped after it went back: the count is left once.
    pool.return_client(mine[0]);
    pool.drop_client(mine[0]);
    EXPECT_EQ(network::client_pool::held_by_this_thread(), 1u);
    pool.clear();
    EXPECT_EQ(network::client_pool::held_by_this_thread(), 0u);
    pool.return_client(mine[2]);
    EXPECT_EQ(network::client_pool::held_by_this_thread(), 0u);
}

// A thread of the event loop never sleeps in the pool: the clients it would
// wait for come back on the loop's threads.
TEST_F(pool_test, TheEventLoopsThreadsAreNeverMadeToWait)
{
    auto pool = make_pool(1);
    const auto held = taken_elsewhere(pool, a, 1);
    ASSERT_FALSE(loop.run());
    std::promise<client_ptr> got;
    boost::asio::post(loop.context(), [&] {
        boost::system::error_code ec;
        got.set_value(pool.get_client(a, "replay", ec));
    });
    const client_ptr c = got.get_future().get();
    loop.stop();
    EXPECT_TRUE(c);
    EXPECT_EQ(clock.sleep_count(), 0);
    EXPECT_EQ(pool.counts(a).busy, 2u);
}

TEST_F(pool_test, ReusedClientGetsThePoolsCurrentSettings)
{
    auto pool = make_pool(1);
    boost::system::error_code ec;
    auto c = pool.get_client(a, "x", ec);
    EXPECT_EQ(c->timeout(), 1000);
    pool.return_client(c);
    pool.set_timeout(7000);
    pool.set_max_input_size(4096);
    auto d = pool.get_client(a, "y", ec);
    ASSERT_EQ(d, c);
    EXPECT_EQ(d->timeout(), 7000);
    EXPECT_EQ(d->session().max_input_size, 4096u);
}

TEST_F(pool_test, CreationReportEveryHundredClientsWithDebugLogging)
{
    zdr::test::log_capture capture{zdr::log::level::debug};
    auto pool = make_pool(200);
    boost::system::error_code ec;
    std::vector<std::shared_ptr<network::client::client>> held;
    static const char* const context = "statistics";
    for (int i = 0; i < 100; ++i) held.push_back(pool.get_client(a, context, ec));
    EXPECT_EQ(pool.creation_count(), 100u);
    const auto lines = capture.messages();
    const auto has = [&lines](const std::string& text) {
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    };
    EXPECT_TRUE(has("sync - created 100th client (now for 127.0.0.1:2836 - context statistics)"));
    EXPECT_TRUE(has("sync - context statistics - 100 creations"));
    EXPECT_TRUE(has("sync - endpoint 127.0.0.1:2836 - 100 entries (0 free)"));
}

TEST(client_pool_threads, ConcurrentCallersNeverExceedTheLimit)
{
    client_keys keys;
    network::event_loop loop{"pooltest", 1};
    network::client_pool pool{"async", loop, 60000, 3, 1, 1 << 20, 1 << 20, keys.security, keys.cluster_public_key};
    const network::tcp_endpoint e{make_address("127.0.0.1"), 9};
    std::atomic<int> in_use{0};
    std::atomic<int> most{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                boost::system::error_code ec;
                auto c = pool.get_client(e, "worker", ec);
                ASSERT_TRUE(c) << ec.message();
                const int now = ++in_use;
                int seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {}
                --in_use;
                if (i % 7 == 0)
                    pool.drop_client(c);
                else
                    pool.return_client(c);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_LE(most.load(), 3);
    EXPECT_LE(pool.counts(e).free + pool.counts(e).busy, 3u);
}

// A large reply one client of an endpoint received and let go leaves its
// storage to whichever client of that endpoint receives the next one: a
// read on another connection than the last lands in pages already there.
// Another endpoint's clients keep their own.
TEST(client_pool_receive, ClientsOfOneEndpointReceiveIntoStorageAnyOfThemGaveBack)
{
    node::node_options o;
    o.count = 2;
    node::node_cluster cluster{o};
    client_keys keys;
    network::event_loop loop{"pooltest", 1};
    network::client_pool pool{"sync",
                              loop,
                              5000,
                              4,
                              network::client::body_mode_none,
                              1 << 26,
                              1 << 26,
                              keys.security,
                              keys.cluster_public_key};
    constexpr std::size_t size = 3 << 20; // a frame of the receive pool's size
    const auto echo = [&](network::client::client& c, std::size_t node) {
        echo_request request{cluster.ring()[node].node.id, size};
        chord::chord_message reply;
        network::client::request_result r = c.request(request.request, reply);
        EXPECT_FALSE(r.error) << r.error.message();
        const auto* carrier = std::get_if<chord::chord_carrier_reply>(&reply);
        EXPECT_TRUE(carrier != nullptr && carrier->result.content.size() == size &&
                    std::equal(request.data().begin(), request.data().end(), carrier->result.content.data()));
        return r.buffer;
    };
    boost::system::error_code ec;
    const network::tcp_endpoint first = cluster.ring()[0].node.endpoint, second = cluster.ring()[1].node.endpoint;
    auto one = pool.get_client(first, "one", ec);
    auto two = pool.get_client(first, "two", ec);
    auto other = pool.get_client(second, "other", ec);
    ASSERT_TRUE(one && two && other && one != two);

    std::shared_ptr<const buffer> got = echo(*one, 0);
    ASSERT_TRUE(got);
    const std::uint8_t* storage = got->data();
    got.reset(); // the reply is done with: its storage goes back
    got = echo(*two, 0);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->data(), storage);
    // Both at once: the second takes fresh storage, and both come back.
    std::shared_ptr<const buffer> also = echo(*one, 0);
    ASSERT_TRUE(also);
    EXPECT_NE(also->data(), got->data());
    got.reset();
    also.reset();
    EXPECT_EQ(one->session().pool().kept(), 2u);

    // The other endpoint's client has nothing of the first's storage.
    EXPECT_EQ(other->session().pool().kept(), 0u);
    std::shared_ptr<const buffer> elsewhere = echo(*other, 1);
    ASSERT_TRUE(elsewhere);
    elsewhere.reset();
    EXPECT_EQ(other->session().pool().kept(), 1u);
    EXPECT_EQ(one->session().pool().kept(), 2u);
}

} // namespace

// Connections opened ahead of any request, against a node double.
class pool_ahead_test : public ::testing::Test {
protected:
    pool_ahead_test() : cluster{node::node_options{}} { EXPECT_FALSE(loop.run()); }
    ~pool_ahead_test() override { loop.stop(); }

    network::client_pool make_pool(std::uint64_t limit)
    {
        return network::client_pool{"sync",
                                    loop,
                                    5000,
                                    limit,
                                    network::client::body_mode_none,
                                    1 << 20,
                                    1 << 20,
                                    keys.security,
                                    keys.cluster_public_key};
    }
    // warm_client on a loop thread, as a handle's connect calls it.
    void warm_on_loop(network::client_pool& pool, const network::tcp_endpoint& endpoint,
                      std::function<void()> settled = {})
    {
        std::promise<void> done;
        boost::asio::post(loop.context(), [&] {
            pool.warm_client(endpoint, "ahead", std::move(settled));
            done.set_value();
        });
        done.get_future().get();
    }
    // The pool's counts for `endpoint` when the opening was told settled,
    // and whether warm_on_loop had returned by then.
    struct settling {
        std::promise<network::client_pool::endpoint_counts> counts;
        std::atomic<int> told{0};
        std::function<void()> tell(network::client_pool& pool, const network::tcp_endpoint& endpoint)
        {
            return [this, &pool, endpoint] {
                if (told.fetch_add(1) == 0) counts.set_value(pool.counts(endpoint));
            };
        }
    };
    // Until no client of `endpoint` is busy (the connection settled), at most
    // ten seconds of real time.
    static void wait_settled(const network::client_pool& pool, const network::tcp_endpoint& endpoint)
    {
        for (int i = 0; i < 10000 && pool.counts(endpoint).busy != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds{1});
    }
    // Until the node has accepted `n` connections, at most ten seconds of
    // real time: the client's side settles when the kernel has connected,
    // which can be before the node's accept has run.
    void wait_accepted(std::size_t n)
    {
        for (int i = 0; i < 10000 && cluster.node(0).connections_accepted() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds{1});
    }
    network::tcp_endpoint endpoint() { return cluster.node(0).endpoint(); }

    client_keys keys;
    node::node_cluster cluster;
    network::event_loop loop{"pooltest", 1};
};

TEST_F(pool_ahead_test, AConnectionOpenedAheadIsFreeConnectedAndTakenByTheFirstRequest)
{
    auto pool = make_pool(2);
    // Told once the connection is open, when its client is free already.
    settling opened;
    warm_on_loop(pool, endpoint(), opened.tell(pool, endpoint()));
    const network::client_pool::endpoint_counts told = opened.counts.get_future().get();
    EXPECT_EQ(told.busy, 0u);
    EXPECT_EQ(told.free, 1u);
    wait_accepted(1);
    EXPECT_EQ(pool.counts(endpoint()).busy, 0u);
    EXPECT_EQ(pool.counts(endpoint()).free, 1u);
    EXPECT_EQ(cluster.node(0).connections_accepted(), 1u);

    // With a free client there, nothing more is opened, and that is told
    // before warm_client returns.
    settling none;
    warm_on_loop(pool, endpoint(), none.tell(pool, endpoint()));
    EXPECT_EQ(none.told.load(), 1);
    wait_settled(pool, endpoint());
    EXPECT_EQ(pool.counts(endpoint()).free, 1u);
    EXPECT_EQ(cluster.node(0).connections_accepted(), 1u);
    EXPECT_EQ(opened.told.load(), 1);

    boost::system::error_code ec;
    const auto c = pool.get_client(endpoint(), "first request", ec);
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->connected());
    echo_request echo{cluster.ring()[0].node.id, 16};
    chord::chord_message reply;
    EXPECT_FALSE(c->request(echo.request, reply).error);
    pool.return_client(c);
    EXPECT_EQ(cluster.node(0).connections_accepted(), 1u);
    EXPECT_EQ(pool.counts(endpoint()).free, 1u);
}

TEST_F(pool_ahead_test, NothingIsOpenedAheadAtTheLimit)
{
    auto pool = make_pool(1);
    boost::system::error_code ec;
    std::vector<network::client_pool::client_ptr> held;
    std::thread{[&] { held.push_back(pool.get_client(endpoint(), "elsewhere", ec)); }}.join();
    ASSERT_TRUE(held[0]);
    settling none;
    warm_on_loop(pool, endpoint(), none.tell(pool, endpoint()));
    EXPECT_EQ(none.told.load(), 1);
    EXPECT_EQ(pool.counts(endpoint()).busy, 1u);
    EXPECT_EQ(pool.counts(endpoint()).free, 0u);
    EXPECT_EQ(cluster.node(0).connections_accepted(), 0u);
    pool.return_client(held[0]);
}

TEST_F(pool_ahead_test, AConnectionThatCannotBeOpenedAheadIsForgotten)
{
    auto pool = make_pool(2);
    // A port nothing listens on: the node double's, once it has stopped.
    const network::tcp_endpoint closed = endpoint();
    cluster.node(0).stop();
    // Told once the connection failed, its client forgotten by then.
    settling failed;
    warm_on_loop(pool, closed, failed.tell(pool, closed));
    const network::client_pool::endpoint_counts told = failed.counts.get_future().get();
    EXPECT_EQ(told.busy, 0u);
    EXPECT_EQ(told.free, 0u);
    wait_settled(pool, closed);
    EXPECT_EQ(pool.counts(closed).busy, 0u);
    EXPECT_EQ(pool.counts(closed).free, 0u);
    EXPECT_EQ(failed.told.load(), 1);
}
