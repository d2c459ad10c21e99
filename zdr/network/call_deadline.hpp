// One deadline for a whole API call.
//
// The handle's time-out bounds a call, not each of its requests: a call that
// sends several requests in turn (a ring walk over the bootstrap addresses,
// an estimate followed by the reads, a retry) must still end within it. The
// C entry points (and the handle's connect and the query entry, for C++
// callers) open a call_deadline at the start of the call: the time-out from
// now, on the handle's clock. Every wait of the call on the calling thread
// then takes what is left of it, capped by its own time-out: the synchronous
// requests' connect, write and read, the wait for a pooled client, the
// collection of a batch's node replies and the pauses between retries.
//
// The deadline belongs to the calling thread. Steps running on event-loop
// threads do not see it; the caller's bounded wait for their outcome does. A
// call_deadline opened while one is open already (a nested entry) keeps the
// outer one.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "zdr/network/wait_clock.hpp"

namespace zdr::network {

class call_deadline {
public:
    // `timeout` of 0 or less: the call has no deadline of its own (an outer
    // one still holds).
    call_deadline(wait_clock& clock, std::chrono::milliseconds timeout) noexcept;
    ~call_deadline();
    call_deadline(const call_deadline&) = delete;
    call_deadline& operator=(const call_deadline&) = delete;

private:
    bool owner_ = false;
};

// What is left of the calling thread's call deadline (0 once it has passed),
// at most `timeout`; `timeout` as it is when no deadline is open.
[[nodiscard]] std::chrono::milliseconds within_call_deadline(std::chrono::milliseconds timeout) noexcept;

// True when a call deadline is open on this thread and has passed.
[[nodiscard]] bool call_deadline_passed() noexcept;

// The steady-clock limit of one blocking socket step: `ms` from now (none for
// ms <= 0), and no later than the call's deadline when one is open (now,
// once it has passed).
[[nodiscard]] std::optional<std::chrono::steady_clock::time_point> step_limit(std::int64_t ms) noexcept;

} // namespace zdr::network
