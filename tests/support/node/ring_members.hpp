// The node cores of one process that share one ring list (the nodes of one
// ring), so that a node can carry out what the cluster does on every node
// on its behalf: a table removed for good leaves no rows on any node.
//
// A core joins when it is made and leaves when it is destroyed; a walk
// holds the registry's lock, so no member goes while it is visited.
#pragma once

#include <functional>

namespace zdr::test::node {

class node_core;

void join_ring(node_core& node);
void leave_ring(node_core& node);

// Calls `visit` on every member of `node`'s ring, `node` included, in the
// order they joined. `visit` must not join or leave.
void for_each_ring_member(const node_core& node, const std::function<void(node_core&)>& visit);

} // namespace zdr::test::node
