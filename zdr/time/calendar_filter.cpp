#include "zdr/time/calendar_filter.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "zdr/time/arithmetic.hpp"
#include "zdr/time/calendar.hpp"

namespace zdr::time {

// Named after the file: the library builds in unity batches, where an
// anonymous namespace is shared with the neighbouring files.
namespace calendar_filter_detail {

constexpr std::uint16_t all_months = 0x1ffe;    // bits 1..12
constexpr std::uint8_t all_weekdays = 0x7f;     // bits 0..6
constexpr std::uint32_t all_days = 0xfffffffeu; // bits 1..31
constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64_min = std::numeric_limits<std::int64_t>::min();

// Whether `x relation v` holds; false for a relation outside 1..6.
bool holds(std::int64_t x, relationship relation, std::int64_t v) noexcept
{
    switch (relation) {
    case relationship::equal: return x == v;
    case relationship::not_equal: return x != v;
    case relationship::less: return x < v;
    case relationship::less_equal: return x <= v;
    case relationship::greater: return x > v;
    case relationship::greater_equal: return x >= v;
    default: return false;
    }
}

// The bits of an interval of a cycle of `count` values from `first` that
// wraps: its begin and the values after it up to and including its end (at
// most a whole cycle).
std::uint32_t wrapping_interval_bits(unsigned begin, unsigned end, unsigned first, unsigned count) noexcept
{
    std::uint32_t bits = 0;
    unsigned value = begin;
    for (unsigned step = 0; step < count; ++step) {
        bits |= 1u << value;
        if (value == end) break;
        value = (value - first + 1) % count + first;
    }
    return bits;
}

// The bits of the values first..last for which `value relation v` holds.
std::uint32_t values_that_hold(unsigned first, unsigned last, relationship relation, std::int64_t v) noexcept
{
    std::uint32_t bits = 0;
    for (unsigned value = first; value <= last; ++value)
        if (holds(value, relation, v)) bits |= 1u << value;
    return bits;
}

// The day that holds second s: s / 86400 rounded towards minus infinity.
std::int64_t day_of(std::int64_t seconds) noexcept { return floor_div(seconds, seconds_per_day); }

// 00:00:00 of a day, saturated at the ends of the 64-bit second range.
zdr::timespec day_start(std::int64_t day) noexcept
{
    std::int64_t seconds = 0;
    if (__builtin_mul_overflow(day, seconds_per_day, &seconds)) seconds = day < 0 ? int64_min : int64_max;
    return zdr::timespec{seconds, 0};
}

// The weekday of a day, Sunday 0 (1970-01-01 was a Thursday).
unsigned weekday_of(std::int64_t day) noexcept { return static_cast<unsigned>(floor_mod(day + 4, 7)); }

std::uint64_t saturate(__int128 n) noexcept
{
    if (n < 0) return 0;
    if (n > static_cast<__int128>(std::numeric_limits<std::uint64_t>::max()))
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(n);
}

bool is_empty(const time_range& r) noexcept { return !(r.first < r.second); }

// Appends whole-month or whole-day pieces, joining a piece to the one
// before when it begins where that one ends.
void append_merged(std::vector<time_range>& out, const time_range& piece)
{
    if (is_empty(piece)) return;
    if (!out.empty() && out.back().second == piece.first) {
        out.back().second = piece.second;
        return;
    }
    out.push_back(piece);
}

} // namespace calendar_filter_detail

time_range intersect_ranges(const time_range& a, const time_range& b) noexcept
{
    const zdr::timespec end = std::min(a.second, b.second);
    const zdr::timespec later_begin = std::max(a.first, b.first);
    return time_range{std::min(later_begin, end), end};
}

// Up to two spans of days, both ends included (two for "year != v").
struct calendar_filter::plan {
    struct span {
        std::int64_t first = 0;
        std::int64_t last = -1;
    };
    span spans[2]{};
    int span_count = 0;
    bool whole_months = false; // else whole days or pieces of days
};

calendar_filter::calendar_filter(const std::vector<month_interval>& months,
                                 const std::vector<weekday_interval>& weekdays,
                                 std::vector<time_of_day_interval> times_of_day, datepart_filter datepart)
    : times_of_day_(std::move(times_of_day))
{
    using namespace calendar_filter_detail;
    // Intervals wrap: each names its first value and the ones after it up to
    // and including its last one (at most a whole cycle).
    if (months.empty()) months_ = all_months;
    for (const month_interval& m : months) {
        const auto begin = static_cast<unsigned>(m.begin);
        const auto end = static_cast<unsigned>(m.end);
        if (begin < 1 || begin > 12 || end < 1 || end > 12) continue;
        months_ = static_cast<std::uint16_t>(months_ | wrapping_interval_bits(begin, end, 1, 12));
    }
    if (weekdays.empty()) weekdays_ = all_weekdays;
    for (const weekday_interval& w : weekdays)
        weekdays_ = static_cast<std::uint8_t>(weekdays_ |
                                              wrapping_interval_bits(w.begin.c_encoding(), w.end.c_encoding(), 0, 7));
    days_ = all_days;

    const std::int64_t v = datepart.value;
    switch (datepart.part) {
    case datepart::none: break;
    case datepart::year: year_ = datepart; break;
    case datepart::month:
        months_ &= static_cast<std::uint16_t>(values_that_hold(1, 12, datepart.relationship, v));
        break;
    case datepart::day: days_ = values_that_hold(1, 31, datepart.relationship, v); break;
    case datepart::weekday: {
        // ISO order, Monday 1 to Sunday 7; Sunday written by name is 0. The
        // mask counts Sunday as bit 0.
        const std::uint32_t iso = values_that_hold(1, 7, datepart.relationship, v == 0 ? 7 : v);
        weekdays_ &= static_cast<std::uint8_t>((iso & 0x7eu) | (iso >> 7));
        break;
    }
    default: selects_nothing_ = true; break;
    }
    if (months_ == 0 || weekdays_ == 0 || days_ == 0) selects_nothing_ = true;
}

calendar_filter::plan calendar_filter::plan_of(const time_range& range) const noexcept
{
    using namespace calendar_filter_detail;
    plan p;
    if (selects_nothing_) return p;
    const std::int64_t first = day_of(range.first.tv_sec);
    const std::int64_t last = day_of(range.second.tv_sec); // a range ending at midnight reaches that day
    if (first > last) return p;
    p.whole_months = times_of_day_.empty() && weekdays_ == all_weekdays && days_ == all_days;

    if (year_.empty()) {
        p.spans[p.span_count++] = {first, last};
        return p;
    }
    const std::int64_t v = year_.value;
    const std::int64_t january_first = days_from_civil(v, 1, 1);
    const std::int64_t december_last = days_from_civil(v, 12, 31);
    plan::span s{first, last};
    switch (year_.relationship) {
    case relationship::equal: s = {std::max(first, january_first), std::min(last, december_last)}; break;
    case relationship::not_equal:
        // The year v is left out: the days before it and the days after it.
        p.spans[p.span_count++] = {first, std::min(last, january_first - 1)};
        s = {std::max(first, december_last + 1), last};
        break;
    case relationship::less: s.last = std::min(last, january_first - 1); break;
    case relationship::less_equal: s.last = std::min(last, december_last); break;
    case relationship::greater: s.first = std::max(first, december_last + 1); break;
    case relationship::greater_equal: s.first = std::max(first, january_first); break;
    default: break; // no comparison: the span stays as it is
    }
    p.spans[p.span_count++] = s;
    return p;
}

std::uint64_t calendar_filter::piece_bound(const time_range& range) const noexcept
{
    using namespace calendar_filter_detail;
    const plan p = plan_of(range);
    __int128 total = 0;
    for (int i = 0; i < p.span_count; ++i) {
        const plan::span& s = p.spans[i];
        if (s.first > s.last) continue;
        if (p.whole_months) {
            const civil_date a = civil_from_days(s.first);
            const civil_date b = civil_from_days(s.last);
            total += (static_cast<__int128>(b.year) - a.year) * 12 + (static_cast<__int128>(b.month) - a.month) + 1;
        } else {
            const __int128 days = static_cast<__int128>(s.last) - s.first + 1;
            total += days * static_cast<__int128>(std::max<std::size_t>(1, times_of_day_.size()));
        }
    }
    return saturate(total);
}

std::vector<time_range> calendar_filter::split(const time_range& range) const
{
    using namespace calendar_filter_detail;
    std::vector<time_range> out;
    const plan p = plan_of(range);
    for (int i = 0; i < p.span_count; ++i) {
        const plan::span& s = p.spans[i];
        if (s.first > s.last) continue;
        civil_date ym = civil_from_days(s.first);
        const civil_date end = civil_from_days(s.last);
        // Year-months from the span's first to its last, in order.
        for (;; ym.month = ym.month % 12 + 1, ym.year += ym.month == 1 ? 1 : 0) {
            if (ym.year > end.year || (ym.year == end.year && ym.month > end.month)) break;
            if ((months_ & (1u << ym.month)) == 0) continue;
            const std::int64_t month_first = days_from_civil(ym.year, ym.month, 1);
            const unsigned length = last_day_of_month(ym.year, ym.month);
            if (p.whole_months) {
                append_merged(out, intersect_ranges({day_start(month_first), day_start(month_first + length)}, range));
                continue;
            }
            const std::int64_t from = std::max(month_first, s.first);
            const std::int64_t to = std::min<std::int64_t>(month_first + length - 1, s.last);
            for (std::int64_t day = from; day <= to; ++day) {
                const auto day_number = static_cast<unsigned>(day - month_first + 1);
                if ((days_ & (1u << day_number)) == 0 || (weekdays_ & (1u << weekday_of(day))) == 0) continue;
                const zdr::timespec start = day_start(day);
                if (times_of_day_.empty()) {
                    append_merged(out, intersect_ranges({start, day_start(day + 1)}, range));
                    continue;
                }
                // Offsets may pass midnight either way; pieces of days stay apart.
                for (const time_of_day_interval& t : times_of_day_) {
                    if (!(t.begin < t.end)) continue;
                    zdr::timespec b = start;
                    zdr::timespec e = start;
                    add_nanoseconds(b, t.begin.count());
                    add_nanoseconds(e, t.end.count());
                    const time_range piece = intersect_ranges({b, e}, range);
                    if (!is_empty(piece)) out.push_back(piece);
                }
            }
        }
    }
    // Keep the run of pieces that lies within the range.
    const auto within = [&](const time_range& r) { return !(r.first < range.first) && !(range.second < r.second); };
    const auto keep_from = std::find_if(out.begin(), out.end(), within);
    const auto keep_to = std::find_if_not(keep_from, out.end(), within);
    out.erase(keep_to, out.end());
    out.erase(out.begin(), keep_from);
    return out;
}

} // namespace zdr::time
