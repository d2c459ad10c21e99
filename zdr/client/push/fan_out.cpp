#include "zdr/client/push/fan_out.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "zdr/client/handle.hpp"
#include "zdr/network/call_deadline.hpp"
#include "zdr/sys/system_info.hpp"

namespace zdr::client {

// Helpers beyond the processors the process may run on only take turns on
// them with the calling thread and with the loop's own work (the sends):
// one processor stays the calling thread's.
worker_threads worker_threads::of(handle& h) noexcept
{
    const std::uint64_t quota = sys::processor_quota();
    const std::size_t loop = h.broker().loop().thread_count();
    const std::size_t helpers = quota > loop ? loop : static_cast<std::size_t>(std::max<std::uint64_t>(quota, 2) - 1);
    return {&h.io_context(), helpers};
}

worker_threads worker_threads::beside_sends() const noexcept
{
    return {io, helpers > 1 ? helpers - 1 : helpers, nullptr};
}

struct fan_out::state : std::enable_shared_from_this<fan_out::state> {
    state(std::size_t n, job w) : work{std::move(w)}, count{n}, done{new std::atomic<std::uint8_t>[n]}, errors(n)
    {
        for (std::size_t i = 0; i < n; ++i) done[i].store(0, std::memory_order_relaxed);
    }

    // Claims the next job and runs it; false when none is left.
    bool run_one() noexcept
    {
        const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
        if (i >= count) return false;
        try {
            const network::adopted_call_deadline call{deadline};
            work(i);
        } catch (...) {
            errors[i] = std::current_exception();
        }
        done[i].store(1, std::memory_order_release);
        done[i].notify_all();
        finished.fetch_add(1, std::memory_order_release);
        finished.notify_all();
        return true;
    }

    // Cancels the jobs nobody claimed and waits for the claimed ones.
    void stop() noexcept;
    // Queues one more helper while some are left to wake and more than one
    // job is unclaimed (the helper that calls this is about to claim one).
    void wake_next_helper() noexcept;

    job work;
    const std::size_t count;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> finished{0};
    std::unique_ptr<std::atomic<std::uint8_t>[]> done;
    std::vector<std::exception_ptr> errors;
    boost::asio::io_context* io = nullptr;
    std::atomic<std::size_t> helpers_to_wake{0};
    // The deadline of the call whose jobs these are: a job that a loop
    // thread runs ends with the call as the calling thread's would.
    const network::call_deadline_point deadline = network::current_call_deadline();
};

fan_out::fan_out(worker_threads workers, std::size_t count, job work, bool help_single_job)
    : state_{std::make_shared<state>(count, std::move(work))}
{
    if (workers.board != nullptr && count > 1) {
        workers.board->offer(state_);
        board_ = workers.board;
    }
    if (workers.io == nullptr || workers.helpers == 0 || count == 0 || (count < 2 && !help_single_job)) return;
    // A helper runs one job and then queues itself again, behind whatever
    // the loop was asked to do meanwhile: the sends of the waves already
    // prepared go out while the rest is still being prepared, instead of
    // waiting for helpers that would hold every loop thread to the end.
    //
    // Only the first helper is queued here; each helper wakes the next one
    // as it starts, while more than one job is left unclaimed. Waking a
    // sleeping loop thread is a system call that may also hand the woken
    // thread this thread's processor: the calling thread, whose own share of
    // the jobs and whose sends the call waits for, pays for one wake-up, and
    // no thread is woken for jobs the threads already awake have claimed.
    const std::size_t helpers = std::min(workers.helpers, std::max<std::size_t>(count - 1, 1));
    state_->io = workers.io;
    state_->helpers_to_wake.store(helpers - 1, std::memory_order_relaxed);
    try {
        boost::asio::post(*workers.io, helper{state_, true});
    } catch (...) {
        // No destructor runs for a constructor that throws: the helpers
        // already queued must not start a job on what the caller's unwinding
        // frees.
        if (board_ != nullptr) board_->take_back(state_.get());
        state_->stop();
        throw;
    }
}

void fan_out::helper::operator()() const
{
    if (first) s->wake_next_helper();
    if (s->run_one()) {
        try {
            boost::asio::post(*s->io, helper{s, false});
        } catch (...) {
            // Not queued again: the calling thread runs what is left.
        }
    }
}

void fan_out::state::wake_next_helper() noexcept
{
    std::size_t left = helpers_to_wake.load(std::memory_order_relaxed);
    while (left > 0 && next.load(std::memory_order_relaxed) + 1 < count)
        if (helpers_to_wake.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
            try {
                boost::asio::post(*io, helper{shared_from_this(), true});
            } catch (...) {
                // The helpers already awake and the calling thread do the rest.
            }
            return;
        }
}

void fan_out::state::stop() noexcept
{
    // No job starts after this; the ones claimed before are waited for.
    const std::size_t claimed = std::min(next.exchange(count, std::memory_order_relaxed), count);
    for (std::size_t f = finished.load(std::memory_order_acquire); f < claimed;
         f = finished.load(std::memory_order_acquire))
        finished.wait(f, std::memory_order_acquire);
}

fan_out::~fan_out()
{
    if (board_ != nullptr) board_->take_back(state_.get());
    state_->stop();
    // No job runs any more. The jobs' exceptions are let go here, on the
    // calling thread that rethrew them, and not by whichever loop thread
    // drops the state last: the reference an exception_ptr holds is counted
    // inside the C++ runtime, where ThreadSanitizer cannot see it order the
    // caller's reads of a rethrown exception before another thread frees it.
    state_->errors.clear();
}

bool fan_out::claimed(std::size_t index) const noexcept { return state_->next.load(std::memory_order_relaxed) > index; }

void shared_jobs::offer(const std::shared_ptr<fan_out::state>& s)
{
    const std::lock_guard lock{mutex_};
    offered_ = s;
    changed_.notify_all();
}

void shared_jobs::take_back(const fan_out::state* s) noexcept
{
    const std::lock_guard lock{mutex_};
    if (offered_.get() == s) offered_.reset();
}

void shared_jobs::close()
{
    const std::lock_guard lock{mutex_};
    closed_ = true;
    offered_.reset();
    changed_.notify_all();
}

bool shared_jobs::help()
{
    std::unique_lock lock{mutex_};
    changed_.wait(lock, [this] { return closed_ || offered_ != nullptr; });
    if (closed_) return false;
    const std::shared_ptr<fan_out::state> s = offered_;
    lock.unlock();
    // A job claimed here is one its fan-out waits for before it goes: the
    // state stays alive through the shared pointer, what the job refers to
    // through that wait.
    while (s->run_one()) {}
    lock.lock();
    if (offered_ == s) offered_.reset(); // every job is claimed
    return true;
}

void fan_out::finish(std::size_t index)
{
    state& s = *state_;
    while (s.done[index].load(std::memory_order_acquire) == 0)
        if (!s.run_one()) {
            // Every job is claimed: another thread runs this one.
            while (s.done[index].load(std::memory_order_acquire) == 0) s.done[index].wait(0, std::memory_order_acquire);
            break;
        }
    if (s.errors[index]) std::rethrow_exception(s.errors[index]);
}

void fan_out::finish_all()
{
    for (std::size_t i = 0; i < state_->count; ++i) finish(i);
}

row_ranges::row_ranges(std::size_t row_count, std::size_t grain, std::size_t max_jobs) noexcept
    : rows{row_count},
      jobs{std::clamp<std::size_t>(row_count / std::max<std::size_t>(grain, 1), 1, std::max<std::size_t>(max_jobs, 1))}
{}

} // namespace zdr::client
