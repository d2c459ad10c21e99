// A column of one value per group laid on the rows of another.
#pragma once

#include "zdr/query_results/column/timestamped_column.hpp"

namespace zdr::query {

// Reshapes `column` onto the rows of `model`: the model's row times, the
// column's first value on every row (the last values dropped when the
// column is longer). An empty column is left as it is.
void fit_to_timestamps(timestamped_column& column, const timestamped_column& model);

} // namespace zdr::query
