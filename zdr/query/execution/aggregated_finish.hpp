// Finished values of group states read where the states stand, for the
// filing of merged groups as result rows.
#pragma once

#include "zdr/aggregation/merge/group_state.hpp"
#include "zdr/aggregation/state/aggregation_records.hpp"
#include "zdr/query_results/column/timestamped_column.hpp"

namespace zdr::query {

// The cell of a state of the commonest kinds (counts, sums, means, chosen
// rows) under the finishing step `step` of its aggregation, as
// finalize_partial_result and its cell give it, with no partial result made
// for it. False for any other state, which takes the general road
// (timestamped_column::push_value).
[[nodiscard]] bool finished_in_place(const aggregation::group_state& s, aggregation::finalize_step step,
                                     value_cell& cell);

} // namespace zdr::query
