// A job on a thread of its own beside the caller: it runs on another
// thread under the caller's call deadline and with the caller's call names,
// its exception reaches the caller at wait(), and jobs run one after the
// other.
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/manual_clock.hpp"
#include "zdr/client/push/side_job.hpp"
#include "zdr/network/call_deadline.hpp"
#include "zdr/sys/error_context.hpp"

namespace test_side_job {

namespace {

using namespace std::chrono_literals;

TEST(side_job, runs_beside_the_caller_under_its_deadline_and_call_names)
{
    const std::thread::id caller = std::this_thread::get_id();
    zdr::test::manual_clock clock;
    for (const bool open : {true, false}) {
        SCOPED_TRACE(open ? "a deadline open" : "none open");
        std::optional<zdr::network::call_deadline> deadline;
        std::optional<zdr::api::error_context_scope> outer;
        std::optional<zdr::api::error_context_scope> inner;
        if (open) {
            deadline.emplace(clock, 1000ms);
            clock.sleep_for(250ms);
            outer.emplace("zdr_query");
            inner.emplace("import");
        }
        std::thread::id ran_on;
        std::chrono::milliseconds left{};
        std::string names;
        zdr::client::side_job job;
        EXPECT_FALSE(job.busy());
        job.start([&] {
            ran_on = std::this_thread::get_id();
            left = zdr::network::within_call_deadline(5000ms);
            names = zdr::api::error_context().joined();
        });
        EXPECT_TRUE(job.busy());
        job.wait();
        EXPECT_FALSE(job.busy());
        EXPECT_NE(ran_on, caller);
        EXPECT_EQ(left, open ? 750ms : 5000ms);
        EXPECT_EQ(names, open ? "zdr_query.import" : "");
    }
}

TEST(side_job, an_exception_reaches_the_caller_at_wait_and_jobs_follow_one_another)
{
    zdr::client::side_job job;
    std::vector<int> ran;
    job.start([&] { ran.push_back(1); });
    job.wait();
    job.start([&] {
        ran.push_back(2);
        throw std::runtime_error{"the job failed"};
    });
    EXPECT_THROW(
        {
            try {
                job.wait();
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "the job failed");
                throw;
            }
        },
        std::runtime_error);
    // The failure is thrown once; the next job starts clean.
    job.start([&] { ran.push_back(3); });
    EXPECT_NO_THROW(job.wait());
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

} // namespace

} // namespace test_side_job
