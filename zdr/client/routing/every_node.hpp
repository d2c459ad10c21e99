// Requests for every node: table-wide operations that any node may serve in
// part. The request is encoded once; the walk gives each ring node one
// carrier request over it, addressed to the node's own id, with client ids
// 0, 1, 2 ... in walk (ascending id) order and the caller's flags with 8 set.
// The groups then go through the batched run (node_batches.hpp) and each
// node's replies to the policy's consume step.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "zdr/client/routing/node_batches.hpp"
#include "zdr/client/routing/ring_walk.hpp"

namespace zdr::client {

inline constexpr std::uint16_t every_node_flag = chord::flag_follower; // 8

// Fills the record with one carrier request per ring node. An encoding
// failure is mapped with the local origin and nothing is grouped.
[[nodiscard]] zdr_error_t group_on_every_node(routing::grouping_record& record, const client_request& encoded,
                                              std::uint64_t& client_id, std::uint16_t flags);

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
