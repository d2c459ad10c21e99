// Moving-window transformations of one column's values, in place and in row
// order: the mean, sum, minimum or maximum of the non-null values in a
// trailing window that ends at each row, either the last N rows or the rows
// whose timestamps lie in (t - w, t] for a fixed length w.
//
// A row whose window holds no non-null value stays null (so do the rows
// before the first non-null one). Int64 sums wrap and the int64 mean
// truncates toward zero. These are the window kernels over a trailing frame
// (windows/window_kernels.hpp): linear in the rows whatever N, so a count
// far above the column's length costs only the column's length. The
// duration windows rely on ascending timestamps.
#pragma once

#include <cstdint>
#include <span>

#include "zdr/time/timespec.hpp"

namespace zdr::query {

enum class window_function : std::uint8_t { average, sum, min, max };

template <typename T>
void moving_window_rows(window_function f, std::span<T> values, std::uint64_t n);

template <typename T>
void moving_window_duration(window_function f, std::span<const zdr::timespec> timestamps, std::span<T> values,
                            const zdr::timespec& length);

} // namespace zdr::query
