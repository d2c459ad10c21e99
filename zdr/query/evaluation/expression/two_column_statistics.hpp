// The statistics of two columns: covariance, correlation, slope and the
// time-weighted average, each one double from two series of doubles.
//
// Series functions (NaN when the lengths differ or either is empty). Nulls
// are NaN; covariance, correlation and slope leave out every pair with a NaN
// on either side, as a missing value:
//   series_covariance   population covariance, by an online recurrence
//   series_correlation  Pearson correlation (NaN for one pair)
//   series_slope        least-squares slope of second = c0 + c1 x first
//                       (covariance over variance, two passes); NaN for
//                       fewer than two pairs; a first series without
//                       variance throws zdr::api_exception 0xc2000018
//   series_time_weighted_average
//                       each non-NaN value held until the next non-NaN
//                       value's time, summed and divided by the whole span
//                       (the last value carries no weight); NaN when
//                       no value is held for any stretch
//
// apply_two_column_statistic converts both columns to doubles (int64 as
// their value, timestamps as seconds since the epoch, texts and blobs as
// hashed_bytes of their bytes) and appends one row at the null timestamp to
// `out`; over array columns (one array per row, as a grouped column holds)
// one row per row of the first, NaN where either row has no array.
#pragma once

#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "zdr/query_results/column/timestamped_column.hpp"

namespace zdr::query {

// The value of a timestamp as seconds since the epoch, from its exact
// nanoseconds (128-bit: any year) rounded once.
[[nodiscard]] double seconds_since_epoch(const zdr::timespec& t) noexcept;
// A text or blob as a double: the 64-bit XXH3 hash (no seed) of its bytes,
// as an unsigned integer rounded to double. Equal bytes give equal doubles;
// the empty (null) value hashes no bytes.
[[nodiscard]] double hashed_bytes(const void* data, std::size_t size) noexcept;

[[nodiscard]] double series_covariance(std::span<const double> first, std::span<const double> second) noexcept;
[[nodiscard]] double series_correlation(std::span<const double> first, std::span<const double> second) noexcept;
[[nodiscard]] double series_slope(std::span<const double> first, std::span<const double> second);
[[nodiscard]] double series_time_weighted_average(std::span<const double> values,
                                                  std::span<const double> times) noexcept;

using series_statistic = double (*)(std::span<const double>, std::span<const double>);

void apply_two_column_statistic(series_statistic statistic, timestamped_column& out, const timestamped_column& first,
                                const timestamped_column& second);

// Before a time-weighted average over a statement restricted to [B, E)
// (the begin of its first range, the end of its last): a value column with
// rows gets a null row at B in front and a copy of its last row at E, and
// the time column B and E likewise, so that the average covers the whole
// range. `ranges` empty: nothing changes.
void extend_time_weighted_series(timestamped_column& values, timestamped_column& times,
                                 std::span<const std::pair<zdr::timespec, zdr::timespec>> ranges);

} // namespace zdr::query
