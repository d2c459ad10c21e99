// Aggregation states that value expressions make: the column of the
// timestamps an aggregated column's states record (agg_timestamp), and the
// single-value states that row folds start from.
#pragma once

#include <cstdint>
#include <memory>

#include "zdr/aggregation/state/partial_result.hpp"
#include "zdr/query_results/column/timestamped_column.hpp"

namespace zdr::query {

// One row per entry of the column's state map, in ascending bucket order:
// at the bucket's timestamp, the timestamp its state records (the null
// timestamp for states that record none). The new column keeps, per row, a
// timestamp state {bucket, recorded timestamp, count 0}. A column without
// states gives an empty timestamp column.
[[nodiscard]] std::shared_ptr<timestamped_column> make_agg_timestamp_column(const timestamped_column& aggregated);

} // namespace zdr::query

namespace zdr::aggregation {

// The states of one value: an array of that value (int64, double), and a
// double q-digest of error 0.01 holding it (empty for NaN).
[[nodiscard]] partial_result make_array_state_int64(std::int64_t value);
[[nodiscard]] partial_result make_array_state_double(double value);
[[nodiscard]] partial_result make_qdigest_state_double(double value);

} // namespace zdr::aggregation
