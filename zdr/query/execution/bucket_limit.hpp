// A GROUP BY of time buckets alone with a LIMIT keeps its first (last)
// LIMIT + OFFSET buckets: every bucket of the statement's ranges is a row,
// empty or not, so the read needs only the span of those buckets.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "zdr/time/duration.hpp"
#include "zdr/time/ranges.hpp"

namespace zdr::query {

// Narrows `ranges` (ascending, normalised) to the first `n` buckets they
// make on the grid of `d` anchored at `origin` (nanoseconds since the
// epoch), or the last `n` when `descending`, and returns that span: from
// the first kept bucket's start to the last one's end, so that the buckets
// at its edges stay whole. Nothing changes, and none is returned, when the
// ranges make no more than `n` buckets or when the grid cannot be walked
// bucket by bucket (a duration bucket starts refuse, a bucket that reaches
// the end of time, more buckets than a statement may fill).
[[nodiscard]] std::optional<time::time_range> limit_ranges_to_buckets(std::vector<time::time_range>& ranges,
                                                                      const time::duration& d, std::int64_t origin,
                                                                      bool descending, std::uint64_t n);

// Clamps every range to `window`, dropping those left empty (the others
// keep their order). An empty list (the whole time line) becomes the
// window; a list left with nothing keeps one empty range, which reads
// nothing.
void clamp_ranges_to_window(std::vector<time::time_range>& ranges, const time::time_range& window);

} // namespace zdr::query
