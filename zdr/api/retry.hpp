// Retry of transient failures, shared by zdr_query, zdr_attach_tag and
// zdr_exp_batch_push_with_options.
//
// Transient: 0xb200001a (a conflicting operation) and 0xf2000036 (clock
// skew); nothing else is retried. After a transient result the attempt runs
// again after waits of s, 2s, 3s ... (s drawn once per call, 50 to 250 ms,
// from the handle's generator) while less than the handle's retry period has
// passed since the first wait began, and while the pause ends before the
// call's deadline (network/call_deadline.hpp): the time-out bounds the
// retries too. The waits use the handle's clock.
#pragma once

#include "zdr/sys/result_code.hpp"

namespace zdr::client {
class handle;
}

namespace zdr::api {

[[nodiscard]] constexpr bool is_transient(zdr_error_t code) noexcept
{
    return code == zdr_e_conflict || code == zdr_e_clock_skew;
}

// `attempt` is a callable returning zdr_error_t; its exceptions pass through.
template <typename Attempt>
zdr_error_t retry_transient(client::handle& h, Attempt&& attempt);

// Out of line: the schedule between attempts. Returns false when no further
// attempt is to be made (invalid handle or a period of 0: `result` then
// holds the code to return).
class retry_schedule {
public:
    explicit retry_schedule(client::handle& h);
    // Waits before the next attempt; false when the period is used up.
    [[nodiscard]] bool wait_next();
    [[nodiscard]] zdr_error_t refusal() const noexcept { return refusal_; }
    [[nodiscard]] bool usable() const noexcept { return usable_; }

private:
    client::handle& handle_;
    bool usable_ = false;
    zdr_error_t refusal_ = zdr_e_ok;
    long long period_ns_ = 0;
    long long step_ms_ = 0;
    long long wait_ms_ = 0;
    long long start_ns_ = 0;
};

template <typename Attempt>
zdr_error_t retry_transient(client::handle& h, Attempt&& attempt)
{
    zdr_error_t result = attempt();
    if (!is_transient(result)) return result;
    retry_schedule schedule{h};
    if (!schedule.usable()) return schedule.refusal() != zdr_e_ok ? schedule.refusal() : result;
    while (is_transient(result) && schedule.wait_next()) result = attempt();
    return result;
}

} // namespace zdr::api
