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

// The grid point at or before `t`; a timestamp before the origin steps
// back from it like any other.
zdr::timespec floor_on_grid(const zdr::timespec& t, int128 step, const zdr::timespec& origin) noexcept
{
    const int128 o = to_nanoseconds(origin);
    return from_nanoseconds(time::wide_floor_div(to_nanoseconds(t) - o, step) * step + o);
}

// Day numbers truncate toward zero, as the grid rules count them.
std::int64_t day_number(std::int64_t seconds) noexcept { return seconds / time::seconds_per_day; }

struct origin_parts {
    std::int64_t time_of_day; // seconds in [0, 86400)
    std::int64_t nanoseconds;
    time::civil_date date;
};

origin_parts split_origin(const zdr::timespec& origin) noexcept
{
    const std::int64_t tod =
        origin.tv_sec - time::seconds_per_day * time::floor_div(origin.tv_sec, time::seconds_per_day);
    return {tod, origin.tv_nsec, time::civil_from_days(day_number(origin.tv_sec))};
}

zdr::timespec at_day(std::int64_t day, const origin_parts& o) noexcept
{
    return {day * time::seconds_per_day + o.time_of_day, o.nanoseconds};
}

zdr::timespec truncate_to_days(const zdr::timespec& t, const time::duration& d, const zdr::timespec& origin) noexcept
{
    // Widened: the Part's 32-bit arithmetic would overflow past 44,000 years.
    const std::int64_t months = std::int64_t{12} * d.years + d.months;
    const std::int64_t n = (months * 48'699 + std::int64_t{d.days} * 1'600) / 1'600;
    const origin_parts o = split_origin(origin);
    const std::int64_t day = day_number(t.tv_sec);
    const std::int64_t c = day - (day - day_number(origin.tv_sec)) % n;
    const zdr::timespec candidate = at_day(c, o);
    return t < candidate ? at_day(c - n, o) : candidate;
}

zdr::timespec at_month(std::int64_t year, std::int64_t month_index, const origin_parts& o) noexcept
{
    // month_index counts from 0 (January of `year`).
    const std::int64_t y = year + time::floor_div(month_index, 12);
    const auto m = static_cast<unsigned>(month_index - 12 * time::floor_div(month_index, 12) + 1);
    return at_day(time::days_from_civil(y, m, o.date.day), o);
}

zdr::timespec truncate_to_months(const zdr::timespec& t, std::int64_t n, const zdr::timespec& origin) noexcept
{
    const origin_parts o = split_origin(origin);
    const time::civil_date date = time::civil_from_days(day_number(t.tv_sec));
    const std::int64_t delta = 12 * (date.year - o.date.year) +
                               (static_cast<std::int64_t>(date.month) - static_cast<std::int64_t>(o.date.month));
    const std::int64_t i = (static_cast<std::int64_t>(date.month) - 1) - delta % n;
    const zdr::timespec candidate = at_month(date.year, i, o);
    return t < candidate ? at_month(date.year, i - n, o) : candidate;
}

zdr::timespec truncate_to_years(const zdr::timespec& t, std::int64_t n, const zdr::timespec& origin) noexcept
{
    const origin_parts o = split_origin(origin);
    const time::civil_date date = time::civil_from_days(day_number(t.tv_sec));
    const std::int64_t year = date.year - (date.year - o.date.year) % n;
    const auto at_year = [&o](std::int64_t y) { return at_day(time::days_from_civil(y, o.date.month, o.date.day), o); };
    const zdr::timespec candidate = at_year(year);
    return t < candidate ? at_year(year - n) : candidate;
}

} // namespace

zdr::timespec truncate_timestamp_to_duration(const zdr::timespec& t, const time::duration& d,
                                             const zdr::timespec& origin)
{
    if (zdr::is_null(t) || time::is_zero(d)) return t;
    const bool exact_part = d.exact.tv_sec != 0 || d.exact.tv_nsec != 0;
    const bool date_part = d.years != 0 || d.months != 0 || d.days != 0;
    if (date_part && exact_part)
        throw_api_exception(zdr_e_internal_local, "cannot handle a duration with both date and time");
    if (d.years < 0 || d.months < 0 || d.days < 0 || to_nanoseconds(d.exact) < 0)
        throw_api_exception(zdr_e_internal_local, "bucket duration must not be negative");
    if (exact_part) return floor_on_grid(t, to_nanoseconds(d.exact), origin);
    if (d.days != 0) return truncate_to_days(t, d, origin);
    if (d.months != 0) return truncate_to_months(t, std::int64_t{12} * d.years + d.months, origin);
    return truncate_to_years(t, d.years, origin);
}

zdr::timespec bucket_start(const zdr::timespec& t, const time::duration& d, std::int64_t origin)
{
    return truncate_timestamp_to_duration(t, d, from_nanoseconds(origin));
}

} // namespace zdr::query
