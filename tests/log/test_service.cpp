/*
 * Drives the service base class through a probe whose start and stop steps succeed, report an
 * error or throw. run() leads to on_start() and stop() to on_stop(); the tests compare the
 * returned code, the running state, the step counts and the exact log lines. expect_lines() clears
 * the capture after each comparison, so the next one covers just the calls made since.
 */
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/log/log_capture.hpp"
#include "zdr/log/service.hpp"

namespace zl = zdr::log;
using zdr::test::captured_line;
using zdr::test::log_capture;
using zl::level;

namespace {

// A component whose start step does what the test asks.
class probe_service final : public zdr::util::service {
public:
    enum class start_mode { succeed, fail, throw_std, throw_bad_alloc };

    explicit probe_service(std::string name = "probe") : service(std::move(name)) {}
    // Stopping has to happen here: once the base destructor runs, a virtual call no longer reaches
    // this class's on_stop().
    ~probe_service() override { stop(); }

    start_mode mode = start_mode::succeed;
    bool stop_throws = false;
    int starts = 0;
    int stops = 0;
    // Not owned. It has to outlive this probe, whose destructor may still stop it.
    zdr::util::service* inner = nullptr; // a service run and stopped by the steps

protected:
    void on_start(boost::system::error_code& ec) override
    {
        ++starts;
        if (inner != nullptr) {
            inner->run(ec);
            // A failed inner service ends the step with its error, and this probe's own mode is
            // not consulted.
            if (ec) return;
        }
        switch (mode) {
        case start_mode::succeed: break;
        case start_mode::fail:
            ec = boost::system::errc::make_error_code(boost::system::errc::connection_refused);
            break;
        case start_mode::throw_std: throw std::runtime_error("start blew up");
        case start_mode::throw_bad_alloc: throw std::bad_alloc();
        }
    }
    void on_stop() override
    {
        // Counted before anything can throw, so a stop step that fails is included.
        ++stops;
        if (inner != nullptr) inner->stop();
        if (stop_throws) throw std::runtime_error("stop blew up");
    }
};

using expected_lines = std::vector<std::pair<level, std::string>>;

void expect_lines(log_capture& cap, const expected_lines& expected)
{
    const auto lines = cap.lines();
    // The lambda runs just when the sizes differ and lists the captured messages. A failed ASSERT
    // leaves this helper but not the calling test, and the capture is then not cleared.
    ASSERT_EQ(lines.size(), expected.size()) << [&] {
        std::string all;
        for (const auto& l : lines) all += l.message + "\n";
        return all;
    }();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].lvl, expected[i].first) << i;
        EXPECT_EQ(lines[i].message, expected[i].second) << i;
    }
    cap.clear();
}

// Taken from the library because the wording of system errors differs between platforms.
const std::string refused = boost::system::errc::make_error_code(boost::system::errc::connection_refused).message();

TEST(Service, RunStopAndRepeatedRequests)
{
    log_capture cap;
    probe_service s;
    EXPECT_FALSE(s.run());
    EXPECT_TRUE(s.is_running());
    expect_lines(cap, {{level::detailed, "requested probe service run"},
                       {level::debug, "starting up probe service"},
                       {level::info, "probe service started"}});

    // A running service refuses a second run: the request is logged, but on_start() is not called
    // again.
    EXPECT_EQ(s.run(), boost::system::errc::operation_in_progress);
    expect_lines(cap, {{level::detailed, "requested probe service run"}});
    EXPECT_EQ(s.starts, 1);

    s.stop();
    EXPECT_FALSE(s.is_running());
    expect_lines(cap, {{level::detailed, "requested probe service stop"},
                       {level::debug, "stopping probe service"},
                       {level::info, "probe service stopped"}});
    // Stopping twice is harmless: the request is logged, and the stop step stays at one call.
    s.stop();
    expect_lines(
        cap, {{level::detailed, "requested probe service stop"}, {level::detailed, "probe service already stopped"}});
    EXPECT_EQ(s.stops, 1);
}

TEST(Service, FailedStartStopsTheComponentOnce)
{
    log_capture cap;
    probe_service s;
    s.mode = probe_service::start_mode::fail;
    EXPECT_EQ(s.run(), boost::system::errc::connection_refused);
    // The base class calls the stop step after a failed start, so a component can release what it
    // had already set up. The explicit stop() below must not repeat it.
    EXPECT_EQ(s.stops, 1);
    EXPECT_FALSE(s.is_running());
    expect_lines(cap, {{level::detailed, "requested probe service run"},
                       {level::debug, "starting up probe service"},
                       {level::panic, "could not start probe service: " + refused}});
    s.stop();
    EXPECT_EQ(s.stops, 1);
    expect_lines(
        cap, {{level::detailed, "requested probe service stop"}, {level::detailed, "probe service already stopped"}});
}

TEST(Service, ExceptionsOfTheStepsAreContained)
{
    log_capture cap;
    probe_service s;
    s.mode = probe_service::start_mode::throw_std;
    // An exception from the step does not leave run(); it becomes an error code, with its text in
    // the log.
    EXPECT_EQ(s.run(), boost::system::errc::interrupted);
    expect_lines(cap, {{level::detailed, "requested probe service run"},
                       {level::debug, "starting up probe service"},
                       {level::panic, "cannot start probe service, caught exception: start blew up"}});

    s.mode = probe_service::start_mode::throw_bad_alloc;
    // std::bad_alloc also derives from std::exception, yet it gets a code and a message of its
    // own. The failed run before it did not prevent this new attempt.
    EXPECT_EQ(s.run(), boost::system::errc::not_enough_memory);
    expect_lines(cap, {{level::detailed, "requested probe service run"},
                       {level::debug, "starting up probe service"},
                       {level::panic, "cannot start probe service: not enough memory"}});
    EXPECT_FALSE(s.is_running());

    s.mode = probe_service::start_mode::succeed;
    ASSERT_FALSE(s.run());
    cap.clear();
    s.stop_throws = true;
    s.stop();
    EXPECT_TRUE(s.is_running()); // the stop step threw: still running
    expect_lines(cap, {{level::detailed, "requested probe service stop"},
                       {level::debug, "stopping probe service"},
                       {level::error, "cannot properly stop probe service, caught exception: stop blew up"}});
    // The service still counts as running, so the destructor's stop() calls the step again, this
    // time without a throw.
    s.stop_throws = false;
}

TEST(Service, NestedServiceFailurePropagates)
{
    log_capture cap;
    // Declared before stream and so destroyed after it, which keeps stream.inner valid in stream's
    // destructor.
    probe_service writer("zdr writing");
    writer.mode = probe_service::start_mode::fail;
    probe_service stream("websocket streamer");
    stream.inner = &writer;
    EXPECT_EQ(stream.run(), boost::system::errc::connection_refused);
    // The inner failure is logged first, then the outer one that it caused. The last two lines
    // come from the outer stop step, which asks the inner service to stop although its own failed
    // start already ended it.
    expect_lines(cap, {{level::detailed, "requested websocket streamer service run"},
                       {level::debug, "starting up websocket streamer service"},
                       {level::detailed, "requested zdr writing service run"},
                       {level::debug, "starting up zdr writing service"},
                       {level::panic, "could not start zdr writing service: " + refused},
                       {level::panic, "could not start websocket streamer service: " + refused},
                       {level::detailed, "requested zdr writing service stop"},
                       {level::detailed, "zdr writing service already stopped"}});
}

} // namespace
