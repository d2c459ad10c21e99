// The pushed condition of an aggregated read (request 152) as the node
// double evaluates it: over one group of rows, after grouping and before the
// reply, a group staying only when the condition holds for it (two-valued,
// as a row condition).
//
// Each aggregation node (code, operand a column reference) is replaced by
// the group's finished value, computed here from the group's rows; the rest
// is evaluated as a row condition on the group's first row (the GROUP BY
// columns hold one value in a group). Finished values, nulls left out:
//   first (0), last (1)            the first or last value in time order
//   min (2), max (3)               of numbers and times
//   abs_min (16), abs_max (17)     the number nearest to or farthest from 0
//   count (8), distinct_count (22) int64
//   sum (9)                        double, or int64 wrapping
//   arithmetic_mean (4), sum_of_squares (10)   double
//   spread (11)                    max - min, in the column's kind
// No value gives the null of the column's kind (count: 0; mean and sum of
// squares: NaN). Any other code, or min and max of texts:
// kernel error 4 (evaluation_error).
#pragma once

#include <span>

#include "tests/support/node/conditions.hpp"

namespace zdr::test::node {

[[nodiscard]] bool test_group(const evaluator& e, const condition& c, std::span<const row_view> rows);

} // namespace zdr::test::node
