// Time ranges and recurring calendar windows, as the query language writes
// them after IN and in the WITH MONTHS / DAYS / TIME clauses.
//
// An interval is two time points, begin never after end once built by
// make_interval; whether end belongs to the range is up to whoever evaluates
// it. A calendar window (date_interval) keeps its ends as written for months
// and weekdays, so November to February is held as (11, 2) and wraps; a
// window of times of day always holds begin <= end.
#pragma once

#include <algorithm>
#include <chrono>
#include <compare>
#include <cstdint>
#include <functional>
#include <vector>

#include <tbb/scalable_allocator.h>

#include "zdr/time/timespec.hpp"

namespace zdr {

using identity = std::identity;

} // namespace zdr

namespace zdr::time {

struct interval {
    zdr::timespec begin{};
    zdr::timespec end{};

    // By begin, then end; equal when all four integers are equal.
    friend constexpr bool operator==(const interval&, const interval&) noexcept = default;
    friend constexpr std::strong_ordering operator<=>(const interval&, const interval&) noexcept = default;
};

// The ranges of one time restriction (the scalable allocator: statements
// carry them through the whole query).
using interval_list = std::vector<interval, tbb::scalable_allocator<interval>>;

// The earlier of a and b as begin, the later as end (a first when equal).
[[nodiscard]] constexpr interval make_interval(const zdr::timespec& a, const zdr::timespec& b) noexcept
{
    return b < a ? interval{b, a} : interval{a, b};
}

// A list holding make_interval(a, b) alone.
[[nodiscard]] inline interval_list make_interval_list(const zdr::timespec& a, const zdr::timespec& b)
{
    return interval_list{make_interval(a, b)};
}

namespace detail {

struct month_number {
    constexpr unsigned operator()(std::chrono::month m) const noexcept { return static_cast<unsigned>(m); }
};

struct weekday_c_encoding {
    constexpr unsigned operator()(std::chrono::weekday w) const noexcept { return w.c_encoding(); }
};

// A recurring window of one calendar kind. Ordered by the projection of
// begin, then of end. `period` is the number of values after which the kind
// repeats for the stages that evaluate windows (12 months are counted from
// 1, 7 weekdays, 0 where it does not apply); the grammars never read it.
template <typename T, int Period, typename Projection>
struct date_interval {
    static constexpr int period = Period;

    T begin{};
    T end{};

    friend constexpr bool operator==(const date_interval& a, const date_interval& b) noexcept
    {
        return a.begin == b.begin && a.end == b.end;
    }

    friend constexpr auto operator<=>(const date_interval& a, const date_interval& b) noexcept
    {
        const Projection p;
        if (const auto order = p(a.begin) <=> p(b.begin); order != 0) return order;
        return p(a.end) <=> p(b.end);
    }
};

// Sorted ascending with every element equal to its predecessor removed;
// overlapping or touching ranges stay apart. Serves time ranges and every
// kind of calendar window.
template <typename Vector>
[[nodiscard]] Vector normalize_intervals(Vector list)
{
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    return list;
}

} // namespace detail

using month_interval = detail::date_interval<std::chrono::month, 1, detail::month_number>;
using weekday_interval = detail::date_interval<std::chrono::weekday, 7, detail::weekday_c_encoding>;
using time_of_day_interval = detail::date_interval<std::chrono::nanoseconds, 0, zdr::identity>;

// The window of times of day between a and b, the smaller as begin.
[[nodiscard]] constexpr time_of_day_interval make_time_of_day_interval(std::chrono::nanoseconds a,
                                                                       std::chrono::nanoseconds b) noexcept
{
    return b < a ? time_of_day_interval{b, a} : time_of_day_interval{a, b};
}

} // namespace zdr::time
