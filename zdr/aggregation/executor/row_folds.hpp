// Row folds: one row folded into a held partial aggregation state, for the
// window kernels (the state of a single row, query_results/windows) and any
// caller that receives rows one at a time.
//
// A null row (zdr/serialization/null_values.hpp) leaves the held state as it
// is. Otherwise the row goes through the typed kernel of the kernel code
// (kernels/typed_state.hpp), resumed from the held state: an empty held
// state starts the kernel afresh, a held state of another alternative than
// the code's for the row's value type gives the invalid state (which then
// absorbs every later row). Code 0 (the two-column statistics, row numbers,
// ...) gives the invalid state at every row, code 14 (the bare column) keeps
// an empty state empty and turns any other invalid. The result is the state
// a whole-column fold of the same rows gives (executor/column_fold.hpp).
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

#include "zdr/aggregation/state/kernel_code.hpp"
#include "zdr/aggregation/state/partial_result.hpp"
#include "zdr/zdr_api.h"

namespace zdr::aggregation {

// The held state with one more row folded in. Never fails but for memory:
// what cannot be folded gives the invalid state; a code of 25 or more gives
// the invalid state. Code 4 appends to the value array the held state shares,
// which the result shares too.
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
// seconds, then nanoseconds, both signed. These scan linearly from `first`:
// the window kernels (query_results/windows) step or search instead, so that
// a sweep does not cost the square of its rows.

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
