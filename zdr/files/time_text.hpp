// Calendar arithmetic and the time-point text shared by the file writers.
#pragma once

#include <cstdint>
#include <string>

#include "zdr/zdr_api.h"

namespace zdr::files {

// Days since 1970-01-01 of a proleptic Gregorian date; month and day may
// lie outside their ranges and roll over (day 0 is the last of the month
// before, month 0 the December before).
[[nodiscard]] std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) noexcept;
void civil_from_days(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) noexcept;

// "YYYY-MM-DDThh:mm:ss.nnnnnnnnn" (UTC, nine fraction digits) written at
// `out`, which has room for 40 characters; returns the characters written.
std::size_t format_time_point(const zdr_timespec_t& t, char* out) noexcept;
[[nodiscard]] std::string time_point_text(const zdr_timespec_t& t);

} // namespace zdr::files
