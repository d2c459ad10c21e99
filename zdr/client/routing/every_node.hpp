// Requests for every node: table-wide operations that any node may serve in
// part. The request is encoded once; the walk gives each ring node its
// carrier requests over it, addressed to the node's own id, with the record's
// request context.
//
// The walk is chord::walk_ring on the record's copy: ascending id from the
// smallest, each node once. Its two shapes:
//   groups   fill_node_groups makes each node's group as the walk meets the
//            node and lets the caller fill it (one or several requests);
//            group_on_every_node is its one-request form: client ids
//            numbered in walk order from the caller's counter (0, 1, 2 ...
//            for a fresh one) and the caller's flags with 8 set. The groups then go through the batched run
//            (node_batches.hpp) and each node's replies to the policy's
//            consume step.
//   pending  queue_on_every_node appends one request per node to the record's
//            pending batch, so that several walks (one per table, say) share
//            one record; group_pending_requests (tables/every_node_requests.hpp)
//            then moves them into the groups, each node's in walk order.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "zdr/client/routing/node_batches.hpp"
#include "zdr/client/routing/ring_walk.hpp"

namespace zdr::client {

inline constexpr std::uint16_t every_node_flag = chord::flag_follower; // 8

// Client ids of one walk's requests: numbered from the caller's counter (one
// per node, the counter left one past the last), or the counter's value on
// every node, a tag that tells the replies of one request from another's.
enum class client_id_rule : std::uint8_t { numbered, same_on_every_node };

// Runs `fill(routing::node_group&, const chord::node_info&) -> zdr_error_t`
// once per node on the node's fresh group; a failing fill ends the walk with
// its code. The groups are reserved for the whole ring first.
template <typename Fill>
[[nodiscard]] zdr_error_t fill_node_groups(routing::grouping_record& record, Fill&& fill)
{
    record.groups.reserve(record.groups.size() + record.ring.size());
    return chord::walk_ring(record.ring, [&](const chord::node_info& node) -> zdr_error_t {
        auto [group, made] = record.groups.emplace(node.id);
        // Back at a node without passing the start: the copy is not a ring.
        if (!made) return zdr_e_internal_local;
        return fill(*group, node);
    });
}

// Fills the record with one carrier request per ring node. An empty ring is
// refused first (its log line and 0xd2000012); an encoding failure is mapped
// with the local origin and nothing is grouped.
[[nodiscard]] zdr_error_t group_on_every_node(routing::grouping_record& record, const client_request& encoded,
                                              std::uint64_t& client_id, std::uint16_t flags);

// Appends one carrier request per ring node to the pending batch with
// `flags` as they stand. An encoding failure: its code (local origin), nothing
// kept. Empty ring: its log line and 0xd2000012, the payload already kept. A
// missing follower: its log line and 0xd2000012, the nodes before it queued.
[[nodiscard]] zdr_error_t queue_on_every_node(routing::grouping_record& record, const client_request& encoded,
                                              std::uint16_t flags, std::uint64_t& client_id, client_id_rule ids);

// Snapshot, walk, run; the outcome mapped with the local origin, and a
// connection-origin failure empties the cached ring.
template <typename P>
[[nodiscard]] zdr_error_t run_on_every_node(handle& h, const ring_snapshot& snapshot,
                                            const std::function<client_request()>& encode,
                                            typename P::state_type& state)
{
    if (snapshot.status != zdr_e_ok) return snapshot.status;
    auto record = std::make_shared<routing::grouping_record>();
    record->ring = snapshot.ring;
    std::uint64_t client_id = 0;
    if (zdr_error_t e = chord::require_ring_nodes(record->ring); e != zdr_e_ok) return e;
    if (zdr_error_t e = group_on_every_node(*record, encode(), client_id, 0); e != zdr_e_ok) return e;
    return routing::drop_ring_on_connection_error2(h, client::run_node_request_batch<P>(h, record, state));
}

} // namespace zdr::client
