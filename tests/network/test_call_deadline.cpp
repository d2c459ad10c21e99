// The call deadline on the calling thread: what is left of it caps every
// wait, an inner call keeps the outer deadline, other threads see none, and
// a socket step's limit never passes it.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/manual_clock.hpp"
#include "zdr/network/call_deadline.hpp"

namespace {

using namespace std::chrono_literals;
using zdr::network::call_deadline;
using zdr::network::call_deadline_passed;
using zdr::network::step_limit;
using zdr::network::within_call_deadline;

TEST(call_deadline, WhatIsLeftCapsEveryWait)
{
    zdr::test::manual_clock clock;
    EXPECT_EQ(within_call_deadline(5000ms), 5000ms) << "no deadline open";
    EXPECT_FALSE(call_deadline_passed());
    {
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
        std::chrono::milliseconds seen{-1};
        std::thread([&] { seen = within_call_deadline(5000ms); }).join();
        EXPECT_EQ(seen, 5000ms) << "another thread has no deadline";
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
    const steady::time_point before = steady::now();
    const auto own = step_limit(5000);
    ASSERT_TRUE(own.has_value());
    EXPECT_GE(*own, before + 5000ms);

    const call_deadline deadline{clock, 200ms};
    const steady::time_point start = steady::now();
    for (const std::int64_t ms : {std::int64_t{0}, std::int64_t{5000}}) {
        const auto limit = step_limit(ms);
        ASSERT_TRUE(limit.has_value()) << ms;
        EXPECT_LE(*limit, steady::now() + 200ms) << ms;
        EXPECT_GE(*limit, start + 200ms) << ms;
    }
    const auto shorter = step_limit(50);
    ASSERT_TRUE(shorter.has_value());
    EXPECT_LE(*shorter, steady::now() + 50ms);
    clock.sleep_for(300ms);
    const auto passed = step_limit(5000);
    ASSERT_TRUE(passed.has_value());
    EXPECT_LE(*passed, steady::now()) << "a passed deadline: the step may not wait";
}

} // namespace
