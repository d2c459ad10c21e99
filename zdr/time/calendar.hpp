// Civil dates of the proleptic Gregorian calendar and their day counts.
//
// Day 0 is 1970-01-01. The conversions are the era-based ones (400-year eras
// of 146,097 days, years starting on March 1st): integer arithmetic only, no
// loops, exact for every day count that fits 64 bits once converted to
// seconds. Years are held wider than 16 bits so that calendar arithmetic far
// from the present stays defined.
#pragma once

#include <cstdint>

namespace zdr::time {

inline constexpr std::int64_t seconds_per_day = 86'400;

struct civil_date {
    std::int64_t year = 1970;
    unsigned month = 1; // 1..12 for a valid date
    unsigned day = 1;   // 1..last_day_of_month for a valid date

    friend constexpr bool operator==(const civil_date&, const civil_date&) noexcept = default;
};

// Divisible by 4 and not by 100, or divisible by 400; negative years too.
[[nodiscard]] constexpr bool is_leap_year(std::int64_t year) noexcept
{
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// Month length; 0 for a month outside 1..12.
[[nodiscard]] constexpr unsigned last_day_of_month(std::int64_t year, unsigned month) noexcept
{
    constexpr unsigned lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return month == 2 && is_leap_year(year) ? 29u : lengths[month - 1];
}

[[nodiscard]] constexpr bool is_valid(const civil_date& d) noexcept
{
    return d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= last_day_of_month(d.year, d.month);
}

// Floor division and non-negative remainder for a positive divisor.
[[nodiscard]] constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept
{
    const std::int64_t q = a / b;
    return (a % b < 0) ? q - 1 : q;
}

[[nodiscard]] constexpr std::int64_t floor_mod(std::int64_t a, std::int64_t b) noexcept
{
    const std::int64_t r = a % b;
    return r < 0 ? r + b : r;
}

// The same over 128 bits, for nanosecond and millisecond counts that can
// leave the 64-bit range.
[[nodiscard]] constexpr __int128 wide_floor_div(__int128 a, __int128 b) noexcept
{
    const __int128 q = a / b;
    return (a % b < 0) ? q - 1 : q;
}

[[nodiscard]] constexpr __int128 wide_floor_mod(__int128 a, __int128 b) noexcept
{
    const __int128 r = a % b;
    return r < 0 ? r + b : r;
}

// Days since 1970-01-01 of a date; month 1..12 and day 1..31 expected.
[[nodiscard]] constexpr std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) noexcept
{
    const std::int64_t y = year - (month <= 2 ? 1 : 0);
    const std::int64_t era = floor_div(y, 400);
    const auto yoe = static_cast<std::uint64_t>(y - era * 400);      // [0, 399]
    const std::uint64_t mp = month > 2 ? month - 3 : month + 9;      // March = 0
    const std::uint64_t doy = (153 * mp + 2) / 5 + day - 1;          // [0, 365]
    const std::uint64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy; // [0, 146096]
    return era * 146'097 + static_cast<std::int64_t>(doe) - 719'468;
}

[[nodiscard]] constexpr std::int64_t days_from_civil(const civil_date& d) noexcept
{
    return days_from_civil(d.year, d.month, d.day);
}

[[nodiscard]] constexpr civil_date civil_from_days(std::int64_t days) noexcept
{
    const std::int64_t z = days + 719'468; // no overflow: |days| <= 2^63 / 86,400
    const std::int64_t era = floor_div(z, 146'097);
    const auto doe = static_cast<std::uint64_t>(z - era * 146'097);                    // [0, 146096]
    const std::uint64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365; // [0, 399]
    const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                 // [0, 365]
    const std::uint64_t mp = (5 * doy + 2) / 153;                                      // [0, 11]
    const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    const std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
    return civil_date{year, month, day};
}

} // namespace zdr::time
