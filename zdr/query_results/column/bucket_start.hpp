// The start of the time bucket that holds a timestamp, on the grid of a
// duration anchored at an origin: the one flooring routine of every
// client-side computation that keys rows by time bucket.
#pragma once

#include <cstdint>

#include "zdr/time/duration.hpp"
#include "zdr/time/timespec.hpp"

namespace zdr::query {

// The latest point origin + k x d (k whole) not after `t`; the null
// timestamp and a zero duration return `t` unchanged. UTC, allocation-free.
//
// An exact duration (seconds, nanoseconds) steps from the origin in
// nanoseconds. A calendar duration keeps the origin's time of day, and is
// chosen by its first non-zero field among days, months, years:
//   days    a period of ((12 x years + months) x 48699 + days x 1600) / 1600
//           days (a month is 30.436875 days, a year 365.2425), from the
//           origin's day;
//   months  12 x years + months months from the origin's month, on the
//           origin's day of month (a day past the month's end runs on into
//           the next month: day 31 of April is May 1);
//   years   that many years from the origin's year, on its month and day.
// A duration with both a date and a time part throws zdr::api_exception
// 0xe3000002 "cannot handle a duration with both date and time"; a negative
// one 0xe3000002 "bucket duration must not be negative".
[[nodiscard]] zdr::timespec truncate_timestamp_to_duration(const zdr::timespec& t, const time::duration& d,
                                                           const zdr::timespec& origin);

// The same with the origin as nanoseconds since the epoch.
[[nodiscard]] zdr::timespec bucket_start(const zdr::timespec& t, const time::duration& d, std::int64_t origin);

} // namespace zdr::query
