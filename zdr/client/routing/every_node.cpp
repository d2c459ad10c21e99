/*
 * Turns one encoded request into a carrier request for each ring node, placed either straight into
 * per-node groups or into the record's pending batch. Both routes store the encoded buffer in the
 * record, because the requests only refer to its bytes.
 */
#include "zdr/client/routing/every_node.hpp"

namespace zdr::client {

zdr_error_t group_on_every_node(routing::grouping_record& record, const client_request& encoded,
                                std::uint64_t& client_id, std::uint16_t flags)
{
    if (zdr_error_t e = chord::require_ring_nodes(record.ring); e != zdr_e_ok) return e;
    if (encoded.error.failed()) return to_api_error(encoded.error, zdr_e_origin_system_local);
    record.payloads.push_back(encoded.buffer);
    const auto walk_flags = static_cast<std::uint16_t>(flags | every_node_flag);
    return fill_node_groups(record, [&](routing::node_group& group, const chord::node_info& node) -> zdr_error_t {
        // The empty name keeps names and requests paired by position; the run also takes the
        // number of names as the number of replies to expect.
        group.batch.names.emplace_back();
        group.batch.requests.push_back(
            routing::make_carrier_request(node.id, client_id++, record.context, walk_flags, encoded));
        return zdr_e_ok;
    });
}

zdr_error_t queue_on_every_node(routing::grouping_record& record, const client_request& encoded, std::uint16_t flags,
                                std::uint64_t& client_id, client_id_rule ids)
{
    if (encoded.error.failed()) return to_api_error(encoded.error, zdr_e_origin_system_local);
    record.payloads.push_back(encoded.buffer);
    if (const zdr_error_t e = chord::require_ring_nodes(record.ring); e != zdr_e_ok) return e;
    record.pending.names.reserve(record.pending.names.size() + record.ring.size());
    record.pending.requests.reserve(record.pending.requests.size() + record.ring.size());
    // With the counter at 5 and three nodes, numbered ids are 5, 6, 7 and the counter ends at 8;
    // otherwise all three carry 5 and it stays 5.
    const std::uint64_t step = ids == client_id_rule::numbered ? 1 : 0;
    return chord::walk_ring(record.ring, [&](const chord::node_info& node) -> zdr_error_t {
        record.pending.names.emplace_back();
        record.pending.requests.push_back(
            routing::make_carrier_request(node.id, client_id, record.context, flags, encoded));
        client_id += step;
        return zdr_e_ok;
    });
}

} // namespace zdr::client
