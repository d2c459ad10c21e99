#include "zdr/query_results/column/bucket_start.hpp"

#include <algorithm>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "zdr/sys/result_code.hpp"
#include "zdr/time/calendar.hpp"

namespace zdr::query {

namespace {

using int128 = __int128;

constexpr int128 ns_per_second = 1'000'000'000;
constexpr zdr::timespec end_of_time{std::numeric_limits<std::int64_t>::max(), 999'999'999};

bool fits_64(int128 v) noexcept
{
    return v >= std::numeric_limits<std::int64_t>::min() && v <= std::numeric_limits<std::int64_t>::max();
}

// floor(a / b) for b > 0: in 64 bits where both fit (a call of the 128-bit
// division otherwise, some fifty times slower), the same quotient either way.
int128 floor_div_positive(int128 a, int128 b) noexcept
{
    if (fits_64(a) && fits_64(b)) return time::floor_div(static_cast<std::int64_t>(a), static_cast<std::int64_t>(b));
    return time::wide_floor_div(a, b);
}

// The whole seconds of n nanoseconds, floored; a division by a constant in
// 64 bits is a multiplication.
int128 seconds_of(int128 n) noexcept
{
    if (fits_64(n)) return time::floor_div(static_cast<std::int64_t>(n), 1'000'000'000);
    return time::wide_floor_div(n, ns_per_second);
}

zdr::timespec from_nanoseconds(int128 n) noexcept
{
    const int128 s = seconds_of(n);
    return {static_cast<std::int64_t>(s), static_cast<std::int64_t>(n - s * ns_per_second)};
}

int128 to_nanoseconds(const zdr::timespec& t) noexcept
{
    return static_cast<int128>(t.tv_sec) * ns_per_second + t.tv_nsec;
}

// Seconds that may leave the 64-bit range, held at its ends: a grid point
// past the last time is that time, one before the first is the first.
zdr::timespec held_in_range(int128 seconds, std::int64_t nanoseconds) noexcept
{
    if (seconds > std::numeric_limits<std::int64_t>::max()) return end_of_time;
    if (seconds < std::numeric_limits<std::int64_t>::min()) return {std::numeric_limits<std::int64_t>::min(), 0};
    return {static_cast<std::int64_t>(seconds), nanoseconds};
}

zdr::timespec held_in_range(int128 nanoseconds) noexcept
{
    const int128 s = seconds_of(nanoseconds);
    return held_in_range(s, static_cast<std::int64_t>(nanoseconds - s * ns_per_second));
}

// The grid point at or before `t`; a timestamp before the origin steps
// back from it like any other.
zdr::timespec floor_on_grid(const zdr::timespec& t, int128 step, const zdr::timespec& origin) noexcept
{
    const int128 o = to_nanoseconds(origin);
    return from_nanoseconds(floor_div_positive(to_nanoseconds(t) - o, step) * step + o);
}

// Day numbers truncate toward zero, as the day grid counts them.
std::int64_t day_number(std::int64_t seconds) noexcept { return seconds / time::seconds_per_day; }

std::int64_t time_of_day(const zdr::timespec& t) noexcept
{
    return t.tv_sec - time::seconds_per_day * time::floor_div(t.tv_sec, time::seconds_per_day);
}

zdr::timespec at_day(std::int64_t day, std::int64_t tod, std::int64_t nanoseconds) noexcept
{
    return held_in_range(int128{day} * time::seconds_per_day + tod, nanoseconds);
}

// The period of a day grid in days.
std::int64_t day_period(const time::duration& d) noexcept
{
    // Widened: 32-bit arithmetic would overflow past 44,000 years.
    const std::int64_t months = std::int64_t{12} * d.years + d.months;
    return (months * 48'699 + std::int64_t{d.days} * 1'600) / 1'600;
}

zdr::timespec truncate_to_days(const zdr::timespec& t, const time::duration& d, const zdr::timespec& origin) noexcept
{
    const std::int64_t n = day_period(d);
    const std::int64_t tod = time_of_day(origin);
    const std::int64_t day = day_number(t.tv_sec);
    const std::int64_t c = day - (day - day_number(origin.tv_sec)) % n;
    const zdr::timespec candidate = at_day(c, tod, origin.tv_nsec);
    return t < candidate ? at_day(c - n, tod, origin.tv_nsec) : candidate;
}

// The grid of buckets of n months (years are 12 months each). Point k is
// the origin moved by k x n months: the origin's day of month, clamped to
// the length of the month reached, at the origin's time of day. Each point
// is computed from the origin itself, so the clamping of one short month
// never carries over to the next.
class month_grid {
public:
    month_grid(const zdr::timespec& origin, std::int64_t n) noexcept
        : n_{n}, time_of_day_{time_of_day(origin)}, nanoseconds_{origin.tv_nsec}
    {
        const time::civil_date date = time::civil_from_days(time::floor_div(origin.tv_sec, time::seconds_per_day));
        origin_month_ = month_index(date);
        origin_day_ = date.day;
    }

    // The k of the latest point not after `t`.
    [[nodiscard]] std::int64_t index_of(const zdr::timespec& t) const noexcept
    {
        // Point k lies in month origin + k x n: the months up to t's own
        // give the candidate, which t's own month may still hold after t.
        const time::civil_date date = time::civil_from_days(time::floor_div(t.tv_sec, time::seconds_per_day));
        const std::int64_t k = time::floor_div(month_index(date) - origin_month_, n_);
        return t < point(k) ? k - 1 : k;
    }

    [[nodiscard]] zdr::timespec point(std::int64_t k) const noexcept
    {
        const std::int64_t index = origin_month_ + k * n_;
        const std::int64_t year = time::floor_div(index, 12);
        const auto month = static_cast<unsigned>(index - 12 * year + 1);
        const unsigned day = std::min(origin_day_, time::last_day_of_month(year, month));
        return at_day(time::days_from_civil(year, month, day), time_of_day_, nanoseconds_);
    }

private:
    static std::int64_t month_index(const time::civil_date& date) noexcept
    {
        return date.year * 12 + static_cast<std::int64_t>(date.month) - 1;
    }

    std::int64_t n_;
    std::int64_t time_of_day_;
    std::int64_t nanoseconds_;
    std::int64_t origin_month_ = 0;
    unsigned origin_day_ = 1;
};

// The months of one calendar step; 0 for a day or exact step.
std::int64_t months_of(const time::duration& d) noexcept
{
    return d.days != 0 ? 0 : std::int64_t{12} * d.years + d.months;
}

// Throws for the durations no grid is made of.
void check_duration(const time::duration& d)
{
    const bool exact_part = d.exact.tv_sec != 0 || d.exact.tv_nsec != 0;
    const bool date_part = d.years != 0 || d.months != 0 || d.days != 0;
    if (date_part && exact_part)
        throw_api_exception(zdr_e_internal_local, "cannot handle a duration with both date and time");
    if (d.years < 0 || d.months < 0 || d.days < 0 || to_nanoseconds(d.exact) < 0)
        throw_api_exception(zdr_e_internal_local, "bucket duration must not be negative");
}

} // namespace

zdr::timespec truncate_timestamp_to_duration(const zdr::timespec& t, const time::duration& d,
                                             const zdr::timespec& origin)
{
    if (zdr::is_null(t) || time::is_zero(d)) return t;
    check_duration(d);
    if (!time::has_calendar_part(d)) return floor_on_grid(t, to_nanoseconds(d.exact), origin);
    if (d.days != 0) return truncate_to_days(t, d, origin);
    const month_grid grid{origin, months_of(d)};
    return grid.point(grid.index_of(t));
}

zdr::timespec bucket_start(const zdr::timespec& t, const time::duration& d, std::int64_t origin)
{
    return truncate_timestamp_to_duration(t, d, from_nanoseconds(origin));
}

zdr::timespec next_bucket_start(const zdr::timespec& t, const time::duration& d, std::int64_t origin)
{
    if (zdr::is_null(t) || time::is_zero(d)) return t;
    check_duration(d);
    const zdr::timespec o = from_nanoseconds(origin);
    if (const std::int64_t months = months_of(d); months != 0) {
        const month_grid grid{o, months};
        return grid.point(grid.index_of(t) + 1);
    }
    const int128 step =
        d.days != 0 ? int128{day_period(d)} * time::seconds_per_day * ns_per_second : to_nanoseconds(d.exact);
    return held_in_range(to_nanoseconds(truncate_timestamp_to_duration(t, d, o)) + step);
}

std::optional<exact_period> exact_period_of(const time::duration& d) noexcept
{
    if (time::is_zero(d) || time::has_calendar_part(d)) return std::nullopt;
    const int128 step = to_nanoseconds(d.exact);
    if (step <= 0) return std::nullopt;
    const int128 seconds = step / ns_per_second;
    if (!fits_64(seconds)) return std::nullopt;
    return exact_period{static_cast<std::int64_t>(seconds), static_cast<std::int64_t>(step - seconds * ns_per_second)};
}

zdr::timespec step_from_point(const zdr::timespec& point, const exact_period& period) noexcept
{
    int128 seconds = int128{point.tv_sec} + period.seconds;
    std::int64_t nanoseconds = point.tv_nsec + period.nanoseconds;
    if (nanoseconds >= 1'000'000'000) {
        nanoseconds -= 1'000'000'000;
        ++seconds;
    }
    return held_in_range(seconds, nanoseconds);
}

std::vector<zdr::timespec> bucket_starts_in(std::span<const std::pair<zdr::timespec, zdr::timespec>> ranges,
                                            const time::duration& d, std::int64_t origin)
{
    std::vector<zdr::timespec> out;
    if (time::is_zero(d)) return out;
    // An exact grid steps by addition from one grid point to the next.
    const std::optional<exact_period> period = exact_period_of(d);
    for (const auto& [begin, end] : ranges) {
        for (zdr::timespec t = bucket_start(begin, d, origin); t < end;) {
            // Two ranges within one bucket share its start: listed once.
            if (out.empty() || out.back() < t) out.push_back(t);
            // Each start from the grid, not from the start before: month
            // starts on the 31st return to it after a shorter month.
            const zdr::timespec next =
                period && !zdr::is_null(t) ? step_from_point(t, *period) : next_bucket_start(t, d, origin);
            if (!(t < next)) break; // the last bucket reaches the end of time
            t = next;
        }
    }
    return out;
}

} // namespace zdr::query
