// The cells of a result column: what the result assembly and the reads
// that fill result rows as they come write for a column's values.
#pragma once

#include <cstddef>

#include "zdr/query/result/query_result.hpp"
#include "zdr/query_results/column/timestamped_column.hpp"
#include "zdr/zdr_api.h"

namespace zdr::query {

// Row j's cells of one result column, written into column `column` of the
// rows starting at `first_row` (`stride` cells apart); payloads are pooled
// in `pool`.
void fill_result_column(zdr_query_cell_t* first_row, std::size_t stride, std::size_t column, std::size_t rows,
                        const timestamped_column& values, payload_pool& pool);

// Rows [first, first + count) of one result column as the cells
// fill_result_column writes for them, into out[0 .. count), except that no
// payload is pooled: texts, blobs and arrays point into the column's own
// buffers, valid while the column lives unchanged. Rows past the column's
// values are none cells.
void column_cells(const timestamped_column& values, std::size_t first, std::size_t count, zdr_query_cell_t* out);

} // namespace zdr::query
