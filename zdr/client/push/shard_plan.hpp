// Cutting the rows of a batch push into shards.
//
// A table is stored in shards of a fixed length S (milliseconds, its shard
// size); S = INT64_MAX means "not sliced": one shard starting at 0. The rows
// of each table (in timestamp order, though the cutting does not rely on it)
// become runs of consecutive rows that fall into one shard each: a shard
// entry {start, rows, truncate pieces}. Rows out of order give several
// entries for one shard (keys 10, 10, 5, 10 give {10, 2}, {5, 1}, {10, 1}).
//
// Row offsets, one per row of the tables that carry timestamps: the
// nanoseconds from the start of the row's shard, or, for an unsliced table,
// the row's absolute time in nanoseconds (capped at 9223372036854000000).
//
// In the truncate mode each table's truncate ranges are normalised and cut
// at shard boundaries into pieces; a shard holding pieces gets an entry of
// its own, or shares the entry of its rows when both fall into one shard.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "zdr/client/push/fan_out.hpp"
#include "zdr/zdr_api.h"

namespace zdr::client {

inline constexpr std::int64_t unsliced_shard_size = std::numeric_limits<std::int64_t>::max();
inline constexpr std::int64_t max_row_offset = 9223372036854000000;

struct shard_entry {
    std::int64_t shard_start = 0;
    std::uint64_t row_count = 0;
    std::uint64_t truncate_piece_count = 0;

    friend bool operator==(const shard_entry&, const shard_entry&) = default;
};

struct table_push_plan {
    std::uint64_t shard_count = 0;
    std::vector<std::string> column_names;     // the caller's column names, in order
    std::vector<std::uint64_t> column_indexes; // per pushed column, its index in the table
};

struct shard_plan {
    std::vector<shard_entry> entries;              // all tables, one after the other
    std::vector<table_push_plan> tables;           // one per table
    std::vector<std::int64_t> row_offsets;         // tables with timestamps, rows in order
    std::vector<zdr_time_range_t> truncate_pieces; // truncate mode: per table, in time order
};

// The start of the shard of a time point: floor(ms / S) * S, or 0 for an
// unsliced table.
[[nodiscard]] std::int64_t shard_key(const zdr_timespec_t& t, std::int64_t shard_size) noexcept;
// The row's offset as described above.
[[nodiscard]] std::int64_t row_offset(const zdr_timespec_t& t, std::int64_t shard_size) noexcept;

// Normalises `ranges` (empty ones dropped, sorted, overlapping or touching
// ones merged) and cuts each at the shard boundaries it crosses. Boundaries
// are found from the full time points of both ends.
[[nodiscard]] std::vector<zdr_time_range_t> split_ranges_at_shards(std::vector<zdr_time_range_t> ranges,
                                                                   std::int64_t shard_size);

// `schemas` holds one schema per table: its shard size and, per pushed
// column, the column's index. The rows of a long table without truncate
// pieces are cut in ranges side by side on `workers` (the same plan).
[[nodiscard]] shard_plan cut_rows_into_shards(std::span<const zdr_exp_batch_push_table_t> tables,
                                              std::span<const zdr_exp_batch_push_table_schema_t> schemas, bool truncate,
                                              worker_threads workers = {});

} // namespace zdr::client
