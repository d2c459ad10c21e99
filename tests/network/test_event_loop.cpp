// Event loops and the clients broker: start, stop and restart with the
// threads' names, exceptions escaping handlers, the broker's pools.
#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/system/errc.hpp>
#include <gtest/gtest.h>

#include "tests/log/log_capture.hpp"
#include "tests/network/node_fixture.hpp"
#include "zdr/network/client_broker.hpp"
#include "zdr/network/event_loop.hpp"
#include "zdr/sys/system_info.hpp"

namespace {

using namespace zdr;
using namespace zdr::test;

// The names of the threads that run `count` handlers at once: each handler
// waits until all have started, so no thread runs two.
std::set<std::string> thread_names(network::event_loop& loop, std::size_t count)
{
    std::mutex m;
    std::condition_variable cv;
    std::size_t started = 0;
    std::size_t finished = 0;
    std::set<std::string> names;
    for (std::size_t i = 0; i < count; ++i) {
        boost::asio::post(loop.context(), [&] {
            std::unique_lock lock{m};
            names.insert(sys::current_thread_name());
            ++started;
            cv.notify_all();
            cv.wait(lock, [&] { return started == count; });
            ++finished;
            cv.notify_all();
        });
    }
    std::unique_lock lock{m};
    cv.wait(lock, [&] { return finished == count; });
    return names;
}

TEST(event_loop, ThreadNamesFitFifteenBytesAndStayDistinct)
{
    EXPECT_EQ(network::event_loop_thread_name("clibroker mux", 0), "clibroker mux-0");
    EXPECT_EQ(network::event_loop_thread_name("clibroker mux", 9), "clibroker mux-9");
    EXPECT_EQ(network::event_loop_thread_name("clibroker mux", 10), "clibroker mu-10");
    EXPECT_EQ(network::event_loop_thread_name("clibroker mux", 123), "clibroker m-123");
    // A multi-byte character is not cut in half.
    EXPECT_EQ(network::event_loop_thread_name("abcdefghijkl\xC3\xA9", 1), "abcdefghijkl-1");
    std::set<std::string> names;
    for (std::size_t i = 0; i < 64; ++i) {
        const std::string n = network::event_loop_thread_name("clibroker mux", i);
        EXPECT_LE(n.size(), network::max_thread_name_size);
        names.insert(n);
    }
    EXPECT_EQ(names.size(), 64u);
}

TEST(event_loop, StartsStopsAndRestartsWithNamedThreads)
{
    network::event_loop loop{"clibroker", 3};
    EXPECT_EQ(loop.name(), "clibroker mux");
    const std::set<std::string> expected{"clibroker mux-0", "clibroker mux-1", "clibroker mux-2"};
    for (int round = 0; round < 2; ++round) {
        ASSERT_FALSE(loop.run());
        EXPECT_TRUE(loop.is_running());
        EXPECT_EQ(thread_names(loop, 3), expected);
        loop.stop();
        EXPECT_FALSE(loop.is_running());
    }
}

TEST(event_loop, RunTwiceIsInProgressAndStopWithoutRunTouchesNothing)
{
    zdr::test::log_capture capture;
    network::event_loop loop{"twice", 1};
    loop.stop();
    auto lines = capture.messages();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "twice mux service already stopped"), lines.end());
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "stopping the twice mux event loop"), lines.end());

    ASSERT_FALSE(loop.run());
    EXPECT_EQ(loop.run(), boost::system::errc::operation_in_progress);
    loop.stop();
}

TEST(event_loop, HandlerExceptionIsLoggedAndTheThreadGoesOn)
{
    for (std::uint64_t threads : {1u, 2u}) {
        zdr::test::log_capture capture;
        network::event_loop loop{"faulty", threads};
        ASSERT_FALSE(loop.run());
        std::promise<void> after;
        boost::asio::post(loop.context(), [] { throw std::runtime_error("boom"); });
        boost::asio::post(loop.context(), [] { throw 42; });
        boost::asio::post(loop.context(), [&after] { after.set_value(); });
        after.get_future().wait();
        // Both throwing handlers ran before the last one on a single thread;
        // with two threads they may still be logging.
        loop.stop();
        const auto lines = capture.messages();
        EXPECT_NE(std::find(lines.begin(), lines.end(), "caught exception in faulty mux: boom"), lines.end());
        EXPECT_NE(std::find(lines.begin(), lines.end(), "unknown exception caught in faulty mux"), lines.end());
    }
}

TEST(event_loop, StopRunsHandlersThatBecameReadyMeanwhile)
{
    zdr::test::log_capture capture{zdr::log::level::debug};
    network::event_loop loop{"drain", 1};
    ASSERT_FALSE(loop.run());
    // A handler that posts more work while the loop is being stopped: what
    // the threads did not run, the stop runs on the stopping thread.
    std::atomic<int> ran{0};
    std::promise<void> blocked;
    std::promise<void> release;
    auto release_future = release.get_future().share();
    boost::asio::post(loop.context(), [&, release_future] {
        blocked.set_value();
        release_future.wait();
        for (int i = 0; i < 3; ++i) boost::asio::post(loop.context(), [&ran] { ++ran; });
    });
    blocked.get_future().wait();
    std::thread stopper{[&loop] { loop.stop(); }};
    // Once the context is stopped, the blocked thread will not run what the
    // handler posts.
    while (!loop.context().stopped()) std::this_thread::yield();
    release.set_value();
    stopper.join();
    EXPECT_EQ(ran.load(), 3);
    const auto lines = capture.messages();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "executed 3 remaining handlers"), lines.end());
}

TEST(client_broker, PoolsShareTheSoftLimitAndStopClearsThem)
{
    client_keys keys;
    for (const auto& [soft, each] : {std::pair{16u, 8u}, std::pair{5u, 2u}}) {
        network::client_broker broker{300000,
                                      soft,
                                      1,
                                      1,
                                      network::default_max_input,
                                      network::default_max_input,
                                      keys.security,
                                      keys.cluster_public_key};
        EXPECT_EQ(broker.sync_pool().per_endpoint_limit(), each);
        EXPECT_EQ(broker.async_pool().per_endpoint_limit(), each);
    }

    zdr::test::log_capture capture;
    network::client_broker broker{300000,
                                  16,
                                  2,
                                  1,
                                  network::default_max_input,
                                  network::default_max_input,
                                  keys.security,
                                  keys.cluster_public_key};
    ASSERT_FALSE(broker.run());
    EXPECT_TRUE(broker.loop().is_running());
    EXPECT_EQ(broker.run(), boost::system::errc::operation_in_progress);

    const network::tcp_endpoint e{boost::asio::ip::make_address("127.0.0.1"), 2836};
    boost::system::error_code ec;
    auto c = broker.get_async_client(e, "async sender wrapper", ec);
    ASSERT_TRUE(c);
    EXPECT_EQ(broker.async_pool().counts(e).busy, 1u);

    broker.stop();
    EXPECT_FALSE(broker.loop().is_running());
    EXPECT_EQ(broker.async_pool().counts(e).busy, 0u);
    broker.async_pool().return_client(c);
    EXPECT_EQ(broker.async_pool().counts(e).free, 0u);

    // Restart: the loop runs again with fresh threads of the same names.
    ASSERT_FALSE(broker.run());
    EXPECT_EQ(thread_names(broker.loop(), 2), (std::set<std::string>{"clibroker mux-0", "clibroker mux-1"}));
    broker.stop();

    const auto lines = capture.messages();
    const std::vector<std::string> order{"clients broker service started", "clibroker mux service started"};
    const auto broker_started = std::find(lines.begin(), lines.end(), "clients broker service started");
    const auto loop_started = std::find(lines.begin(), lines.end(), "clibroker mux service started");
    ASSERT_NE(broker_started, lines.end());
    ASSERT_NE(loop_started, lines.end());
    EXPECT_LT(loop_started, broker_started);
}

} // namespace
