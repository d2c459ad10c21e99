// The query engine's table maintenance port over a client handle.
//
//   repair_tables, trim_tables, analyze_tables
//                one request per table (190, 147, 143; bodies of
//                client/bodies/every_node.hpp) to every node of the
//                statement's ring, one batch per node; a reply's table is
//                its client id / N. Repair counts are summed over the nodes;
//                trim keeps the first (count, bytes) read per table, analyze
//                the first non-empty list of broken shards.
//   disk_usage   request 19 per table to its node (the entry's type and
//                bytes), then for a time-series entry (type 18) request 131
//                to every node of a fresh view of the ring, the nodes' bytes
//                added to the entry's.
#pragma once

#include "zdr/query/distributed/statement_ring.hpp"
#include "zdr/query/maintenance_operations.hpp"

namespace zdr::query {

class client_maintenance_operations final : public maintenance_operations {
public:
    // `statement_ring`: the statement's ring snapshot, or null for the
    // handle's current view; it must outlive the calls.
    client_maintenance_operations(client::handle& handle, const chord::ring_vector* statement_ring) noexcept
        : handle_{handle}, ring_{statement_ring}
    {}

    [[nodiscard]] zdr_error_t repair_tables(std::span<const maintained_table> tables,
                                            std::span<const time::time_range> ranges, std::uint16_t mode,
                                            std::vector<repair_counts>& out) override;
    [[nodiscard]] zdr_error_t
    trim_tables(std::span<const maintained_table> tables, std::span<const time::time_range> ranges,
                std::vector<std::optional<std::pair<std::uint64_t, std::uint64_t>>>& out) override;
    [[nodiscard]] zdr_error_t analyze_tables(std::span<const maintained_table> tables,
                                             std::span<const time::time_range> ranges,
                                             std::vector<std::vector<broken_shard>>& out) override;
    [[nodiscard]] zdr_error_t disk_usage(std::span<const named_id> tables, std::vector<std::uint64_t>& out) override;

private:
    client::handle& handle_;
    const chord::ring_vector* ring_;
};

} // namespace zdr::query
