/*
 * Splits one call's jobs between the calling thread and a small pool of lasting helpers. A call
 * queues a group, wakes helpers and claims indexes itself; an atomic counter hands out each index
 * once, and a second one tells the caller when the last job has ended. Only then are failures read
 * and the first rethrown.
 */
#include "tests/support/node/side_by_side.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "zdr/sys/system_info.hpp"

namespace zdr::test::node {

namespace {

// One call's jobs; helpers claim indexes from `next` until none is left.
struct side_by_side_group {
    // Borrowed from the caller of run. A helper may still hold the group after run returns, but it
    // follows this pointer only for a claimed index, and run waits for those.
    const std::function<void(std::size_t)>* job = nullptr;
    std::size_t count = 0;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> left{0};
    std::vector<std::exception_ptr> failures; // by job index
    std::mutex lock;
    std::condition_variable finished;

    // Claims and runs jobs until none is left to claim.
    void work()
    {
        for (;;) {
            const std::size_t i = next.fetch_add(1);
            if (i >= count) return;
            try {
                (*job)(i);
            } catch (...) {
                // Each index has one claimant, so slots are written without a lock; the caller
                // reads them after `left` reaches zero.
                failures[i] = std::current_exception();
            }
            if (left.fetch_sub(1) == 1) {
                // Taking the lock keeps the notice from falling between the waiter's check of
                // `left` and its sleep, which would leave it waiting forever.
                const std::lock_guard guard{lock};
                finished.notify_all();
            }
        }
    }
};

class side_by_side_pool {
public:
    side_by_side_pool()
    {
        const std::uint64_t usable =
            std::min<std::uint64_t>(zdr::sys::processor_quota(), std::max(1u, std::thread::hardware_concurrency()));
        // One processor is left to the caller, within one to three helpers: 1 or 2 usable give 1,
        // 3 give 2, 8 give 3.
        helpers_ = static_cast<std::size_t>(std::clamp<std::uint64_t>(usable > 1 ? usable - 1 : 1, 1, 3));
        for (std::size_t i = 0; i < helpers_; ++i) threads_.emplace_back([this] { serve(); });
    }
    side_by_side_pool(const side_by_side_pool&) = delete;
    side_by_side_pool& operator=(const side_by_side_pool&) = delete;

    [[nodiscard]] std::size_t helpers() const noexcept { return helpers_; }

    void run(std::size_t count, const std::function<void(std::size_t)>& job)
    {
        auto group = std::make_shared<side_by_side_group>();
        group->job = &job;
        group->count = count;
        group->left = count;
        group->failures.resize(count);
        {
            const std::lock_guard guard{lock_};
            groups_.push_back(group);
        }
        // The caller takes a share itself, so two jobs wake one helper.
        const std::size_t wanted = std::min(count - 1, helpers_);
        for (std::size_t i = 0; i < wanted; ++i) wake_.notify_one();
        group->work();
        {
            std::unique_lock guard{group->lock};
            group->finished.wait(guard, [&] { return group->left.load() == 0; });
        }
        forget(group);
        for (const std::exception_ptr& failure : group->failures)
            if (failure) std::rethrow_exception(failure);
    }

private:
    void forget(const std::shared_ptr<side_by_side_group>& group)
    {
        const std::lock_guard guard{lock_};
        const auto at = std::find(groups_.begin(), groups_.end(), group);
        // A helper may have dropped the drained group already.
        if (at != groups_.end()) groups_.erase(at);
    }

    [[noreturn]] void serve()
    {
        for (;;) {
            std::shared_ptr<side_by_side_group> group;
            {
                std::unique_lock guard{lock_};
                wake_.wait(guard, [&] { return !groups_.empty(); });
                group = groups_.front();
                // A group with nothing left to claim goes from the queue, so
                // the helpers move on to the next one.
                if (group->next.load() >= group->count) {
                    // Checked and popped under the same lock, so the front is still this group.
                    groups_.pop_front();
                    continue;
                }
            }
            group->work();
        }
    }

    std::size_t helpers_ = 1;
    std::vector<std::thread> threads_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<side_by_side_group>> groups_;
};

// Never destroyed: a node's connection may still hand it work while the
// process exits, and its helpers end with the process.
side_by_side_pool& pool()
{
    static side_by_side_pool* const shared = new side_by_side_pool;
    return *shared;
}

} // namespace

std::size_t side_by_side_helpers() noexcept { return pool().helpers(); }

void run_side_by_side(std::size_t count, const std::function<void(std::size_t)>& job)
{
    if (count == 0) return;
    // A single job runs without the pool, and its exception passes straight through.
    if (count == 1) return job(0);
    pool().run(count, job);
}

} // namespace zdr::test::node
