// Lookups on an operation's private copy of the ring, and the walk that
// reaches every node once.
//
// Responsible node of a key (node_ring_lower_bound of cluster_state.hpp):
// the first arc whose node is not below the key, or the first arc when every
// node is below it; that arc is trusted only when no endpoint is unset, its
// node differs from both neighbours (or all three are the same node, a ring
// of one), and the key lies in (predecessor, node]. No neighbouring arc is
// tried instead, so a stale copy yields "not found" rather than a wrong node.
//
// Follower of a node: the responsible node of (its identifier + 1), looked up
// on the copy (the successor recorded in the node's own arc is not used): the
// next node in identifier order, the first after the last, itself on a ring
// of one.
//
// Walk: start at the lowest identifier, run the step for the node, move to
// its follower, stop when the follower is the start. A follower that cannot
// be determined ends the walk with 0xd2000012 ("could not determine the
// follower in cluster after the node {}", error level); a node reached a
// second time before the start comes back ends it with 0xe3000002. No lock:
// the copy belongs to the operation.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>

#include "zdr/chord/node_info.hpp"
#include "zdr/client/cluster_state.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::chord {

// Copies the responsible arc's own node into `out` and returns true; false
// (out unchanged) when no arc of the copy may answer for the key.
[[nodiscard]] bool node_ring_successor(const ring_vector& ring, node_info& out, const zdr::id& key) noexcept;

// The node that follows `node` on the copy; none when it cannot be told.
[[nodiscard]] std::optional<node_info> find_follower(const ring_vector& ring, const node_info& node) noexcept;

// 0 for a ring with arcs; for an empty one logs "could not determine any
// node in cluster, ring size: 0" at error level and returns 0xd2000012.
[[nodiscard]] zdr_error_t require_ring_nodes(const ring_vector& ring) noexcept;

// Logs the missing follower after `node` and returns 0xd2000012.
[[nodiscard]] zdr_error_t report_missing_follower(const node_info& node) noexcept;

// Runs `step(const node_info&) -> zdr_error_t` once per node in ascending
// identifier order; the first failing step ends the walk with its code.
template <typename Step>
[[nodiscard]] zdr_error_t walk_ring(const ring_vector& ring, Step&& step)
{
    if (zdr_error_t e = require_ring_nodes(ring); e != zdr_e_ok) return e;
    const node_info start = ring.front().node;
    node_info current = start;
    // On a consistent copy every node is met once; more steps than arcs can
    // only mean that the walk came round to a node without passing the start.
    for (std::size_t visited = 0;; ++visited) {
        if (visited == ring.size()) return zdr_e_internal_local;
        if (zdr_error_t e = step(static_cast<const node_info&>(current)); is_failure(e)) return e;
        const std::optional<node_info> next = find_follower(ring, current);
        if (!next) return report_missing_follower(current);
        if (next->id == start.id) return zdr_e_ok;
        current = *next;
    }
}

} // namespace zdr::chord
