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
// The deadline belongs to the calling thread. Work the call hands to another
// thread (a node's reply decoded on an event-loop thread, a job of a
// fan-out) carries the deadline's point along: taken on the calling thread
// when the work is handed over (current_call_deadline), opened where the
// work runs for as long as it runs (adopted_call_deadline). A call_deadline
// opened while one is open already (a nested entry) keeps the outer one.
//
// The long loops of the call's own work (decoding replies, merging groups,
// grouping, joining, sorting) end once the deadline has passed: each counts
// its rows on a deadline_check, which reads the clock once every few
// thousand rows, so that the check costs a decrement per row and the work
// still ends within a fraction of a second of the deadline.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include <boost/system/error_code.hpp>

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

// The deadline of the call open on this thread as a value that work handed
// to another thread takes along; `clock` null: no deadline is open.
struct call_deadline_point {
    wait_clock* clock = nullptr;
    wait_clock::time_point at{};

    [[nodiscard]] bool open() const noexcept { return clock != nullptr; }
};

[[nodiscard]] call_deadline_point current_call_deadline() noexcept;

// Opens a point taken on the calling thread where its work runs, for the
// scope; nothing when the point is none or a deadline is open on this
// thread already (the calling thread running a job of its own call).
class adopted_call_deadline {
public:
    explicit adopted_call_deadline(const call_deadline_point& point) noexcept;
    ~adopted_call_deadline();
    adopted_call_deadline(const adopted_call_deadline&) = delete;
    adopted_call_deadline& operator=(const adopted_call_deadline&) = delete;

private:
    bool owner_ = false;
};

// The error code of work that ends because the call's deadline passed (the
// generic "timed out", which the library's codes read as 0xd200000a).
[[nodiscard]] boost::system::error_code call_timeout_error() noexcept;

// The failure of engine code past the call's deadline: zdr::api_exception
// with 0xd200000a and the library's text for it.
[[noreturn]] void throw_call_timeout();

// The check of a long loop. `passed(rows)` counts the rows done since the
// last call and reads the clock once `stride` rows have been counted since
// the last reading; it tells whether the deadline open on this thread (when
// the check was made) has passed, and stays true once it has (reading the
// clock no more). Without an open deadline it never reads the clock. `step(rows)` throws the time-out
// (throw_call_timeout) where passed() would be true.
//
// Made on the thread that runs the loop, used by that thread alone.
class deadline_check {
public:
    static constexpr std::size_t default_stride = 4096;

    explicit deadline_check(std::size_t stride = default_stride) noexcept;

    [[nodiscard]] bool passed(std::size_t rows = 1) noexcept
    {
        if (!open_) return false;
        if (rows < left_) {
            left_ -= rows;
            return passed_;
        }
        return read();
    }
    void step(std::size_t rows = 1)
    {
        if (passed(rows)) throw_call_timeout();
    }

private:
    [[nodiscard]] bool read() noexcept;

    std::size_t left_;
    std::size_t stride_;
    bool open_;
    bool passed_ = false;
};

// The same reading without a stride, for steps that are blocks of work
// themselves (a stage, a reply, a merge of two group maps): throws the
// time-out once the call's deadline has passed.
void check_call_deadline();

// body(first, last) over [0, n) in blocks of `block` rows (the last one
// shorter), the deadline checked before each block (a deadline_check of
// that stride): a per-row loop checked without a test in its body.
template <typename Body>
void in_checked_blocks(std::size_t n, std::size_t block, Body&& body)
{
    deadline_check deadline{block};
    for (std::size_t first = 0; first < n; first += block) {
        const std::size_t last = n - first < block ? n : first + block;
        deadline.step(last - first);
        body(first, last);
    }
}

// The steady-clock limit of one blocking socket step: `ms` from now (none for
// ms <= 0), and no later than the call's deadline when one is open (now,
// once it has passed).
[[nodiscard]] std::optional<std::chrono::steady_clock::time_point> step_limit(std::int64_t ms) noexcept;

} // namespace zdr::network
