// The call deadline on the calling thread: what is left of it caps every
// wait, an inner call keeps the outer deadline, other threads see none
// unless they adopt the call's point, a socket step's limit never passes
// it, and the loop check reads the clock once per stride.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/manual_clock.hpp"
#include "zdr/network/call_deadline.hpp"
#include "zdr/sys/result_code.hpp"
#include "zdr/util/error_categories.hpp"

namespace {

using namespace std::chrono_literals;
using zdr::network::call_deadline;
using zdr::network::call_deadline_passed;
using zdr::network::step_limit;
using zdr::network::within_call_deadline;

TEST(call_deadline, WhatIsLeftCapsEveryWait)
{
    // Time on this clock moves just when the test calls sleep_for(), so the remainders below are
    // exact.
    zdr::test::manual_clock clock;
    EXPECT_EQ(within_call_deadline(5000ms), 5000ms) << "no deadline open";
    EXPECT_FALSE(call_deadline_passed());
    {
        // The result is the smaller of the wait asked for and the time left: 5000 becomes 1000,
        // while 300 stays 300.
        const call_deadline outer{clock, 1000ms};
        EXPECT_EQ(within_call_deadline(5000ms), 1000ms);
        EXPECT_EQ(within_call_deadline(300ms), 300ms);
        clock.sleep_for(400ms);
        EXPECT_EQ(within_call_deadline(5000ms), 600ms);
        {
            // A nested entry keeps the outer, earlier deadline; so does a
            // later one.
            const call_deadline inner{clock, 100000ms};
            EXPECT_EQ(within_call_deadline(5000ms), 600ms);
        }
        EXPECT_EQ(within_call_deadline(5000ms), 600ms) << "the inner scope did not close the outer deadline";
        // Written by the other thread and read after join(), so it needs no lock.
        std::chrono::milliseconds seen{-1};
        std::thread([&] { seen = within_call_deadline(5000ms); }).join();
        EXPECT_EQ(seen, 5000ms) << "another thread has no deadline";
        // 400 + 600 reaches the 1000 ms exactly, and that already counts as passed.
        clock.sleep_for(600ms);
        EXPECT_EQ(within_call_deadline(5000ms), 0ms);
        EXPECT_TRUE(call_deadline_passed());
        clock.sleep_for(600ms);
        EXPECT_EQ(within_call_deadline(5000ms), 0ms) << "never below zero";
    }
    EXPECT_EQ(within_call_deadline(5000ms), 5000ms) << "closed with its call";
    EXPECT_FALSE(call_deadline_passed());
    {
        const call_deadline none{clock, 0ms};
        EXPECT_EQ(within_call_deadline(5000ms), 5000ms) << "a time-out of 0 opens none";
    }
}

TEST(call_deadline, SocketStepsStopAtTheDeadline)
{
    using steady = std::chrono::steady_clock;
    zdr::test::manual_clock clock;
    EXPECT_FALSE(step_limit(0).has_value()) << "no time-out, no deadline: no limit";
    // Read before the call, so the lower bound holds however slowly the test runs.
    const steady::time_point before = steady::now();
    const auto own = step_limit(5000);
    ASSERT_TRUE(own.has_value());
    EXPECT_GE(*own, before + 5000ms);

    const call_deadline deadline{clock, 200ms};
    const steady::time_point start = steady::now();
    // A step without a time-out of its own is limited as well once a deadline is open. The result
    // is a steady_clock point even though the deadline runs on the manual clock: what is left
    // there is added to real time.
    for (const std::int64_t ms : {std::int64_t{0}, std::int64_t{5000}}) {
        const auto limit = step_limit(ms);
        ASSERT_TRUE(limit.has_value()) << ms;
        // The limit was computed between start and this later reading, so both bounds hold without
        // any tolerance.
        EXPECT_LE(*limit, steady::now() + 200ms) << ms;
        EXPECT_GE(*limit, start + 200ms) << ms;
    }
    const auto shorter = step_limit(50);
    ASSERT_TRUE(shorter.has_value());
    EXPECT_LE(*shorter, steady::now() + 50ms);
    // 300 ms exceed the deadline's 200, so the limit is no later than now.
    clock.sleep_for(300ms);
    const auto passed = step_limit(5000);
    ASSERT_TRUE(passed.has_value());
    EXPECT_LE(*passed, steady::now()) << "a passed deadline: the step may not wait";
}

TEST(call_deadline, WorkHandedToAnotherThreadTakesTheCallsPoint)
{
    using zdr::network::adopted_call_deadline;
    using zdr::network::current_call_deadline;
    zdr::test::manual_clock clock;
    EXPECT_FALSE(current_call_deadline().open());
    // Declared outside the scope because it is used again after the deadline has closed.
    zdr::network::call_deadline_point point;
    {
        const call_deadline deadline{clock, 1000ms};
        point = current_call_deadline();
        ASSERT_TRUE(point.open());
        // With time already used up, the adopted deadline has to show 600 ms. A fresh time-out
        // started at the hand-over would show 1000.
        clock.sleep_for(400ms);
        struct seen {
            std::chrono::milliseconds left{-1};
            // Starts as true, so the false expected below has to come from the thread.
            bool passed = true;
        };
        const auto on_thread = [](const zdr::network::call_deadline_point& p) {
            seen out;
            std::thread([&] {
                // Holds for this thread until the scope ends. Joining at once keeps the captured
                // references valid.
                const adopted_call_deadline adopted{p};
                out.left = within_call_deadline(5000ms);
                out.passed = call_deadline_passed();
            }).join();
            return out;
        };
        const seen adopted = on_thread(point);
        EXPECT_EQ(adopted.left, 600ms) << "the point, not a time-out from the hand-over";
        EXPECT_FALSE(adopted.passed);
        EXPECT_EQ(on_thread({}).left, 5000ms) << "no point: no deadline";
        {
            // The calling thread running its own job keeps its deadline.
            zdr::test::manual_clock other;
            // This point is due immediately. If it replaced the open deadline, the wait below
            // would be 0 instead of 600 ms.
            const adopted_call_deadline again{{&other, other.now()}};
            EXPECT_EQ(within_call_deadline(5000ms), 600ms);
        }
        EXPECT_EQ(within_call_deadline(5000ms), 600ms);
        clock.sleep_for(600ms);
        EXPECT_TRUE(on_thread(point).passed);
    }
    std::chrono::milliseconds after{-1};
    std::thread([&] {
        {
            // Adopted and dropped again before the wait is asked for, so this thread is back to
            // having no deadline.
            const adopted_call_deadline adopted{point};
        }
        after = within_call_deadline(5000ms);
    }).join();
    EXPECT_EQ(after, 5000ms) << "closed with the adopting scope";
}

// A clock that counts its readings.
class counting_clock final : public zdr::network::wait_clock {
public:
    time_point now() override
    {
        ++reads;
        return inner.now();
    }
    void sleep_for(std::chrono::milliseconds d) override { inner.sleep_for(d); }

    // Public so that a test can move time forward directly.
    zdr::test::manual_clock inner;
    std::atomic<int> reads{0};
};

TEST(call_deadline, TheLoopCheckReadsTheClockOncePerStride)
{
    using zdr::network::deadline_check;
    counting_clock clock;
    {
        // With no deadline open the check never passes, and step() does not throw however many
        // rows it is given.
        deadline_check none{4};
        for (int i = 0; i < 20; ++i) EXPECT_FALSE(none.passed());
        EXPECT_NO_THROW(none.step(100));
    }
    const call_deadline deadline{clock, 1000ms};
    // The baseline is taken after opening, so readings made by the deadline itself are not
    // counted.
    const int opened = clock.reads.load();
    deadline_check check{4};
    // One row and then two make three, below the stride of four. The next row completes the stride
    // and causes the first reading.
    EXPECT_FALSE(check.passed());
    EXPECT_FALSE(check.passed(2));
    EXPECT_EQ(clock.reads.load(), opened) << "three rows of a stride of four";
    EXPECT_FALSE(check.passed());
    EXPECT_EQ(clock.reads.load(), opened + 1);
    // Nine rows cover more than two strides but cost a single reading.
    EXPECT_FALSE(check.passed(9)) << "a block of rows counts as a whole";
    EXPECT_EQ(clock.reads.load(), opened + 2);
    clock.inner.sleep_for(1000ms);
    // The count restarts after a reading. If the remainder of the nine rows, 9 - 8 = 1, were
    // carried over, these three would complete a stride and the clock would be read here.
    EXPECT_FALSE(check.passed(3)) << "passed, but not read yet";
    EXPECT_TRUE(check.passed());
    const int reads = clock.reads.load();
    // Once passed, the result is remembered and the clock is left alone.
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(check.passed()) << "it stays passed";
    EXPECT_EQ(clock.reads.load(), reads) << "no reading once passed";
    try {
        check.step();
        // Reached just when step() returns normally.
        ADD_FAILURE() << "no time-out thrown";
    } catch (const zdr::api_exception& e) {
        EXPECT_EQ(e.code(), zdr_e_timeout);
        EXPECT_EQ(std::string{e.what()}, "The operation timed out.");
    }
    // Made after the deadline passed: its first stride is still counted.
    deadline_check late{2};
    // A stride of two: the first row is counted without a reading, the second reads the clock and
    // finds the deadline passed.
    EXPECT_FALSE(late.passed());
    EXPECT_TRUE(late.passed());
    // This check has no stride, so it throws at the first call.
    EXPECT_THROW(zdr::network::check_call_deadline(), zdr::api_exception);
    // The error code form maps to the same API result as the exception.
    EXPECT_EQ(zdr::to_api_error(zdr::network::call_timeout_error(), zdr_e_origin_system_local), zdr_e_timeout);
}

} // namespace
