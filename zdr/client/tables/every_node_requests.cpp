#include "zdr/client/tables/every_node_requests.hpp"

#include "zdr/client/routing/ring_walk.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::client {

zdr_error_t add_to_every_node(routing::grouping_record& record, const encoded_request& request,
                              std::uint64_t& client_id)
{
    if (request.error.failed()) return to_api_error(request.error, zdr_e_origin_system_local);
    record.payloads.push_back(request.buffer);
    if (const zdr_error_t e = chord::require_ring_nodes(record.ring); e != zdr_e_ok) return e;
    record.pending.names.reserve(record.pending.names.size() + record.ring.size());
    record.pending.requests.reserve(record.pending.requests.size() + record.ring.size());
    const chord::node_info start = record.ring.front().node;
    chord::node_info current = start;
    for (;;) {
        record.pending.names.emplace_back();
        record.pending.requests.push_back(
            routing::make_carrier_request(current.id, client_id++, record.context, every_node_table_flags, request));
        chord::node_info next;
        if (!chord::node_ring_successor(record.ring, next, chord::id_increment(current.id)))
            return chord::report_missing_follower(current);
        if (next.id == start.id) return zdr_e_ok;
        current = next;
    }
}

zdr_error_t add_to_every_node(routing::grouping_record& record, const encoded_request& request)
{
    std::uint64_t client_id = record.pending.names.size();
    return add_to_every_node(record, request, client_id);
}

zdr_error_t add_analyze_requests(routing::grouping_record& record, const analyze_request_record& r)
{
    return add_to_every_node(record, build_analyze_request(r));
}

zdr_error_t add_drop_columns_requests(routing::grouping_record& record, const drop_columns_request_record& r)
{
    return add_to_every_node(record, build_drop_columns_request(r));
}

zdr_error_t add_trim_requests(routing::grouping_record& record, const ranges_request_record& r)
{
    return add_to_every_node(record, build_trim_request(r));
}

zdr_error_t add_repair_requests(routing::grouping_record& record, const repair_request_record& r)
{
    return add_to_every_node(record, build_repair_request(r));
}

routing::error_code group_pending_requests(routing::grouping_record& record)
{
    routing::carrier_batch& pending = record.pending;
    std::size_t moved = 0;
    routing::error_code ec;
    for (; moved < pending.requests.size(); ++moved) {
        ec = routing::group_by_entry(record, pending.names[moved], pending.requests[moved]);
        if (ec.failed()) break;
    }
    pending.names.erase(pending.names.begin(), pending.names.begin() + static_cast<std::ptrdiff_t>(moved));
    pending.requests.erase(pending.requests.begin(), pending.requests.begin() + static_cast<std::ptrdiff_t>(moved));
    return ec;
}

} // namespace zdr::client
