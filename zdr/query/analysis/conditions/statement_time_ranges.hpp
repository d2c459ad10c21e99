// The time ranges a statement reads: its IN RANGE intervals, normalised
// (empty ones dropped, sorted, touching and overlapping ones merged), then
// narrowed by the `$timestamp` comparisons with timestamp literals that ANDs
// reach from the root of each condition slot (PREWHERE, WHERE, the
// client-side WHERE, and HAVING when it filters the rows read). Each
// comparison used for narrowing becomes TRUE in its slot, which is folded
// and classified again.
//
// An empty `time_ranges` means no time restriction: the ranges of a
// statement without IN that no comparison narrowed (the single range
// [1970-01-01, 5000-01-01)) are left empty. When the narrowing leaves no
// interval at all, no row can match: `where` then becomes the literal FALSE
// (class always_false), so that the empty list is never read as "no time
// restriction" with the time comparisons gone from the condition.
//
// With calendar restrictions (WITH MONTHS, DAYS, TIME or DATEPART) the IN
// ranges are first cut into the pieces the calendar selects
// (calendar_expansion.hpp); its refusals fail the step with their message.
#pragma once

#include <cstdint>
#include <string>

#include "zdr/query/analysis_context.hpp"
#include "zdr/query/ast/time_ranges.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

// Whether the IN clause filters by months, weekdays, times of day or DATEPART.
[[nodiscard]] bool is_calendar_restricted(const time_ranges_clause& clause) noexcept;

// The normalised intervals of an IN clause: its explicit intervals, or the
// pieces its calendar filters select in them. On a refusal `message` says
// why and `out` is left as it was.
[[nodiscard]] zdr_error_t compute_time_ranges(const time_ranges_clause& clause, zdr::time::interval_list& out,
                                              std::string& message);

// What the HAVING slot tests. Over a read that neither groups, aggregates
// nor joins, HAVING keeps rows as they were read, so its time comparisons
// narrow the read as WHERE's do. Otherwise it tests what the rows made: a
// group (a bucket's time is its start, not its rows': HAVING $timestamp <
// 00:00:20 keeps the whole 00:00 bucket of GROUP BY 1min) or a joined row
// (whose columns come from rows read before its time). Its comparisons then
// narrow nothing and stay in the slot for the HAVING stage.
enum class having_tests : std::uint8_t { rows_read, rows_made };

[[nodiscard]] zdr_error_t resolve_time_ranges(const time_ranges_clause& clause, analysis_context& context,
                                              having_tests having = having_tests::rows_read);

} // namespace zdr::query
