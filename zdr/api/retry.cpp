#include "zdr/api/retry.hpp"

#include <chrono>

#include "zdr/client/handle.hpp"
#include "zdr/network/call_deadline.hpp"

namespace zdr::api {

namespace {

long long nanoseconds_of(network::wait_clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

} // namespace

retry_schedule::retry_schedule(client::handle& h) : handle_{h}
{
    const auto [code, period] = h.retry_period();
    if (is_failure(code)) {
        refusal_ = code;
        return;
    }
    if (period == 0) return;
    usable_ = true;
    period_ns_ = static_cast<long long>(period) * 1'000'000;
    step_ms_ = h.draw_backoff_step().count();
    wait_ms_ = step_ms_;
    start_ns_ = nanoseconds_of(h.clock().now());
}

bool retry_schedule::wait_next()
{
    if (nanoseconds_of(handle_.clock().now()) - start_ns_ >= period_ns_) return false;
    // A retry never outlives the call's time-out: when the pause would take
    // the call past its deadline, the last result stands.
    const std::chrono::milliseconds pause{wait_ms_};
    if (network::within_call_deadline(pause) < pause) return false;
    handle_.clock().sleep_for(pause);
    wait_ms_ += step_ms_;
    return true;
}

} // namespace zdr::api
