/*
 * Chooses the ring for a read and opens a request round over it: begin_round readies the handle,
 * gets the ring through read_ring and stores it in a fresh grouping record.
 */
#include "zdr/query/distributed/statement_ring.hpp"

#include "zdr/client/cluster_state.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/client/routing/node_batches.hpp"

namespace zdr::query {

client::ring_snapshot read_ring(client::handle& h, const chord::ring_vector* statement_ring)
{
    if (statement_ring != nullptr) return client::ring_snapshot{*statement_ring, zdr_e_ok};
    return h.refresh_ring(false);
}

zdr_error_t begin_round(client::handle& h, const chord::ring_vector* statement_ring,
                        std::shared_ptr<client::routing::grouping_record>& record)
{
    if (!client::handle::is_valid(&h)) return zdr_e_invalid_handle;
    if (const zdr_error_t e = h.ensure_connected(); e != zdr_e_ok) return e;
    const client::ring_snapshot snapshot = read_ring(h, statement_ring);
    if (snapshot.status != zdr_e_ok) return snapshot.status;
    // Replaced only after the checks above have passed, so on an error the caller's pointer stays
    // as it was.
    record = std::make_shared<client::routing::grouping_record>();
    record->ring = snapshot.ring;
    return zdr_e_ok;
}

} // namespace zdr::query
