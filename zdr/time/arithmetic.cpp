#include "zdr/time/arithmetic.hpp"

#include "zdr/time/wrapping.hpp"

namespace zdr::time {

namespace {

using detail::wrapping_add;
using detail::wrapping_mul;

// Brings tv_nsec into 0..999,999,999 by carrying whole seconds. Same result
// as stepping one second at a time, without looping on a far-off value.
void normalize(zdr::timespec& t) noexcept
{
    const std::int64_t carry = floor_div(t.tv_nsec, nanoseconds_per_second);
    t.tv_nsec = floor_mod(t.tv_nsec, nanoseconds_per_second);
    t.tv_sec = wrapping_add(t.tv_sec, carry);
}

// Magnitude of a signed count, split into whole units and a remainder.
struct split_magnitude {
    std::int64_t whole;
    std::int64_t rest;
};

split_magnitude split(std::int64_t n, std::uint64_t unit) noexcept
{
    const std::uint64_t magnitude = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
    return {static_cast<std::int64_t>(magnitude / unit), static_cast<std::int64_t>(magnitude % unit)};
}

zdr::timespec& apply_exact(zdr::timespec& t, const zdr::timespec& amount, int sign) noexcept
{
    interval_state state{t, duration{0, 0, 0, amount}, 0};
    apply_interval(state, sign);
    t = state.point;
    return t;
}

zdr::timespec& apply_calendar(zdr::timespec& destination, const zdr::timespec& source, const duration& d,
                              int sign) noexcept
{
    if (is_zero(d)) {
        destination = source;
        return destination;
    }
    interval_state state{source, d, day_of_month(source)};
    apply_interval(state, sign);
    destination = state.point;
    return destination;
}

} // namespace

unsigned day_of_month(const zdr::timespec& t) noexcept
{
    return civil_from_days(floor_div(t.tv_sec, seconds_per_day)).day;
}

void apply_interval(interval_state& state, int sign) noexcept
{
    zdr::timespec& t = state.point;
    const duration& d = state.amount;
    const std::int64_t s = sign;

    if (!has_calendar_part(d)) {
        t.tv_sec = wrapping_add(t.tv_sec, wrapping_mul(s, d.exact.tv_sec));
        t.tv_nsec = wrapping_add(t.tv_nsec, wrapping_mul(s, d.exact.tv_nsec));
        normalize(t);
        return;
    }

    const std::int64_t day_count = floor_div(t.tv_sec, seconds_per_day);
    const std::int64_t second_of_day = floor_mod(t.tv_sec, seconds_per_day);
    civil_date date = civil_from_days(day_count);

    if (d.years != 0) {
        date.year += s * d.years;
        date.day = state.anchor_day;
    } else if (d.months != 0) {
        const std::int64_t m0 = static_cast<std::int64_t>(date.month) - 1 + s * d.months;
        date.year += floor_div(m0, 12);
        date.month = static_cast<unsigned>(floor_mod(m0, 12)) + 1;
        date.day = state.anchor_day;
    } else {
        date = civil_from_days(day_count + s * d.days);
    }

    const unsigned last = last_day_of_month(date.year, date.month);
    if (date.day > last) date.day = last;

    const std::int64_t new_day_count = days_from_civil(date);
    t.tv_sec = wrapping_add(second_of_day, wrapping_mul(new_day_count, seconds_per_day));
}

zdr::timespec& add_interval(zdr::timespec& destination, const zdr::timespec& source, const duration& d) noexcept
{
    return apply_calendar(destination, source, d, +1);
}

zdr::timespec& sub_interval(zdr::timespec& destination, const zdr::timespec& source, const duration& d) noexcept
{
    return apply_calendar(destination, source, d, -1);
}

zdr::timespec& add_duration(zdr::timespec& t, const zdr::timespec& amount) noexcept
{
    if (amount.tv_sec == 0 && amount.tv_nsec == 0) return t;
    return apply_exact(t, amount, +1);
}

zdr::timespec& sub_duration(zdr::timespec& t, const zdr::timespec& amount) noexcept
{
    if (amount.tv_sec == 0 && amount.tv_nsec == 0) return t;
    if (amount > t) {
        t = zdr::timespec{0, 0};
        return t;
    }
    return apply_exact(t, amount, -1);
}

zdr::timespec& add_nanoseconds(zdr::timespec& t, std::int64_t n) noexcept
{
    if (n == 0) return t;
    const auto [seconds, nanoseconds] = split(n, nanoseconds_per_second);
    return apply_exact(t, zdr::timespec{seconds, nanoseconds}, n < 0 ? -1 : +1);
}

zdr::timespec& add_milliseconds(zdr::timespec& t, std::int64_t n) noexcept
{
    if (n == 0) return t;
    const auto [seconds, milliseconds] = split(n, 1'000);
    return apply_exact(t, zdr::timespec{seconds, milliseconds * 1'000'000}, n < 0 ? -1 : +1);
}

zdr::timespec& sub_nanoseconds(zdr::timespec& t, std::int64_t n) noexcept
{
    if (n == 0) return t;
    const auto [seconds, nanoseconds] = split(n, nanoseconds_per_second);
    const zdr::timespec amount{seconds, nanoseconds};
    if (n < 0) return apply_exact(t, amount, +1);
    if (amount > t) {
        t = zdr::timespec{0, 0};
        return t;
    }
    return apply_exact(t, amount, -1);
}

} // namespace zdr::time
