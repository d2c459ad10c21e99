// Civil (proleptic Gregorian, UTC) dates of the order-book snapshot names,
// over the calendar of the time area.
#pragma once

#include <cstdint>
#include <string>

#include "zdr/time/calendar.hpp"

namespace zdr::finance {

using time::civil_date;
using time::civil_from_days;
using time::days_from_civil;
using time::is_leap_year;

// The length of month m (1..12) of year y.
constexpr unsigned days_in_month(std::int64_t y, unsigned m) noexcept { return time::last_day_of_month(y, m); }

// Days since 1970-01-01 of a second count, rounded towards minus infinity.
constexpr std::int64_t floor_days(std::int64_t seconds) noexcept
{
    return time::floor_div(seconds, time::seconds_per_day);
}

// UTC text of whole seconds: 2024-01-02T03:04:05Z.
std::string iso_seconds_text(std::int64_t seconds);

} // namespace zdr::finance
