// Final aggregation values as result-column cells: the result column's side
// of finalisation.
#pragma once

#include <cstdint>

#include "zdr/aggregation/finalize/finalize.hpp"
#include "zdr/query_results/column/timestamped_column.hpp"

namespace zdr::query {

// The cell of a final value. It borrows the value's bytes and elements, so it
// is valid while `value` (or a copy, or the moved-to value) lives. none gives
// the null cell; a count is a cell of type 4, a blob type 1, strings type 5,
// arrays of doubles, int64, blobs, timestamps and strings types 6 to 10.
[[nodiscard]] value_cell make_value_cell(const aggregation::result_value& value) noexcept;

// Finalises `state` as kind `kind` into `out` (passed empty) and returns the
// cell of `out`. A failure throws zdr::api_exception carrying the failure's
// result code (of the operation's origin) and no text; `state` and `out` are
// unchanged then.
[[nodiscard]] value_cell finalize_partial_result(aggregation::partial_result& state, std::uint8_t kind,
                                                 aggregation::result_value& out);

} // namespace zdr::query
