// The typed form of the window kernels for callers that rewrite one value
// array and need no result column: the moving transformations. Only the
// kinds whose finished value is a plain value of the column's own type are
// served here: arithmetic_mean, sum, min and max.
//
// out[i] receives the finished value of row i's window over `in` (null for a
// window without a non-null value); `out` may not alias `in`. `timestamps`
// is needed for range and trailing frames only (it may be empty for a rows
// frame); when given, it has as many rows as `in`.
#pragma once

#include <cstdint>
#include <span>

#include "zdr/aggregation/state/aggregation_type.hpp"
#include "zdr/query_results/windows/window_kernels.hpp"

namespace zdr::query::windows {

// Throws an internal error for another kind and for spans of other
// lengths.
template <typename T>
void window_values(zdr::aggregation_type kind, const window_frame& frame, std::span<const zdr::timespec> timestamps,
                   std::span<const T> in, std::span<T> out);

} // namespace zdr::query::windows
