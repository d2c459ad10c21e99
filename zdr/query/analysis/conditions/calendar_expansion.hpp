// The calendar expansion of a statement's time restriction: the plain
// ranges that its WITH MONTHS, WITH DAYS, WITH TIME and DATEPART filters
// select within its IN ranges (zdr/time/calendar_filter.hpp has the rules).
//
// The pieces of different input ranges are neither sorted nor merged here;
// the caller normalises the list.
//
// Refused before any piece is built:
// - a DATEPART year outside -32768 to 32767: 0xc2000042;
// - a restriction that would cut its ranges into more than
//   `max_calendar_pieces` pieces (a range of centuries cut into minutes):
//   0xb2000040, "query too complex: ...".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zdr/query/ast/time_ranges.hpp"
#include "zdr/sys/result_code.hpp"
#include "zdr/time/ranges.hpp"

namespace zdr::query {

inline constexpr std::uint64_t max_calendar_pieces = 1'000'000;

// Whether the clause filters by months, weekdays, times of day or DATEPART.
[[nodiscard]] bool has_calendar_part(const time_ranges_clause& clause) noexcept;

// Replaces `out` with the pieces of every range of the clause, in the order
// of the ranges; on a refusal `out` is left empty and `message` says why.
// A clause without calendar part gives an empty list.
[[nodiscard]] zdr_error_t expand_time_ranges(const time_ranges_clause& clause, std::vector<zdr::time::time_range>& out,
                                             std::string& message);

} // namespace zdr::query
