// The clock of waits that poll: the time now and a sleep. Tests give their
// own, so that a wait for a deadline minutes away takes no time.
#pragma once

#include <chrono>

namespace zdr::network {

class wait_clock {
public:
    using time_point = std::chrono::steady_clock::time_point;

    virtual ~wait_clock() = default;
    [[nodiscard]] virtual time_point now() = 0;
    virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

// The steady clock and a real sleep of the calling thread.
[[nodiscard]] wait_clock& steady_wait_clock() noexcept;

} // namespace zdr::network
