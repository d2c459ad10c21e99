// Calendar conversions used by the time-point grammars: all UTC, proleptic
// Gregorian calendar, midnight of the day, 0 ns.
#pragma once

#include <cstdint>

#include "zdr/time/calendar.hpp"
#include "zdr/time/timespec.hpp"

namespace zdr::query::grammar {

// A date as read: fields stored unchanged, validity tested apart.
[[nodiscard]] constexpr zdr::time::civil_date make_civil_date(unsigned year, unsigned month, unsigned day) noexcept
{
    return zdr::time::civil_date{static_cast<std::int64_t>(year), month, day};
}

[[nodiscard]] constexpr zdr::timespec civil_date_to_timespec(const zdr::time::civil_date& date) noexcept
{
    return zdr::timespec{zdr::time::days_from_civil(date) * zdr::time::seconds_per_day, 0};
}

// 1 January of the year, 00:00:00 UTC.
[[nodiscard]] constexpr zdr::timespec year_start(unsigned year) noexcept
{
    return civil_date_to_timespec(make_civil_date(year, 1, 1));
}

} // namespace zdr::query::grammar
