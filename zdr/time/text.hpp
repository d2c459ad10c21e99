// Text forms of time points.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zdr/time/timespec.hpp"

namespace zdr::time {

// UTC to the second, YYYY-MM-DDTHH:MM:SSZ; tv_nsec is ignored (callers that
// want the fraction append it themselves).
[[nodiscard]] std::string format_utc_seconds(const zdr::timespec& t);

// Local date and time to the second followed by the offset from UTC as a sign
// and four digits, e.g. 2024-05-06T09:08:07+0200. The offset is shown in whole
// minutes, truncated towards zero; a zero offset reads +0000.
[[nodiscard]] std::string format_local_timestamp(std::int64_t utc_seconds, std::int64_t offset_seconds);

// The same for a zone of the time-zone database (IANA name); throws
// std::runtime_error when the database does not know the zone.
[[nodiscard]] std::string format_local_timestamp(std::int64_t utc_seconds, std::string_view zone_name);

// The current time in the machine's zone: the zone named by TZ when it names
// one, else the system's configured zone. A machine with no zone configured
// gives UTC in the form YYYY-MM-DDTHH:MM:SSZ. Throws when the zone database
// cannot be read.
[[nodiscard]] std::string current_local_timestamp();

} // namespace zdr::time
