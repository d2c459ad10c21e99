// The time restrictions statements carry: the IN clause of SELECT, ANALYZE,
// DELETE, REPAIR TABLE, TRIM TABLE and UPDATE, the range generator of a
// time-ranges ASOF JOIN, the range of a sub-select and the grouped ranges
// of ORDERBOOK. The grammars only record what was written (bounds ordered,
// lists sorted and without duplicates); evaluation happens elsewhere.
#pragma once

#include <span>
#include <variant>
#include <vector>

#include "zdr/query_results/column/identifier.hpp"
#include "zdr/time/datepart.hpp"
#include "zdr/time/duration.hpp"
#include "zdr/time/interval.hpp"
#include "zdr/time/ranges.hpp"
#include "zdr/time/timespec.hpp"

namespace zdr::query {

// 1970-01-01T00:00:00Z to 5000-01-01T00:00:00Z: a statement without IN.
inline constexpr zdr::time::interval default_time_range{zdr::timespec{0, 0}, zdr::timespec{95'617'584'000, 0}};

// Whether `ranges` are that default alone: the whole time line, which
// restricts nothing.
[[nodiscard]] inline bool is_whole_time_line(std::span<const zdr::time::time_range> ranges) noexcept
{
    return ranges.size() == 1 && ranges.front().first == default_time_range.begin &&
           ranges.front().second == default_time_range.end;
}

// IN [RANGE(...), ...] WITH MONTHS IN ... WITH DAYS IN ... WITH TIME IN ...
// WITH DATEPART(...). After a parse `ranges` is never empty, sorted and
// without duplicates; a calendar list is empty when its clause was not
// written; `datepart` is all zero without a filter.
struct time_ranges_clause {
    zdr::time::interval_list ranges{default_time_range};
    std::vector<zdr::time::month_interval> months;
    std::vector<zdr::time::weekday_interval> weekdays;
    std::vector<zdr::time::time_of_day_interval> times_of_day;
    zdr::time::datepart_filter datepart;

    friend bool operator==(const time_ranges_clause&, const time_ranges_clause&) = default;
};

// RANGE(begin, end, step) WITH MONTHS IN ... WITH DAYS IN ... WITH TIME IN
// ...: exactly one range after a parse, the step as written (unsigned
// counts), a calendar list empty when its clause was not written.
struct time_ranges_join_clause {
    zdr::time::interval_list ranges;
    zdr::time::duration step;
    std::vector<zdr::time::month_interval> months;
    std::vector<zdr::time::weekday_interval> weekdays;
    std::vector<zdr::time::time_of_day_interval> times_of_day;

    friend bool operator==(const time_ranges_join_clause&, const time_ranges_join_clause&) = default;
};

// The range of a sub-select, both bounds as written: a name (resolved per
// row), a time point, or for the end an offset added to the begin (an
// offset written with "-" is stored negated).
struct sub_time_interval {
    using begin_type = std::variant<identifier, zdr::timespec>;
    using end_type = std::variant<identifier, zdr::timespec, zdr::time::duration>;

    begin_type begin;
    end_type end;

    friend bool operator==(const sub_time_interval&, const sub_time_interval&) = default;
};

// An ORDERBOOK range and its grouping duration (all zero for $timestamp).
struct grouped_time_interval {
    zdr::time::interval range;
    zdr::time::duration group_duration;

    friend bool operator==(const grouped_time_interval&, const grouped_time_interval&) = default;
};

} // namespace zdr::query
