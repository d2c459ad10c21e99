// Cutting a statement's time ranges along a table's shard (bucket) width:
// how many buckets a list of ranges covers, and chunks of a whole number of
// buckets whose inner boundaries fall on bucket boundaries, for the reads
// that go in several requests.
//
// Durations count whole seconds only (as milliseconds, the nanoseconds
// dropped); a range counts at least one bucket, an empty one too. A width
// of 0 or INT64_MAX means "one bucket" (no cutting).
#pragma once

#include <cstdint>
#include <vector>

#include "zdr/time/ranges.hpp"

namespace zdr::time {

[[nodiscard]] bool time_range_is_empty(const time_range& r) noexcept;

} // namespace zdr::time

namespace zdr::client {

struct bucket_count {
    std::int64_t count = 1;
    std::int64_t remainder_ms = 0;

    friend bool operator==(const bucket_count&, const bucket_count&) = default;
};

// The range's whole-second length in milliseconds over `width_ms` (at least
// 1), with the remainder.
[[nodiscard]] bucket_count range_bucket_count(const time::time_range& r, std::int64_t width_ms) noexcept;

[[nodiscard]] std::int64_t count_range_buckets(const std::vector<time::time_range>& ranges,
                                               std::int64_t width_ms) noexcept;

// Narrows `r` to its intersection with `other` when they overlap and counts
// the intersection's buckets; 1 (and `r` unchanged) when `r` is empty or
// they do not overlap.
[[nodiscard]] bucket_count intersect_range_bucket_count(time::time_range& r, const time::time_range& other,
                                                        std::int64_t width_ms) noexcept;

// `out` = the ranges cut into chunks of `factor` buckets: from each range's
// begin, a chunk ends `width x factor` ms later rounded up to the next whole
// millisecond and then to the next multiple of the width since the epoch,
// or at the range's end. Empty and reversed ranges yield nothing. With a
// width of 0 or INT64_MAX, no range or a factor of 0, `out` is a copy.
void split_ranges_by_buckets(std::vector<time::time_range>& out, const std::vector<time::time_range>& ranges,
                             std::int64_t width_ms, std::int64_t bucket_count, std::int64_t factor);

} // namespace zdr::client
