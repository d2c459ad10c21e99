// A wait clock that tests drive: time stands still until a waiter sleeps,
// then moves forward by exactly the time asked, and every sleep is recorded.
// Time-outs, back-offs and retry periods run through it in microseconds.
// Safe to share between the test thread and the threads under test.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "zdr/network/wait_clock.hpp"

namespace zdr::test {

class manual_clock final : public network::wait_clock {
public:
    time_point now() override
    {
        std::lock_guard guard{lock_};
        return now_;
    }

    // Records the sleep, moves the time, then calls on_sleep (outside the
    // lock, so that it may read the clock) with the number of sleeps so far.
    // Yields, so that a thread sleeping in a loop lets the others run.
    void sleep_for(std::chrono::milliseconds d) override
    {
        std::function<void(int)> hook;
        int count = 0;
        {
            std::lock_guard guard{lock_};
            now_ += d;
            sleeps_.push_back(d);
            count = static_cast<int>(sleeps_.size());
            hook = on_sleep;
        }
        if (hook) hook(count);
        std::this_thread::yield();
    }

    // The sleeps so far, oldest first.
    [[nodiscard]] std::vector<std::chrono::milliseconds> sleeps()
    {
        std::lock_guard guard{lock_};
        return sleeps_;
    }
    // The same in whole milliseconds.
    [[nodiscard]] std::vector<long long> sleeps_ms()
    {
        std::lock_guard guard{lock_};
        std::vector<long long> out;
        out.reserve(sleeps_.size());
        for (const auto d : sleeps_) out.push_back(d.count());
        return out;
    }
    [[nodiscard]] int sleep_count()
    {
        std::lock_guard guard{lock_};
        return static_cast<int>(sleeps_.size());
    }
    // Forgets the sleeps so far; the time stays where it is.
    void clear_sleeps()
    {
        std::lock_guard guard{lock_};
        sleeps_.clear();
    }

    // Set before the clock is shared.
    std::function<void(int)> on_sleep;

private:
    std::mutex lock_;
    time_point now_{};
    std::vector<std::chrono::milliseconds> sleeps_;
};

} // namespace zdr::test
