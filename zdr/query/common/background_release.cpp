/*
 * Runs one process-wide worker thread that takes boxed objects from a bounded queue and destroys
 * them in order. Callers, the worker and waiters share one mutex, one condition variable and two
 * running counters. An object the queue cannot take is destroyed by the caller.
 */
#include "zdr/query/common/background_release.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace zdr::query {

namespace background_release_detail {

namespace {

class releaser {
public:
    ~releaser()
    {
        {
            const std::lock_guard guard{lock_};
            stopping_ = true;
        }
        // The worker leaves its loop only once the queue is empty, so the join also waits for
        // objects still queued.
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    void enqueue(std::unique_ptr<held_object> object) noexcept
    {
        std::unique_lock guard{lock_};
        // The queue is tested first, so a full queue never starts a thread.
        if (queue_.size() >= background_release_queue || !start()) {
            // The lock is dropped before the slow destruction, so other callers and the worker are
            // not held up by it.
            guard.unlock();
            object.reset();
            return;
        }
        try {
            queue_.push_back(std::move(object));
        } catch (...) {
            guard.unlock();
            object.reset(); // no room in the queue: freed here after all
            return;
        }
        ++given_;
        guard.unlock();
        changed_.notify_all();
    }

    background_release_counts counts() noexcept
    {
        const std::lock_guard guard{lock_};
        return {given_, destroyed_};
    }

    void wait() noexcept
    {
        std::unique_lock guard{lock_};
        // The target is fixed at entry, so objects given later do not prolong the wait: with 5
        // given and 3 destroyed, it returns after two more.
        const std::size_t target = given_;
        changed_.wait(guard, [&] { return destroyed_ >= target; });
    }

private:
    // Under the lock.
    bool start() noexcept
    {
        if (thread_.joinable()) return true;
        if (stopping_) return false;
        try {
            thread_ = std::thread{[this] { run(); }};
        } catch (...) {
            return false;
        }
        return true;
    }

    void run()
    {
        std::unique_lock guard{lock_};
        for (;;) {
            changed_.wait(guard, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return; // stopping, nothing left
            std::unique_ptr<held_object> next = std::move(queue_.front());
            queue_.pop_front();
            guard.unlock();
            next.reset();
            guard.lock();
            // Counted only after the destructor has run, which is what lets wait() treat the count
            // as finished work.
            ++destroyed_;
            changed_.notify_all();
        }
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<held_object>> queue_;
    std::size_t given_ = 0;
    std::size_t destroyed_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

releaser& the_releaser() noexcept
{
    static releaser r;
    return r;
}

} // namespace

void enqueue(std::unique_ptr<held_object> object) noexcept { the_releaser().enqueue(std::move(object)); }

} // namespace background_release_detail

background_release_counts background_releases() noexcept { return background_release_detail::the_releaser().counts(); }

void wait_for_background_releases() noexcept { background_release_detail::the_releaser().wait(); }

} // namespace zdr::query
