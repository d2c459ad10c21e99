// The time-point text shared by the file writers.
#pragma once

#include <cstdint>
#include <string>

#include "zdr/zdr_api.h"

namespace zdr::files {

// The same instant with its nanoseconds in 0..999,999,999 ((0, -1) is
// (-1, 999999999)); as it is when the carry would pass the seconds' range.
[[nodiscard]] zdr_timespec_t normalised_time_point(const zdr_timespec_t& t) noexcept;

// "YYYY-MM-DDThh:mm:ss.nnnnnnnnn" (UTC, nine fraction digits) of the
// normalised instant, written at `out`, which has room for 40 characters;
// returns the characters written.
std::size_t format_time_point(const zdr_timespec_t& t, char* out) noexcept;
[[nodiscard]] std::string time_point_text(const zdr_timespec_t& t);

} // namespace zdr::files
