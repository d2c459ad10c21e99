// Order-dependent transformations of a numeric column: cumulative sum and
// product, exponential moving average, MACD, RSI and the moving windows
// (moving_windows.hpp). They rewrite the values of a copy in row order;
// timestamps, row count and row order never change. Int64 (and count) and
// double columns transform; every other storage is refused.
//
// Rows before the first non-null value stay null; a null row after it takes
// the running value (sum, product, average) of the rows before it.
//
// Codes, every check made before a value is written:
//   0xb1000022  a storage other than int64 or double
//   0xc2000018  a row count of 0, or a window duration that is zero,
//               negative in its calendar or exact part, or too long
//   0xc2000042  a MACD or RSI parameter that is not a count, or too many
//   0xe3000002  no transformation kind, a window kind without exactly one
//               parameter, a text parameter, an EMA over a duration
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "zdr/query_results/column/timestamped_column.hpp"
#include "zdr/query_results/kernels/operation_tags.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

// Rewrites `column`'s values in place; 0 on success (nothing written
// otherwise).
[[nodiscard]] zdr_error_t apply_transformation(timestamped_column& column, transformation_kind kind,
                                               const transformation_arguments& arguments);

// A copy of `operand` transformed; a non-zero code is thrown as
// zdr::api_exception.
// The operand is never changed.
[[nodiscard]] std::shared_ptr<timestamped_column> transform_column(const timestamped_column& operand,
                                                                   transformation_kind kind,
                                                                   const transformation_arguments& arguments);

// The fixed length of a window duration (a year 31,556,952 s, a month
// 2,629,746 s, a day 86,400 s), or nothing when the duration is not a
// valid window.
[[nodiscard]] std::optional<zdr::timespec> window_length(const zdr::time::duration& d) noexcept;

} // namespace zdr::query
