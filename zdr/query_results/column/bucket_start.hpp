// The start of the time bucket that holds a timestamp, on the grid of a
// duration anchored at an origin.
#pragma once

#include <cstdint>

#include "zdr/time/duration.hpp"
#include "zdr/time/timespec.hpp"

namespace zdr::query {

// The null timestamp and a zero duration return `t` unchanged. An exact
// duration cuts the time line into steps of that length from `origin`
// (nanoseconds since the epoch); a day or week count likewise in whole days.
// Months and years floor to the first day of a month, 00:00 UTC, counting
// steps of that many months from the origin's month. A duration with both a
// date and a time part throws zdr::api_exception 0xe3000002 "cannot handle a
// duration with both date and time"; a negative one 0xe3000002 "bucket
// duration must not be negative".
[[nodiscard]] zdr::timespec bucket_start(const zdr::timespec& t, const time::duration& d, std::int64_t origin);

} // namespace zdr::query
