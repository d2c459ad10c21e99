// Moving-window transformations of one column's values, in place and in row
// order: the mean, sum, minimum or maximum of the non-null values in a
// trailing window that ends at each row, either the last N rows or the rows
// whose timestamps lie in (t - w, t] for a fixed length w.
//
// Rows before the first non-null one stay null; from there on a row whose
// window holds no non-null value stays null. Sums are running values (int64
// sums wrap), never recomputed from the window; the minimum and maximum
// rescan the window only when their extreme leaves it. The duration windows
// rely on ascending timestamps.
//
// A window of N rows keeps at most min(N, rows) slots, so a count far above
// the column's length costs only the column's length.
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
