// Operations on the partial-state map of aggregated result columns: merging
// the same aggregated column obtained for several sources, and the quantile
// of each state (median, histogram, approximate_median, qdigest, tdigest).
#pragma once

#include <memory>

#include "zdr/aggregation/state/partial_result.hpp"
#include "zdr/query_results/column/timestamped_column.hpp"

namespace zdr::query {

// Walks both maps in key order. A key on one side only is taken from that
// side; at an equal key an empty state yields to the other side's, two
// non-empty states are merged under the kernel code of the left column's
// aggregation kind. After the common range, the tails' non-empty entries
// follow. The result has the left column's type code and aggregation kind,
// one row (the finished value) and one map entry per taken entry, in
// timestamp order. The operands are not changed.
void merge_aggregated_columns(std::shared_ptr<timestamped_column>& out, const timestamped_column& left,
                              const timestamped_column& right);

// A double column with one row per map entry of `column`, in map order:
// the entry's timestamp and the quantile q of its state.
void apply_quantile(std::shared_ptr<timestamped_column>& out, const timestamped_column& column, double q);

// The quantile q of the values behind one state: NaN for the empty state;
// the exact quantile of a value-to-count map (alternatives 28 and 29); the
// bucket walk of a quantile digest (37, 38); the interpolated quantile of a
// t-digest (39). Any other alternative throws zdr::api_exception 0xe3000002
// "quantile of a state that holds no quantile".
[[nodiscard]] double column_op_quantile(double q, const aggregation::partial_result& state);

} // namespace zdr::query
