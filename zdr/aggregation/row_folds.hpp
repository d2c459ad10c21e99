// Row folds: aggregation states built one row at a time on the client, for
// moving windows and for the aggregation of a whole result column.
//
// A fold starts from the empty state and takes the rows in row order. For
// each non-null row it builds the row's own state (make_row_state) and
// merges it into the accumulator under the aggregation's kernel code
// (zdr/aggregation/kernel_code.hpp); a null row (the smallest int64, any NaN)
// leaves the accumulator as it is. An accumulator holding another
// alternative than the code's for the row's value type, and every row of
// code 0 (the two-column statistics, row numbers, ...), give the invalid
// state, which absorbs every later row. Code 14 (the bare column) stays
// empty while it is empty.
//
// Alternatives per code, int64 rows / double rows:
//   1, 2, 6, 11, 12, 13  data point 5 / 4      3   adjacency 17 / 16
//   4   array 32 / 31                           5   count 1
//   7   geometric 21                            8   double sum 10 (of 1/x)
//   9   value counts 29 / 28                    10  fourth moments 26
//   15, 19, 20, 21  int64 sum 11 / double sum 10
//   16  q-digest 37 / 38                        17  third moments 25
//   18  spread 23 / 22                          22  change sum 20 / 19
//   23  t-digest 39                             24  second moments 24
// Int64 sums and products wrap; the double beside them is computed apart.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zdr/aggregation/kernel_code.hpp"
#include "zdr/aggregation/partial_result.hpp"
#include "zdr/zdr_api.h"

namespace zdr::aggregation {

// The state of one non-null row under kernel `Code`: for codes 0 and 14 the
// invalid and the empty state.
template <std::size_t Code, typename T>
[[nodiscard]] partial_result make_row_state(const zdr::timespec& timestamp, const T& value);

// The accumulator with one more row folded in (T: std::int64_t or double).
// Never fails: what cannot be folded gives the invalid state. Code 4 appends
// to the value array the accumulator shares, which the result shares too.
template <std::size_t Code, typename T>
[[nodiscard]] partial_result accumulate_row(const partial_result& accumulator, zdr::timespec timestamp, const T& value);

// The same with the kernel code chosen at run time; a code of 25 or more
// gives the invalid state.
[[nodiscard]] partial_result accumulate_row(std::size_t code, const partial_result& accumulator,
                                            zdr::timespec timestamp, const std::int64_t& value);
[[nodiscard]] partial_result accumulate_row(std::size_t code, const partial_result& accumulator,
                                            zdr::timespec timestamp, const double& value);
[[nodiscard]] partial_result accumulate_row(const query::aggregation_kernel_tag& code,
                                            const partial_result& accumulator, zdr::timespec timestamp,
                                            const std::int64_t& value);
[[nodiscard]] partial_result accumulate_row(const query::aggregation_kernel_tag& code,
                                            const partial_result& accumulator, zdr::timespec timestamp,
                                            const double& value);

// The t-digest a result holds, or null when it holds another alternative.
[[nodiscard]] const tdigest_state* as_tdigest(const partial_result& result) noexcept;

} // namespace zdr::aggregation

namespace zdr::query {

// Window scans over the row timestamps [first, last) of a column; a window
// holds the rows whose timestamps lie in [begin, end]. Timestamps compare by
// seconds, then nanoseconds, both signed.

// The first row whose timestamp is not before window.begin, or `last`.
[[nodiscard]] const zdr::timespec* first_row_at_or_after(const zdr::timespec* first, const zdr::timespec* last,
                                                         const zdr_time_range_t& window) noexcept;

// The first row whose timestamp is after window.end, or `last`.
[[nodiscard]] const zdr::timespec* first_row_after(const zdr::timespec* first, const zdr::timespec* last,
                                                   const zdr_time_range_t& window) noexcept;

// Whether `row` is not before `bound`.
[[nodiscard]] constexpr bool row_not_before(const zdr::timespec& bound, const zdr::timespec& row) noexcept
{
    return !(row < bound);
}

} // namespace zdr::query
