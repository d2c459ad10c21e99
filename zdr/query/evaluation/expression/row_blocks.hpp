// The rows a table read fetched, as column references read them: blocks of
// rows sharing a base time, each with its values per column id, and the
// appenders that turn them into result columns.
//
// A row's time is the block's base (milliseconds since the epoch) plus its
// offset (nanoseconds): M = base + offset / 10^6 ms, then seconds M / 1000
// and nanoseconds (M mod 1000) x 10^6 + offset mod 10^6. Divisions round
// down, so a row before 1970 keeps its nanoseconds within 0..999,999,999
// (the seconds step down instead).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <variant>
#include <vector>

#include "zdr/query_results/column/timestamped_column.hpp"

namespace zdr::query {

// The values of one column in one block, one per row of the block. Byte
// ranges point into the fetched replies, which outlive the evaluation.
using block_values = std::variant<std::vector<std::span<const std::uint8_t>>, std::vector<double>,
                                  std::vector<std::int64_t>, std::vector<zdr::timespec>>;

// The column id under which a block holds its rows' indexes (int64), when
// the read asked for them.
inline constexpr std::uint64_t row_index_column_id = static_cast<std::uint64_t>(-2);

struct row_block {
    std::int64_t base_ms = 0;
    std::vector<std::int64_t> offsets_ns;
    std::unordered_map<std::uint64_t, block_values> columns;
};

// The result type a table column type reads as: 0 double, 1 blob, 2 int64,
// 3 timestamp, 4 string and 5 symbol as string; -1 (none) for the rest.
[[nodiscard]] std::int32_t result_type_of_table_type(std::int32_t table_type) noexcept;

[[nodiscard]] zdr::timespec row_block_time(std::int64_t base_ms, std::int64_t offset_ns) noexcept;

// Append every row of every block, in block order and row order, to a
// column of int64, double, timestamp or buffer storage; another storage
// throws std::bad_variant_access. A block without values for `id` appends a
// null per row (for buffers one empty buffer shared by those rows). Values
// of another kind than the storage's, or not one per row, come from a
// malformed reply: zdr_e_invalid_reply is thrown before that block's rows
// are appended.
void append_bucket_rows_int64(timestamped_column& column, std::span<const row_block> blocks, std::uint64_t id);
void append_bucket_rows_double(timestamped_column& column, std::span<const row_block> blocks, std::uint64_t id);
void append_bucket_rows_timestamp(timestamped_column& column, std::span<const row_block> blocks, std::uint64_t id);
void append_bucket_rows_blob(timestamped_column& column, std::span<const row_block> blocks, std::uint64_t id);

} // namespace zdr::query
