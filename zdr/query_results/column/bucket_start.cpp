#include "zdr/query_results/column/bucket_start.hpp"

#include "zdr/sys/result_code.hpp"
#include "zdr/time/calendar.hpp"

namespace zdr::query {

namespace {

using int128 = __int128;

constexpr int128 ns_per_second = 1'000'000'000;

zdr::timespec from_nanoseconds(int128 n) noexcept
{
    const int128 s = time::wide_floor_div(n, ns_per_second);
    return {static_cast<std::int64_t>(s), static_cast<std::int64_t>(n - s * ns_per_second)};
}

int128 to_nanoseconds(const zdr::timespec& t) noexcept
{
    return static_cast<int128>(t.tv_sec) * ns_per_second + t.tv_nsec;
}

zdr::timespec floor_on_grid(const zdr::timespec& t, int128 step, std::int64_t origin) noexcept
{
    const int128 offset = to_nanoseconds(t) - origin;
    return from_nanoseconds(time::wide_floor_div(offset, step) * step + origin);
}

std::int64_t month_index(std::int64_t seconds) noexcept
{
    const auto date = time::civil_from_days(time::floor_div(seconds, time::seconds_per_day));
    return date.year * 12 + static_cast<std::int64_t>(date.month) - 1;
}

} // namespace

zdr::timespec bucket_start(const zdr::timespec& t, const time::duration& d, std::int64_t origin)
{
    if (zdr::is_null(t) || time::is_zero(d)) return t;
    const bool exact_part = d.exact.tv_sec != 0 || d.exact.tv_nsec != 0;
    if (time::has_calendar_part(d) && exact_part)
        throw_api_exception(zdr_e_internal_local, "cannot handle a duration with both date and time");
    if (d.years < 0 || d.months < 0 || d.days < 0 || to_nanoseconds(d.exact) < 0)
        throw_api_exception(zdr_e_internal_local, "bucket duration must not be negative");
    if (exact_part) return floor_on_grid(t, to_nanoseconds(d.exact), origin);
    // Only the first non-zero of years, months and days counts.
    if (d.years == 0 && d.months == 0)
        return floor_on_grid(t, static_cast<int128>(d.days) * time::seconds_per_day * ns_per_second, origin);
    const std::int64_t step = d.years != 0 ? std::int64_t{d.years} * 12 : d.months;
    const std::int64_t anchor = month_index(static_cast<std::int64_t>(time::wide_floor_div(origin, ns_per_second)));
    const std::int64_t month = anchor + time::floor_div(month_index(t.tv_sec) - anchor, step) * step;
    const std::int64_t year = time::floor_div(month, 12);
    const auto days = time::days_from_civil(year, static_cast<unsigned>(month - year * 12 + 1), 1);
    return {days * time::seconds_per_day, 0};
}

} // namespace zdr::query
