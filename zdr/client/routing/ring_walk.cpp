/*
 * Answers successor and follower lookups on a ring copy and turns an empty ring or a missing
 * follower into a logged error code for walk_ring.
 */
#include "zdr/client/routing/ring_walk.hpp"

#include "zdr/log/log.hpp"

namespace zdr::chord {

bool node_ring_successor(const ring_vector& ring, node_info& out, const zdr::id& key) noexcept
{
    const std::optional<std::size_t> at = node_ring_lower_bound(ring, key);
    if (!at) return false;
    out = ring[*at].node;
    return true;
}

std::optional<node_info> find_follower(const ring_vector& ring, const node_info& node) noexcept
{
    node_info next;
    // A node's own arc includes its identifier, so looking up node.id would find the node itself.
    // With nodes 10, 20 and 30, 20 looks up 21 and gets 30, while 30 looks up 31 and wraps to 10.
    if (!node_ring_successor(ring, next, id_increment(node.id))) return std::nullopt;
    return next;
}

zdr_error_t require_ring_nodes(const ring_vector& ring) noexcept
{
    if (!ring.empty()) return zdr_e_ok;
    log::detail::log_message(log::level::error, "could not determine any node in cluster, ring size: {}", ring.size());
    return zdr_e_unstable_cluster;
}

zdr_error_t report_missing_follower(const node_info& node) noexcept
{
    log::detail::log_message(log::level::error, "could not determine the follower in cluster after the node {}",
                             node.id);
    return zdr_e_unstable_cluster;
}

} // namespace zdr::chord
