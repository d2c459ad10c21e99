/*
 * Keeps one deadline per thread in a thread-local slot: the two scope classes fill it when it is
 * empty, and the other functions read it to shorten waits or stop work. The object that filled the
 * slot remembers so in owner_ and is the one that empties it, so it must end on the thread that
 * made it, and the clock must outlive it.
 */
#include "zdr/network/call_deadline.hpp"

#include <algorithm>

#include <boost/system/errc.hpp>

#include "zdr/sys/result_code.hpp"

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
    // The clock pointer is followed untested, so callers check it for null first.
    const auto rest = current.at - current.clock->now();
    return std::max(std::chrono::duration_cast<std::chrono::nanoseconds>(rest), std::chrono::nanoseconds{0});
}

} // namespace

call_deadline::call_deadline(wait_clock& clock, std::chrono::milliseconds timeout) noexcept
{
    // A nested scope leaves owner_ false, so its end does not clear the outer deadline.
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
    // With 1.2 ms left and a timeout of 500 ms this gives 2 ms; past the deadline it gives 0.
    return std::min(timeout, rest);
}

bool call_deadline_passed() noexcept { return current.clock != nullptr && left().count() == 0; }

call_deadline_point current_call_deadline() noexcept { return {current.clock, current.at}; }

adopted_call_deadline::adopted_call_deadline(const call_deadline_point& point) noexcept
{
    if (current.clock != nullptr || !point.open()) return;
    current.clock = point.clock;
    current.at = point.at;
    owner_ = true;
}

adopted_call_deadline::~adopted_call_deadline()
{
    if (owner_) current = {};
}

boost::system::error_code call_timeout_error() noexcept { return make_error_code(boost::system::errc::timed_out); }

void throw_call_timeout() { throw_api_exception(zdr_e_timeout, api_error_message(zdr_e_timeout)); }

// A stride of 0 counts as 1. Whether a deadline is open is settled here, so one opened later goes
// unnoticed.
deadline_check::deadline_check(std::size_t stride) noexcept
    : left_{std::max<std::size_t>(stride, 1)}, stride_{left_}, open_{current.clock != nullptr}
{}

bool deadline_check::read() noexcept
{
    // Rows counted beyond the stride are not carried over; the count starts again in full.
    left_ = stride_;
    if (!passed_) passed_ = call_deadline_passed();
    return passed_;
}

void check_call_deadline()
{
    if (call_deadline_passed()) throw_call_timeout();
}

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
    // Comparing before adding keeps a saturated deadline from overflowing. With ms at 5000 and 300
    // ms left, the limit is 300 ms from now.
    const steady::time_point call_end =
        rest >= steady::time_point::max() - now ? steady::time_point::max() : now + rest;
    return limit ? std::min(*limit, call_end) : call_end;
}

} // namespace zdr::network
