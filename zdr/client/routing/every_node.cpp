#include "zdr/client/routing/every_node.hpp"

namespace zdr::client {

zdr_error_t group_on_every_node(routing::grouping_record& record, const client_request& encoded,
                                std::uint64_t& client_id, std::uint16_t flags)
{
    if (zdr_error_t e = chord::require_ring_nodes(record.ring); e != zdr_e_ok) return e;
    record.groups.reserve(record.groups.size() + record.ring.size());
    if (encoded.error.failed()) return to_api_error(encoded.error, zdr_e_origin_system_local);
    record.payloads.push_back(encoded.buffer);
    return chord::walk_ring(record.ring, [&](const chord::node_info& node) -> zdr_error_t {
        auto [group, made] = record.groups.emplace(node.id);
        // Back at a node without passing the start: the copy is not a ring.
        if (!made) return zdr_e_internal_local;
        group->batch.names.emplace_back();
        group->batch.requests.push_back(routing::make_carrier_request(
            node.id, client_id++, record.context, static_cast<std::uint16_t>(flags | every_node_flag), encoded));
        return zdr_e_ok;
    });
}

} // namespace zdr::client
