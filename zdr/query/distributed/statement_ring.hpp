// The ring a read of a statement goes to. A statement takes one snapshot of
// the ring before its first read (the query port's statement transaction)
// and hands it to every read, so that all of them reach the same nodes; a
// read given none takes the handle's current view of the ring.
#pragma once

#include <memory>
#include <vector>

#include "zdr/sys/result_code.hpp"

namespace zdr::chord {
struct arc;
using ring_vector = std::vector<arc>;
} // namespace zdr::chord

namespace zdr::client {
class handle;
struct ring_snapshot;
namespace routing {
struct grouping_record;
}
} // namespace zdr::client

namespace zdr::query {

[[nodiscard]] client::ring_snapshot read_ring(client::handle& h, const chord::ring_vector* statement_ring);

// The start of a request round of a read: the handle checked (0xc200001c)
// and connected, then `record` a new grouping record over the ring the read
// goes to (the ring's status when it cannot be had).
[[nodiscard]] zdr_error_t begin_round(client::handle& h, const chord::ring_vector* statement_ring,
                                      std::shared_ptr<client::routing::grouping_record>& record);

} // namespace zdr::query
