// The ring a read of a statement goes to. A statement takes one snapshot of
// the ring before its first read (the query port's statement transaction)
// and hands it to every read, so that all of them reach the same nodes; a
// read given none takes the handle's current view of the ring.
#pragma once

#include <vector>

namespace zdr::chord {
struct arc;
using ring_vector = std::vector<arc>;
} // namespace zdr::chord

namespace zdr::client {
class handle;
struct ring_snapshot;
} // namespace zdr::client

namespace zdr::query {

[[nodiscard]] client::ring_snapshot read_ring(client::handle& h, const chord::ring_vector* statement_ring);

} // namespace zdr::query
