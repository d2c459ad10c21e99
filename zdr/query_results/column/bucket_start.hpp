// The start of the time bucket that holds a timestamp, on the grid of a
// duration anchored at an origin, and the start of the bucket after it: the
// one grid of every client-side computation that keys rows by time bucket,
// fills empty buckets or walks the buckets of a range.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "zdr/time/duration.hpp"
#include "zdr/time/timespec.hpp"

namespace zdr::query {

// The latest point origin + k x d (k whole, either sign) not after `t`; the
// null timestamp and a zero duration return `t` unchanged. UTC,
// allocation-free.
//
// An exact duration (seconds, nanoseconds) steps from the origin in
// nanoseconds. A calendar duration keeps the origin's time of day, and is
// chosen by its first non-zero field among days, months, years:
//   days    a period of ((12 x years + months) x 48699 + days x 1600) / 1600
//           days (a month is 30.436875 days, a year 365.2425), from the
//           origin's day;
//   months  point k lies 12 x years + months times k months from the
//           origin's month, on the origin's day of month clamped to the
//           length of the month reached. Every point is counted from the
//           origin, not from the point before: from January 31st the points
//           are February 29th (2024), March 31st, April 30th, ... so a short
//           month never pulls the later points off the origin's day;
//   years   the same with 12 x years months: from February 29th, 2024 the
//           points are February 28th in common years and 29th in leap years.
// A duration with both a date and a time part throws zdr::api_exception
// 0xe3000002 "cannot handle a duration with both date and time"; a negative
// one 0xe3000002 "bucket duration must not be negative".
[[nodiscard]] zdr::timespec truncate_timestamp_to_duration(const zdr::timespec& t, const time::duration& d,
                                                           const zdr::timespec& origin);

// The same with the origin as nanoseconds since the epoch.
[[nodiscard]] zdr::timespec bucket_start(const zdr::timespec& t, const time::duration& d, std::int64_t origin);

// The earliest point of the same grid after `t`: the end of the bucket that
// holds `t`, and the start of the next one. A point past the last
// representable time gives that time ({INT64_MAX, 999999999}), so a walk
// that sees no progress stops; the null timestamp and a zero duration
// return `t` unchanged. Refuses the durations bucket_start refuses.
[[nodiscard]] zdr::timespec next_bucket_start(const zdr::timespec& t, const time::duration& d, std::int64_t origin);

// The period of an exact duration, split once, for walks over many buckets:
// from a grid point, step_from_point gives what next_bucket_start gives,
// with an addition instead of a floor. None for a calendar, zero or refused
// duration, or a period of more than 2^63 seconds.
struct exact_period {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0; // 0 .. 999,999,999
};
[[nodiscard]] std::optional<exact_period> exact_period_of(const time::duration& d) noexcept;
// `point` a grid point of the period's grid (nanoseconds 0 .. 999,999,999),
// not null.
[[nodiscard]] zdr::timespec step_from_point(const zdr::timespec& point, const exact_period& period) noexcept;

// Every bucket start of the ranges [begin, end) on the grid of `d` at
// `origin`, ascending, each once: from the bucket that holds each range's
// begin up to the last that begins before its end (ranges ascending). None
// for a zero duration; refuses the durations bucket_start refuses.
[[nodiscard]] std::vector<zdr::timespec>
bucket_starts_in(std::span<const std::pair<zdr::timespec, zdr::timespec>> ranges, const time::duration& d,
                 std::int64_t origin);

} // namespace zdr::query
