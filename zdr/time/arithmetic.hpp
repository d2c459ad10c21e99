// Adding and subtracting calendar durations and exact amounts to time points.
//
// Every operation funnels into apply_interval. A duration with a calendar
// part moves the civil date (UTC, proleptic Gregorian) and keeps the time of
// day and the nanoseconds; only the first non-zero of years, months and days
// applies. Year and month steps keep the day of month of the starting point
// (the anchor day), clamped to the length of the month reached. Otherwise the
// exact part is added with the nanoseconds carried into whole seconds.
//
// No operation fails. Results that leave the 64-bit range wrap; the null time
// point is not recognised, callers test for it first.
#pragma once

#include <cstdint>

#include "zdr/time/calendar.hpp"
#include "zdr/time/duration.hpp"
#include "zdr/time/timespec.hpp"

namespace zdr::time {

// The instant 2008-01-01T00:00:00Z as 100-nanosecond ticks since 1970, the
// reference of the time points the ring requests encode.
inline constexpr std::int64_t protocol_epoch = days_from_civil(2008, 1, 1) * seconds_per_day * 10'000'000;

// The working state of one application: the point being moved, the duration
// and the day of month the point had before the move.
struct interval_state {
    zdr::timespec point{};
    duration amount{};
    unsigned anchor_day = 1;
};

[[nodiscard]] unsigned day_of_month(const zdr::timespec& t) noexcept;

// The core step: moves state.point by sign (+1 or -1) times state.amount.
void apply_interval(interval_state& state, int sign) noexcept;

// destination = source + d (a zero duration copies the source).
zdr::timespec& add_interval(zdr::timespec& destination, const zdr::timespec& source, const duration& d) noexcept;
// destination = source - d (a zero duration copies the source).
zdr::timespec& sub_interval(zdr::timespec& destination, const zdr::timespec& source, const duration& d) noexcept;

// In place: t += amount; a zero amount leaves t as it is.
zdr::timespec& add_duration(zdr::timespec& t, const zdr::timespec& amount) noexcept;
// In place: t -= amount; an amount greater than t clamps t to (0, 0).
zdr::timespec& sub_duration(zdr::timespec& t, const zdr::timespec& amount) noexcept;

// In place: t += n nanoseconds (either sign).
zdr::timespec& add_nanoseconds(zdr::timespec& t, std::int64_t n) noexcept;
// In place: t += n milliseconds (either sign).
zdr::timespec& add_milliseconds(zdr::timespec& t, std::int64_t n) noexcept;
// In place: t -= n nanoseconds; a negative n adds its magnitude, a positive
// n greater than t clamps t to (0, 0).
zdr::timespec& sub_nanoseconds(zdr::timespec& t, std::int64_t n) noexcept;

} // namespace zdr::time
