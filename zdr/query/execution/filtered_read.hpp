// A plain read under a condition only the client can test, read in pieces
// and tested piece by piece (select_plan::filter_while_reading).
//
//   pieces     per table, runs of the shards the cluster holds of it (its
//              range estimate) that overlap the read's ranges, in time
//              order (from the last with `descending`): one shard first
//              (with a limit, in parts: its first 64th, the next 4, the
//              next 16, the rest), then twice as many each time, at most
//              about max_piece_rows rows (from the rows a shard held so
//              far); a table without known shards, or one not cut into
//              shards, is one piece
//   test       each piece's rows are tested on the condition as soon as it
//              is in; only the rows that pass are kept, so a read holds at
//              most what passed plus one piece
//   stop       with a passing limit, once that many rows of the table
//              passed; a piece is a span of time, so the rows kept are the
//              table's first (last) passing rows in time order, those at
//              the time of the last one kept included when reading from
//              the last (a descending order may show any of them first);
//              rows past the limit are dropped as each piece is tested
//   output     for a statement that shows its one table's columns as they
//              are (table_read_plan.hpp), the rows that pass are written as
//              the result's cells, piece by piece; otherwise they are filed
//              as the tables' bare columns, one row-time list a table, in
//              ascending time order as a whole read would give them
//
// A failing piece (a node that fails part-way) fails the statement.
#pragma once

#include <cstdint>
#include <vector>

#include "zdr/query/execution/select_run.hpp"
#include "zdr/sys/result_code.hpp"
#include "zdr/time/ranges.hpp"

namespace zdr::query {

// The largest piece a read aims at, in rows.
inline constexpr std::uint64_t max_piece_rows = std::uint64_t{1} << 20;

// The starts (ms) of the held shards that overlap `ranges` (normalised,
// half-open), ascending; empty when `shard_size` (ms) is not a shard size.
[[nodiscard]] std::vector<std::int64_t> overlapping_shards(const std::vector<time::time_range>& ranges,
                                                           const std::vector<std::int64_t>& shard_starts,
                                                           std::int64_t shard_size);

// `ranges` (normalised) clamped to the span of the shards [first, last]
// (starts in ms): from the first's start to the last's end.
[[nodiscard]] std::vector<time::time_range> clamp_to_shards(const std::vector<time::time_range>& ranges,
                                                            std::int64_t first, std::int64_t last,
                                                            std::int64_t shard_size);

// `ranges` (normalised) clamped to [begin, end) (ms).
[[nodiscard]] std::vector<time::time_range> clamp_to_span(const std::vector<time::time_range>& ranges,
                                                          std::int64_t begin_ms, std::int64_t end_ms);

// The next piece's width in shards, after `width`, from the rows and shards
// read so far: doubled, but at most about max_piece_rows rows, at least 1.
[[nodiscard]] std::uint64_t next_piece_width(std::uint64_t width, std::uint64_t rows_read,
                                             std::uint64_t shards_read) noexcept;

// The read stage's road for such a statement; sets run.filtered_by_read,
// and run.rows when the output is the rows as read.
[[nodiscard]] zdr_error_t read_filtering_pieces(select_run& run);

} // namespace zdr::query
