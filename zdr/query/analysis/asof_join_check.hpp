// The ASOF JOIN step of SELECT analysis: the join has what its kind needs
// and its sides are recorded for execution.
//
//   sides        the tables named in FROM are the left side, those named
//                after ASOF JOIN the right side (a table named on both
//                sides counts on both)
//   LEFT         exactly one table on the left, some table on the right
//   RIGHT        exactly one table on the right, some table on the left
//   FULL         exactly one table on each side
//   time ranges  some table on the left; a range to cut into time points
//   itself       a typed join of a table with itself is refused: every row
//                would only meet itself
//
// For a time-ranges join (ASOF JOIN RANGE(begin, end, step) with its
// calendar filters) the time points are the begin of every step of the
// range that the filters select; their number is bounded before anything is
// allocated. The messages and codes are in the .cpp beside the checks.
#pragma once

#include "zdr/query/analysis/conditions/condition_steps.hpp"

namespace zdr::query {

// The most time points a time-ranges join may generate.
inline constexpr std::uint64_t max_asof_time_points = 10'000'000;

[[nodiscard]] zdr_error_t prepare_asof_join(select_step_context& step);

} // namespace zdr::query
