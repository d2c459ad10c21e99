#include "zdr/network/call_deadline.hpp"

#include <algorithm>

namespace zdr::network {

namespace {

struct open_deadline {
    wait_clock* clock = nullptr; // null: none open
    wait_clock::time_point at{};
};

thread_local open_deadline current;

// What is left on the deadline's own clock, never negative.
std::chrono::nanoseconds left() noexcept
{
    const auto rest = current.at - current.clock->now();
    return std::max(std::chrono::duration_cast<std::chrono::nanoseconds>(rest), std::chrono::nanoseconds{0});
}

} // namespace

call_deadline::call_deadline(wait_clock& clock, std::chrono::milliseconds timeout) noexcept
{
    if (current.clock != nullptr || timeout.count() <= 0) return;
    const wait_clock::time_point now = clock.now();
    // Saturate rather than overflow the clock's representation.
    const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(wait_clock::time_point::max() - now);
    current.at = room <= timeout ? wait_clock::time_point::max() : now + timeout;
    current.clock = &clock;
    owner_ = true;
}

call_deadline::~call_deadline()
{
    if (owner_) current = {};
}

std::chrono::milliseconds within_call_deadline(std::chrono::milliseconds timeout) noexcept
{
    if (current.clock == nullptr) return timeout;
    // Rounded up, so that a wait does not end a fraction of a millisecond early.
    const auto rest = std::chrono::ceil<std::chrono::milliseconds>(left());
    return std::min(timeout, rest);
}

bool call_deadline_passed() noexcept { return current.clock != nullptr && left().count() == 0; }

std::optional<std::chrono::steady_clock::time_point> step_limit(std::int64_t ms) noexcept
{
    using steady = std::chrono::steady_clock;
    std::optional<steady::time_point> limit;
    const steady::time_point now = steady::now();
    if (ms > 0) limit = now + std::chrono::milliseconds{ms};
    if (current.clock == nullptr) return limit;
    // The call's deadline lives on its own clock: carry what is left of it
    // over to the steady clock.
    const auto rest = left();
    const steady::time_point call_end =
        rest >= steady::time_point::max() - now ? steady::time_point::max() : now + rest;
    return limit ? std::min(*limit, call_end) : call_end;
}

} // namespace zdr::network
