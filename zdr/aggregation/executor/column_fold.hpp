// Aggregation of whole runs of rows: the state of one kernel code folded
// over every row, the kernel chosen once per call and fed the non-null rows
// span by span.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "zdr/aggregation/state/partial_result.hpp"
#include "zdr/time/timespec.hpp"

namespace zdr::aggregation {

// Row i is (timestamps[i], values[i]); rows beyond the shorter span are not
// read. Null rows (zdr/serialization/null_values.hpp) are skipped; without
// any other row the state is the empty one. Kernel code 0 (and any code
// above 24) gives the invalid state once a row is folded, code 14 the empty
// state.
[[nodiscard]] partial_result fold_rows(std::size_t code, std::span<const zdr::timespec> timestamps,
                                       std::span<const std::int64_t> values);
[[nodiscard]] partial_result fold_rows(std::size_t code, std::span<const zdr::timespec> timestamps,
                                       std::span<const double> values);

} // namespace zdr::aggregation
