/*
 * Formats time points and positions as text and turns milliseconds into a time value; the
 * functions share no state.
 */
#include "zdr/util/text_forms.hpp"

#include <fmt/format.h>

#include "zdr/time/calendar.hpp"

namespace zdr::time {

std::string timestamp_text(const zdr::timespec& t)
{
    // One second before 1970 (-1) gives day -1 and second 86399, so 1969-12-31T23:59:59.
    const std::int64_t days = floor_div(t.tv_sec, seconds_per_day);
    const std::int64_t second_of_day = floor_mod(t.tv_sec, seconds_per_day);
    const civil_date date = civil_from_days(days);
    return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:09d}", date.year, date.month, date.day,
                       second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60, t.tv_nsec);
}

zdr::timespec milliseconds_to_timespec(std::int64_t milliseconds) noexcept
{
    if (milliseconds == 0) return {0, 0};
    if (milliseconds == -1) return {0, -1};
    // Both parts keep the sign: -1500 gives (-1, -500000000).
    return {milliseconds / 1000, (milliseconds % 1000) * 1'000'000};
}

} // namespace zdr::time

namespace zdr::text {

std::string ordinal(std::uint64_t n)
{
    // Positions come in counted from 0, so 0 reads "1st".
    const std::uint64_t k = n + 1;
    const char* suffix = k == 1 ? "st" : k == 2 ? "nd" : k == 3 ? "rd" : "th";
    return fmt::format("{}{}", k, suffix);
}

} // namespace zdr::text
