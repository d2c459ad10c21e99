// The cells of a result column: what the result assembly and the reads
// that fill result rows as they come write for a column's values.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "zdr/query/result/query_result.hpp"
#include "zdr/query_results/column/timestamped_column.hpp"
#include "zdr/zdr_api.h"

namespace zdr::query {

// The cell of a scalar row value in a column of `type`, or a none cell for
// a value that is null by the rows' one rule (zdr/serialization/null_values.hpp);
// the same whether the result owns its payloads or views the column's.
// Inline: the writers of cells run them once a cell.
[[nodiscard]] inline zdr_query_cell_t scalar_cell(std::int32_t type, std::int64_t value) noexcept
{
    if (is_null_value(value)) return none_cell();
    return typed_cell(type, static_cast<std::uint64_t>(value), 0);
}

[[nodiscard]] inline zdr_query_cell_t scalar_cell(std::int32_t type, double value) noexcept
{
    // An untyped (-1) column holds no values.
    if (is_null_value(value) || type == zdr_query_cell_none) return none_cell();
    return typed_cell(type, std::bit_cast<std::uint64_t>(value), 0);
}

[[nodiscard]] inline zdr_query_cell_t scalar_cell(std::int32_t type, const zdr::timespec& value) noexcept
{
    if (is_null_value(value)) return none_cell();
    return typed_cell(type, static_cast<std::uint64_t>(value.tv_sec), static_cast<std::uint64_t>(value.tv_nsec));
}

// Row j's cells of one result column, written into column `column` of the
// rows starting at `first_row` (`stride` cells apart); payloads are pooled
// in `pool`.
void fill_result_column(zdr_query_cell_t* first_row, std::size_t stride, std::size_t column, std::size_t rows,
                        const timestamped_column& values, payload_pool& pool);

// Runs job(0) .. job(count - 1), each once, on any threads, and returns
// when all are done (the cluster port's run_jobs).
using cell_job_runner = std::function<void(std::size_t, const std::function<void(std::size_t)>&)>;

// The cells of several result columns side by side: sources[i] into column
// i of `rows` rows of sources.size() cells each, starting at `first_row`, as
// fill_result_column writes them (a null source: none cells). With
// `run_jobs`, and when no source holds arrays, runs of rows are written as
// jobs on several threads: the pool then ends with the same copies and use
// counts as the one-thread fill leaves. Past the call's deadline it throws
// the time-out.
void fill_result_columns(zdr_query_cell_t* first_row, std::span<const timestamped_column* const> sources,
                         std::size_t rows, payload_pool& pool, const cell_job_runner* run_jobs);

// Rows [first, first + count) of one result column as the cells
// fill_result_column writes for them, into out[0 .. count), except that no
// payload is pooled: texts, blobs and arrays point into the column's own
// buffers, valid while the column lives unchanged. Rows past the column's
// values are none cells.
void column_cells(const timestamped_column& values, std::size_t first, std::size_t count, zdr_query_cell_t* out);

// The cell fill_result_column writes for the row that
// append_value_at_end(t, value) adds to a column of `type`, without the
// column: its payload pooled in `pool` as the column's would be (one more
// use of equal pooled bytes).
[[nodiscard]] zdr_query_cell_t appended_cell(std::int32_t type, const value_cell& value, payload_pool& pool);

} // namespace zdr::query
