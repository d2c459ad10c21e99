// How the table reads of one SELECT are cut into select batches: each batch
// goes out as one request per ring node holding one carrier request per
// table read it contains (the read's position in the statement is the
// carrier's tag), and every batch is in flight at the same time.
//
// Estimate of a read's shard count (estimate_shards): 1 for an unsharded
// table; 100 when nothing is known of the table's shards; otherwise, per
// range, the known shard starts s with s > begin (ms) - shard size whose
// time lies before the range end, summed over the ranges, at least 1.
//
// Placement, reads in statement order, width w (256): low = max(1, w / 2),
// high = max(2, 2w).
//   unsharded table          a batch of its own, then the load is `high`
//   estimate < low           packed into the current batch: the last one
//                            while its load is below `low`, else a new one
//                            (the load is compared before adding)
//   estimate < high          a batch of its own
//   shard starts known       split by shards: per range, the overlapping
//                            shards w at a time, each chunk [max(range
//                            begin, first start), min(range end, last start
//                            + shard size)] in a batch of its own; a range
//                            over no known shard sends nothing
//   otherwise                split by time over the table's bounds
// A read whose known shards overlap none of its ranges sends nothing at all:
// the cluster was asked what it holds of the table in this statement.
//
// A read placed by its ranges' length (the order-book reads, which know
// nothing of the table's shards) counts per range the whole seconds of its
// length x 1000 / shard size, at least 1 (an unsharded table: 1 in all).
// Below w it is a batch of its own; else every range is cut into chunks from
// its begin, each ending w shards' time after its start, rounded up to a
// multiple of the shard size since the epoch, never after the range's end,
// and each chunk is a batch of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "zdr/time/ranges.hpp"

namespace zdr::query {

inline constexpr std::uint64_t select_batch_width = 256;

// What the planner knows of one table read.
struct planned_table {
    std::int64_t shard_size = 0;                             // ms; <= 0 or INT64_MAX: unsharded
    const std::vector<std::int64_t>* shard_starts = nullptr; // ascending ms; null: not known
    std::pair<zdr::timespec, zdr::timespec> bounds{};        // {first, end}; zeros: not known
    std::vector<time::time_range> ranges;                    // non-empty [begin, end) ranges
    bool by_range_length = false;                            // placed by its ranges' length (above)
};

// One carrier request of a batch: the read (its position in the planner's
// input) over these ranges.
struct planned_read {
    std::size_t table = 0;
    std::vector<time::time_range> ranges;
};

using select_batch = std::vector<planned_read>;

[[nodiscard]] std::uint64_t estimate_shards(std::int64_t shard_size, const std::vector<std::int64_t>* shard_starts,
                                            const std::vector<time::time_range>& ranges);

// The shards a read of these ranges covers, counted from their lengths.
[[nodiscard]] std::uint64_t count_range_shards(std::int64_t shard_size, const std::vector<time::time_range>& ranges);

// The ranges cut into chunks of `width` shards (above).
[[nodiscard]] std::vector<time::time_range>
chunk_ranges(std::int64_t shard_size, const std::vector<time::time_range>& ranges, std::uint64_t width);

// The batches in creation order; a read without ranges is placed nowhere.
[[nodiscard]] std::vector<select_batch> plan_select_batches(std::span<const planned_table> tables,
                                                            std::uint64_t width = select_batch_width);

} // namespace zdr::query
