// Lists of half-open time ranges [begin, end).
#pragma once

#include <utility>
#include <vector>

#include "zdr/time/timespec.hpp"

namespace zdr::time {

// begin, then end; compared lexicographically.
using time_range = std::pair<zdr::timespec, zdr::timespec>;

// Normalises a list in place, without allocating: ranges with end == begin
// go, the rest are sorted by begin then end, and ranges that overlap or touch
// are merged, leaving a strictly increasing list of disjoint ranges. A range
// whose end lies before its begin is kept and sorted like any other.
void normalize_ranges(std::vector<time_range>& ranges) noexcept;

} // namespace zdr::time
