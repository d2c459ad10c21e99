// Small text forms shared by messages and requests: a time point in UTC with
// nine fraction digits, the English ordinal of a position, and milliseconds
// as a time value.
#pragma once

#include <cstdint>
#include <string>

#include "zdr/time/timespec.hpp"

namespace zdr::time {

// "{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:09d}" in UTC; days are
// counted with floor division, so times before 1970 read correctly. The
// nanoseconds are printed as stored.
[[nodiscard]] std::string timestamp_text(const zdr::timespec& t);

// 0 gives (0, 0), -1 gives (0, -1) (the "no value" marker of callers), any
// other m gives (m / 1000, (m % 1000) * 1000000), truncating toward zero.
[[nodiscard]] zdr::timespec milliseconds_to_timespec(std::int64_t milliseconds) noexcept;

} // namespace zdr::time

namespace zdr::text {

// Position n counted from 1 with "st", "nd", "rd" for 1, 2, 3 and "th" for
// everything else (21th, 22th: the system's messages read so).
[[nodiscard]] std::string ordinal(std::uint64_t n);

} // namespace zdr::text
