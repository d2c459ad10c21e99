#include "zdr/query/distributed/statement_ring.hpp"

#include "zdr/client/cluster_state.hpp"
#include "zdr/client/handle.hpp"

namespace zdr::query {

client::ring_snapshot read_ring(client::handle& h, const chord::ring_vector* statement_ring)
{
    if (statement_ring != nullptr) return client::ring_snapshot{*statement_ring, zdr_e_ok};
    return h.refresh_ring(false);
}

} // namespace zdr::query
