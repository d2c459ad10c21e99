/*
 * Prints a time point as UTC text: the nanoseconds are carried into range, the seconds are split
 * into calendar day and time of day, and the result goes into a 40-character buffer.
 */
#include "zdr/files/time_text.hpp"

#include <fmt/format.h>

#include "zdr/time/calendar.hpp"

namespace zdr::files {

zdr_timespec_t normalised_time_point(const zdr_timespec_t& t) noexcept
{
    constexpr std::int64_t billion = 1'000'000'000;
    if (t.tv_nsec >= 0 && t.tv_nsec < billion) return t;
    std::int64_t seconds = 0;
    // Nanoseconds of -1 floor to a carry of -1 second and leave 999999999.
    if (__builtin_add_overflow(t.tv_sec, time::floor_div(t.tv_nsec, billion), &seconds)) return t;
    return {seconds, time::floor_mod(t.tv_nsec, billion)};
}

std::size_t format_time_point(const zdr_timespec_t& in, char* out) noexcept
{
    const zdr_timespec_t t = normalised_time_point(in);
    const std::int64_t days = time::floor_div(t.tv_sec, time::seconds_per_day);
    const std::int64_t secs = t.tv_sec - days * time::seconds_per_day;
    const time::civil_date date = time::civil_from_days(days);
    const auto r = fmt::format_to_n(out, 40, "{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:09d}", date.year, date.month,
                                    date.day, secs / 3600, secs / 60 % 60, secs % 60, t.tv_nsec);
    // format_to_n reports the untruncated length, so it is capped at what was stored.
    return r.size > 40 ? 40 : r.size;
}

std::string time_point_text(const zdr_timespec_t& t)
{
    char buf[40];
    return {buf, format_time_point(t, buf)};
}

} // namespace zdr::files
