// The time ranges of a read narrowed by its condition: the comparisons of
// the row times with time literals that hold for every row the nodes send
// are folded into the ranges, and the condition sent keeps the rest. Both
// the read of a table (zdr/query/distributed/table_read.hpp) and the
// statement's analysis of its time ranges apply it.
#pragma once

#include <vector>

#include "zdr/query/expression/conditional_expression.hpp"
#include "zdr/time/ranges.hpp"

namespace zdr::query {

// Narrows `ranges` by the comparisons of `$timestamp` (or of `$timestamp AT
// TIME ZONE z`) with a time literal that ANDs reach from the root and
// returns the condition with those comparisons replaced by true; a zoned
// comparison next to a change of the zone's offset only bounds the ranges
// and stays. An upper bound alone starts a range at the epoch, a lower bound
// alone ends it at 5000-01-01. The ranges are normalised first; a range
// narrowed past its end keeps its begin as its end (it stays, empty). Nodes
// on the way to a replaced comparison are copied, never changed.
[[nodiscard]] conditional_expression push_down_time_ranges(std::vector<time::time_range>& ranges,
                                                           const conditional_expression& condition);

} // namespace zdr::query
