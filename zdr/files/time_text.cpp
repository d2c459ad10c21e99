#include "zdr/files/time_text.hpp"

#include <fmt/format.h>

namespace zdr::files {

std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) noexcept
{
    // Months outside 1..12 carry into the year first.
    std::int64_t mm = m - 1;
    y += mm >= 0 ? mm / 12 : -((11 - mm) / 12);
    mm -= (mm >= 0 ? mm / 12 : -((11 - mm) / 12)) * 12;
    const std::int64_t month = mm + 1;
    y -= month <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468 + (d - 1);
}

void civil_from_days(std::int64_t z, std::int64_t& year, unsigned& month, unsigned& day) noexcept
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2);
}

std::size_t format_time_point(const zdr_timespec_t& t, char* out) noexcept
{
    std::int64_t s = t.tv_sec;
    std::int64_t days = s >= 0 ? s / 86400 : -((-(s + 1)) / 86400) - 1;
    std::int64_t secs = s - days * 86400;
    std::int64_t year;
    unsigned month, day;
    civil_from_days(days, year, month, day);
    const auto r = fmt::format_to_n(out, 40, "{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:09d}", year, month, day,
                                    secs / 3600, secs / 60 % 60, secs % 60, t.tv_nsec);
    return r.size > 40 ? 40 : r.size;
}

std::string time_point_text(const zdr_timespec_t& t)
{
    char buf[40];
    return {buf, format_time_point(t, buf)};
}

} // namespace zdr::files
