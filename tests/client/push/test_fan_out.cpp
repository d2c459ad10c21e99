// Jobs spread over loop threads: each runs once, a job's failure reaches the
// calling thread, and leaving early runs nothing more.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "tests/support/manual_clock.hpp"
#include "zdr/client/push/fan_out.hpp"
#include "zdr/network/call_deadline.hpp"

namespace {

using zdr::client::fan_out;
using zdr::client::shared_jobs;
using zdr::client::worker_threads;

// An I/O context run by `n` threads for the test's lifetime.
class loop_threads {
public:
    explicit loop_threads(std::size_t n) : guard_{io_.get_executor()}
    {
        for (std::size_t i = 0; i < n; ++i) threads_.emplace_back([this] { io_.run(); });
    }
    ~loop_threads() { stop(); }
    void stop()
    {
        guard_.reset();
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }
    worker_threads workers() { return {&io_, threads_.size()}; }

private:
    boost::asio::io_context io_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
    std::vector<std::thread> threads_;
};

TEST(fan_out, every_job_runs_once_with_or_without_helpers)
{
    loop_threads loop{4};
    boost::asio::io_context idle; // never run: its helpers never start
    const worker_threads cases[] = {loop.workers(), {&idle, 4}, {}};
    for (const worker_threads& workers : cases) {
        for (const std::size_t count : {0u, 1u, 2u, 1000u}) {
            std::vector<std::atomic<int>> ran(count);
            fan_out work{workers, count, [&](std::size_t i) { ran[i].fetch_add(1); }};
            work.finish_all();
            for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(ran[i].load(), 1) << "job " << i << " of " << count;
        }
    }
}

TEST(fan_out, a_failed_job_is_rethrown_by_its_own_finish)
{
    loop_threads loop{3};
    for (const worker_threads workers : {loop.workers(), worker_threads{}}) {
        std::vector<std::atomic<int>> ran(64);
        fan_out work{workers, 64, [&](std::size_t i) {
                         ran[i].fetch_add(1);
                         if (i == 7 || i == 40) throw std::runtime_error{"job " + std::to_string(i)};
                     }};
        EXPECT_NO_THROW(work.finish(3));
        try {
            work.finish_all();
            ADD_FAILURE() << "finish_all passed a failed job";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "job 7"); // the first failed job in index order
        }
        EXPECT_THROW(work.finish(40), std::runtime_error);
        EXPECT_NO_THROW(work.finish(41));
        for (std::size_t i = 42; i < ran.size(); ++i) EXPECT_NO_THROW(work.finish(i)) << i;
        for (std::size_t i = 0; i < ran.size(); ++i) EXPECT_EQ(ran[i].load(), 1) << i;
    }
}

// Left without finishing (an early return): the jobs already claimed are
// waited for, the others never run, so no job touches the caller's state
// after the scope.
TEST(fan_out, leaving_early_waits_for_running_jobs_and_starts_no_more)
{
    loop_threads loop{4};
    std::atomic<int> started{0}, running{0};
    auto owned = std::make_unique<std::vector<int>>(100000, 0);
    {
        fan_out work{loop.workers(), owned->size(), [&, v = owned.get()](std::size_t i) {
                         started.fetch_add(1);
                         running.fetch_add(1);
                         for (int k = 0; k < 200; ++k) (*v)[i] += k;
                         running.fetch_sub(1);
                     }};
        while (started.load() == 0) std::this_thread::yield();
    }
    EXPECT_EQ(running.load(), 0);
    const int after = started.load();
    owned.reset(); // a job still running would write into freed memory
    loop.stop();   // drains every helper
    EXPECT_EQ(started.load(), after);
}

// The calling thread wakes one helper and each helper wakes the next while
// jobs are left, so every helper asked for joins: the first jobs wait
// (boundedly) for three loop threads to run jobs at the same time, and the
// calling thread claims nothing before they do.
TEST(fan_out, every_helper_asked_for_joins_while_jobs_are_left)
{
    loop_threads loop{3};
    std::mutex lock;
    std::set<std::thread::id> running;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds{10};
    auto joined = [&] {
        const std::lock_guard guard{lock};
        return running.size();
    };
    fan_out work{loop.workers(), 64, [&](std::size_t) {
                     {
                         const std::lock_guard guard{lock};
                         running.insert(std::this_thread::get_id());
                     }
                     while (joined() < 3 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
                 }};
    while (joined() < 3 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    EXPECT_EQ(joined(), 3u) << "loop threads that took a job before the calling thread did";
    work.finish_all();
}

// A helper takes one job per turn on the loop: what is posted to the loop
// while it works (a push's sends) runs after the job that posted it, not
// after every job of the fan-out.
TEST(fan_out, work_posted_meanwhile_runs_between_a_helpers_jobs)
{
    loop_threads loop{1};
    const worker_threads workers = loop.workers();
    std::atomic<int> done{0};
    std::promise<int> seen;
    std::future<int> seen_at = seen.get_future();
    fan_out work{workers, 50, [&](std::size_t i) {
                     if (i == 0) boost::asio::post(*workers.io, [&] { seen.set_value(done.load()); });
                     done.fetch_add(1);
                 }};
    // The calling thread claims nothing until the posted work has run.
    ASSERT_EQ(seen_at.wait_for(std::chrono::seconds{30}), std::future_status::ready);
    EXPECT_EQ(seen_at.get(), 1);
    work.finish_all();
    EXPECT_EQ(done.load(), 50);
}

// A single job asked to be helped runs on a loop thread while the calling
// thread does work of its own; the calling thread still runs it when the
// loop never starts a helper.
TEST(fan_out, a_single_helped_job_runs_beside_the_calling_thread)
{
    loop_threads loop{1};
    const std::thread::id caller = std::this_thread::get_id();
    std::promise<std::thread::id> ran_on;
    std::future<std::thread::id> ran = ran_on.get_future();
    fan_out work{loop.workers(), 1, [&](std::size_t) { ran_on.set_value(std::this_thread::get_id()); }, true};
    // The caller claims nothing before the job has run elsewhere.
    ASSERT_EQ(ran.wait_for(std::chrono::seconds{30}), std::future_status::ready);
    EXPECT_NE(ran.get(), caller);
    work.finish_all();

    boost::asio::io_context idle;
    std::thread::id idle_ran;
    fan_out unhelped{{&idle, 4}, 1, [&](std::size_t) { idle_ran = std::this_thread::get_id(); }, true};
    unhelped.finish_all();
    EXPECT_EQ(idle_ran, caller);
}

// A job a loop thread runs sees the deadline of the call that made the
// fan-out, as the calling thread's own jobs do; a fan-out made without one
// gives its jobs none.
TEST(fan_out, a_job_on_a_loop_thread_runs_under_the_calling_threads_deadline)
{
    using namespace std::chrono_literals;
    loop_threads loop{1};
    const std::thread::id caller = std::this_thread::get_id();
    zdr::test::manual_clock clock;
    for (const bool open : {true, false}) {
        SCOPED_TRACE(open ? "a deadline open" : "none open");
        std::optional<zdr::network::call_deadline> deadline;
        if (open) {
            deadline.emplace(clock, 1000ms);
            clock.sleep_for(250ms);
        }
        std::promise<std::pair<std::thread::id, std::chrono::milliseconds>> seen_on;
        auto seen = seen_on.get_future();
        fan_out work{loop.workers(), 1,
                     [&](std::size_t) {
                         seen_on.set_value({std::this_thread::get_id(), zdr::network::within_call_deadline(5000ms)});
                     },
                     true};
        ASSERT_EQ(seen.wait_for(std::chrono::seconds{30}), std::future_status::ready);
        work.finish_all();
        const auto [thread, left] = seen.get();
        EXPECT_NE(thread, caller);
        EXPECT_EQ(left, open ? 750ms : 5000ms);
    }
}

// Closes a board of offered jobs when the job that offers them ends, by
// any way, so that a thread waiting on it never waits for nothing.
struct board_closer {
    shared_jobs& board;
    ~board_closer() { board.close(); }
};

// Whether the loop's thread claims the first job within ten seconds.
bool claimed_in_time(const fan_out& jobs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds{10};
    while (!jobs.claimed(0) && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    return jobs.claimed(0);
}

// A job on the loop offers the jobs of its own fan-out to the thread waiting
// for it: that thread runs a share of them (here the loop's one thread is
// held by the outer job, so every inner job but the ones it claims itself
// must be the waiting thread's), each job runs once (those after a failed
// one at most once), an inner job's failure still reaches the fan-out's own
// finish, and the board closes however the outer job ends, so the waiting
// thread never waits for nothing.
TEST(fan_out, a_waiting_thread_takes_a_share_of_the_jobs_offered_to_it)
{
    loop_threads loop{1};
    const std::thread::id caller = std::this_thread::get_id();
    for (const bool inner_failure : {false, true}) {
        SCOPED_TRACE(inner_failure ? "an inner job fails" : "every inner job passes");
        constexpr std::size_t count = 200;
        std::vector<std::atomic<int>> ran(count);
        std::atomic<int> on_caller{0};
        std::string outcome;
        shared_jobs board;
        fan_out outer{loop.workers(), 1,
                      [&](std::size_t) {
                          const board_closer close_board{board};
                          const worker_threads offered{nullptr, 0, &board};
                          fan_out inner{
                              offered, count, [&](std::size_t i) {
                                  ran[i].fetch_add(1);
                                  if (std::this_thread::get_id() == caller) on_caller.fetch_add(1);
                                  // The first job waits (boundedly) for the waiting thread's share.
                                  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds{10};
                                  while (i == 0 && on_caller.load() == 0 && std::chrono::steady_clock::now() < until)
                                      std::this_thread::yield();
                                  if (inner_failure && i == 150) throw std::runtime_error{"job 150"};
                              }};
                          try {
                              inner.finish_all();
                              outcome = "passed";
                          } catch (const std::runtime_error& e) {
                              outcome = e.what();
                          }
                      },
                      true};
        // The outer job is claimed by the loop's thread before this one helps.
        ASSERT_TRUE(claimed_in_time(outer));
        while (board.help()) {}
        outer.finish_all();
        EXPECT_GT(on_caller.load(), 0);
        // After a failure the jobs nobody claimed yet are cancelled as the
        // fan-out goes: those past the failed one run once at most.
        for (std::size_t i = 0; i < count; ++i)
            if (inner_failure && i > 150)
                EXPECT_LE(ran[i].load(), 1) << i;
            else
                EXPECT_EQ(ran[i].load(), 1) << i;
        EXPECT_EQ(outcome, inner_failure ? "job 150" : "passed");
        EXPECT_FALSE(board.help()); // closed: no wait
    }

    // An outer job that fails before offering anything still closes the board.
    shared_jobs board;
    fan_out outer{loop.workers(), 1,
                  [&](std::size_t) {
                      const board_closer close_board{board};
                      throw std::runtime_error{"outer"};
                  },
                  true};
    ASSERT_TRUE(claimed_in_time(outer));
    while (board.help()) {}
    EXPECT_THROW(outer.finish_all(), std::runtime_error);
}

} // namespace
