// Calendar filters of a time restriction: the months, weekdays, times of
// day and the DATEPART filter that cut plain [begin, end) ranges into the
// pieces they select (whole months, whole days, or pieces of days).
//
// All arithmetic is on UTC days of the proleptic Gregorian calendar: a day
// runs from 00:00:00 UTC to the next 00:00:00 UTC; no time zone takes part.
//
// Every filter given applies: a piece lies in a month of the month set, on a
// weekday of the weekday set and, with a DATEPART filter, satisfies it too
// (the DATEPART month and weekday sets narrow the restriction's own sets;
// the day of the month and the year add a condition of their own).
//
// DATEPART weekdays are numbered as ISO does, Monday 1 to Sunday 7, and
// "<" and ">" follow that order; 0 is Sunday as well (the C encoding that
// weekday names carry), so a name and its ISO number select the same days.
// A month, day of the month or weekday outside its range selects nothing
// ("month = 13", "day = 0"); the comparisons otherwise hold over the valid
// values only ("month < 15" is every month). "year != v" leaves out the
// year v. Comparisons are made on 64-bit values: no value overflows.
//
// The work of a split is bounded before anything is allocated:
// `piece_bound` is the most pieces (and days visited) a range can give, so
// a caller refuses a range of centuries cut into minutes up front.
#pragma once

#include <cstdint>
#include <vector>

#include "zdr/time/datepart.hpp"
#include "zdr/time/interval.hpp"
#include "zdr/time/ranges.hpp"

namespace zdr::time {

// The smallest and largest year a DATEPART year filter may name.
inline constexpr std::int32_t min_datepart_year = -32'768;
inline constexpr std::int32_t max_datepart_year = 32'767;

// Intersection of [b1, e1) and [b2, e2): with E the earlier end,
// [min(later begin, E), E); disjoint ranges give the empty range [E, E).
[[nodiscard]] time_range intersect_ranges(const time_range& a, const time_range& b) noexcept;

class calendar_filter {
public:
    // Empty month or weekday lists select every month or weekday. Month and
    // weekday windows wrap (November to February, Saturday to Sunday).
    calendar_filter(const std::vector<month_interval>& months, const std::vector<weekday_interval>& weekdays,
                    std::vector<time_of_day_interval> times_of_day, datepart_filter datepart);

    // The pieces the filter selects in `range`, in time order; adjacent
    // whole months or days are merged, pieces of days are not.
    [[nodiscard]] std::vector<time_range> split(const time_range& range) const;

    // An upper bound of the pieces split(range) builds and of the days or
    // months it visits (saturating, never wraps).
    [[nodiscard]] std::uint64_t piece_bound(const time_range& range) const noexcept;

    // Bit m (1..12) for each selected month, bit w (0 Sunday..6) for each
    // selected weekday, bit d (1..31) for each selected day of the month,
    // after the DATEPART filter narrowed them.
    [[nodiscard]] std::uint16_t month_mask() const noexcept { return months_; }
    [[nodiscard]] std::uint8_t weekday_mask() const noexcept { return weekdays_; }
    [[nodiscard]] std::uint32_t day_mask() const noexcept { return days_; }

private:
    struct plan; // the day spans and the kind of pieces of one range

    [[nodiscard]] plan plan_of(const time_range& range) const noexcept;

    std::uint16_t months_ = 0;
    std::uint8_t weekdays_ = 0;
    std::uint32_t days_ = 0;
    // The year filter (its sets are complete) or none.
    datepart_filter year_;
    bool selects_nothing_ = false;
    std::vector<time_of_day_interval> times_of_day_;
};

} // namespace zdr::time
