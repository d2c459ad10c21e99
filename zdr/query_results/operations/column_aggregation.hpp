// Aggregation of a whole result column into one row: every row folded into
// one partial aggregation state, which becomes the result's only row (its
// finished value) and its only map entry, so that columns of several sources
// can still be merged afterwards.
#pragma once

#include <cstdint>
#include <memory>

#include "zdr/aggregation/state/partial_result.hpp"
#include "zdr/query_results/column/result_rules.hpp"
#include "zdr/query_results/column/timestamped_column.hpp"

namespace zdr::query {

// aggregation_result_column_type: column/result_rules.hpp.

// The state of kernel `code` folded over every row of `store`. Storages
// without a fold for the code (the arrays always) give the empty state when
// they have no rows and the invalid state otherwise.
[[nodiscard]] aggregation::partial_result aggregate_column(std::size_t code, const column_store& store);
// The same, for a column of type code `type`: byte strings of a blob column
// (1) give blob states, of any other code string states. A kernel folds byte
// strings and timestamps when a kind that uses it accepts blob (string)
// or timestamp columns: byte strings fold for first, last, count, distinct
// counts, adjacent counts, array_accum and the bare column; timestamps for
// those and min, max, abs_min and abs_max (abs: the distance from the epoch).
[[nodiscard]] aggregation::partial_result aggregate_column(std::size_t code, const column_store& store,
                                                           std::int32_t type);

// The one-row column of `kind` over `operand`. Its row timestamp is the
// null timestamp, except for kind 21 (none), which takes the state's own.
void apply_aggregation(std::shared_ptr<timestamped_column>& out, const timestamped_column& operand, std::uint8_t kind);

} // namespace zdr::query
