// The query engine's port to the cluster's table maintenance: what REPAIR
// TABLE, TRIM TABLE, ANALYZE and SHOW DISK_USAGE ask of the nodes.
//
// Reached through cluster_operations::maintenance(); a port without it
// (null) makes these statements fail with 0xf3000011. The adapter over a
// client handle lives beside the cluster reads
// (zdr/query/distributed/maintenance_port.hpp).
//
// The table requests go to every node of the statement's ring, one per
// table and node: the k-th table (from 0) owns the client ids k·N to
// k·N + N − 1 (N nodes), and a reply's table is its id / N; an id at or above
// N·T fails the statement with the kernel's "internal kernel error".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "zdr/client/requests/named_id.hpp"
#include "zdr/query/table_listing.hpp"
#include "zdr/sys/result_code.hpp"
#include "zdr/time/ranges.hpp"

namespace zdr::query {

// One table as the statement's analysis listed it.
struct maintained_table {
    named_id table;
    table_columns columns;
};

// One shard a node found broken: its start (milliseconds since the epoch)
// and how many errors it has.
struct broken_shard {
    std::int64_t offset_ms = 0;
    std::uint64_t errors = 0;

    friend bool operator==(const broken_shard&, const broken_shard&) = default;
};

using repair_counts = std::array<std::uint64_t, 6>;

class maintenance_operations {
public:
    virtual ~maintenance_operations() = default;

    // Repair requests (190): per table, in order, the six counts summed over
    // every node. `mode` 0 or 1 (INDEX).
    [[nodiscard]] virtual zdr_error_t repair_tables(std::span<const maintained_table> tables,
                                                    std::span<const time::time_range> ranges, std::uint16_t mode,
                                                    std::vector<repair_counts>& out) = 0;
    // Trim requests (147): per table the (count, bytes) of the first node
    // whose reply was read; nothing for a table no node answered.
    [[nodiscard]] virtual zdr_error_t
    trim_tables(std::span<const maintained_table> tables, std::span<const time::time_range> ranges,
                std::vector<std::optional<std::pair<std::uint64_t, std::uint64_t>>>& out) = 0;
    // Analyze requests (143): per table the first non-empty list of broken
    // shards read; empty when no node found one.
    [[nodiscard]] virtual zdr_error_t analyze_tables(std::span<const maintained_table> tables,
                                                     std::span<const time::time_range> ranges,
                                                     std::vector<std::vector<broken_shard>>& out) = 0;
    // Disk usage (19 to each table's node, then 131 to every node for a
    // time-series entry): per table the bytes used.
    [[nodiscard]] virtual zdr_error_t disk_usage(std::span<const named_id> tables, std::vector<std::uint64_t>& out) = 0;
};

} // namespace zdr::query
