// The time ranges a statement reads: its IN RANGE intervals, normalised
// (empty ones dropped, sorted, touching and overlapping ones merged), then
// narrowed by the `$timestamp` comparisons with timestamp literals that ANDs
// reach from the root of each condition slot (PREWHERE, WHERE, the
// client-side WHERE, HAVING). Each comparison used for narrowing becomes
// TRUE in its slot, which is folded and classified again.
//
// An empty `time_ranges` means no time restriction: the ranges of a
// statement without IN that no comparison narrowed (the single range
// [1970-01-01, 5000-01-01)) are left empty. When the narrowing leaves no
// interval at all, no row can match: `where` then becomes the literal FALSE
// (class always_false), so that the empty list is never read as "no time
// restriction" with the time comparisons gone from the condition.
//
// IN RANGE with calendar restrictions (WITH MONTHS, DAYS, TIME or DATEPART)
// is refused with 0xf3000011 until the calendar expansion exists.
#pragma once

#include "zdr/query/analysis_context.hpp"
#include "zdr/query/ast/time_ranges.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

// Whether the IN clause filters by months, weekdays, times of day or DATEPART.
[[nodiscard]] bool is_calendar_restricted(const time_ranges_clause& clause) noexcept;

// The normalised explicit intervals of an IN clause without calendar
// filters.
[[nodiscard]] zdr::time::interval_list compute_time_ranges(const time_ranges_clause& clause);

[[nodiscard]] zdr_error_t resolve_time_ranges(const time_ranges_clause& clause, analysis_context& context);

} // namespace zdr::query
