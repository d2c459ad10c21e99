// Asynchronous client pushes still in flight on a handle.
//
// A push with the asynchronous client push flag returns before its batches
// are sent; their dispatch tasks and per-node requests refer to the handle.
// Each batch counts itself in the handle's tracker from the hand-over until
// its last request has completed and released everything it held. The
// tracker is a handle extension: zdr_close waits for the count to reach 0
// before destroying the handle, and so does the tracker's own destructor
// (extensions go before the handle's event loop stops, so the requests can
// still complete). Every wait is bounded by the requests' own time-outs.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace zdr::client {

class handle;

class async_push_tracker {
public:
    async_push_tracker() = default;
    ~async_push_tracker() { wait_idle(); }
    async_push_tracker(const async_push_tracker&) = delete;
    async_push_tracker& operator=(const async_push_tracker&) = delete;

    void begin()
    {
        std::lock_guard guard{lock_};
        ++pending_;
    }
    void end()
    {
        std::lock_guard guard{lock_};
        if (--pending_ == 0) idle_.notify_all();
    }
    void wait_idle()
    {
        std::unique_lock guard{lock_};
        idle_.wait(guard, [this] { return pending_ == 0; });
    }
    [[nodiscard]] std::size_t pending() const
    {
        std::lock_guard guard{lock_};
        return pending_;
    }

private:
    mutable std::mutex lock_;
    std::condition_variable idle_;
    std::size_t pending_ = 0;
};

// Waits until no asynchronous push of the handle is in flight; returns at
// once when the handle never made one.
void wait_for_async_pushes(handle& h);

} // namespace zdr::client
