/*
 * Queues table requests in a grouping record's pending batch, one per ring node, and later moves
 * that batch into per-node groups. The adders by statement differ only in the body they build, and
 * all adding ends in queue_on_every_node, with either running client ids or one shared tag.
 * Several adders may fill the batch before group_pending_requests empties it.
 */
#include "zdr/client/tables/every_node_requests.hpp"

#include "zdr/client/routing/every_node.hpp"

namespace zdr::client {

zdr_error_t add_to_every_node(routing::grouping_record& record, const encoded_request& request,
                              std::uint64_t& client_id)
{
    return queue_on_every_node(record, request, every_node_table_flags, client_id, client_id_rule::numbered);
}

zdr_error_t add_to_every_node(routing::grouping_record& record, const encoded_request& request)
{
    // Keeps ids distinct across calls: on three nodes the first call takes 0 to 2 and the next 3
    // to 5, as long as the batch is not grouped in between.
    std::uint64_t client_id = record.pending.names.size();
    return add_to_every_node(record, request, client_id);
}

zdr_error_t add_tagged_to_every_node(routing::grouping_record& record, const encoded_request& request,
                                     std::uint64_t tag)
{
    return queue_on_every_node(record, request, every_node_table_flags, tag, client_id_rule::same_on_every_node);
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
    // Also runs after a failure: if the third of five requests fails, `moved` is 2 and the last
    // three stay, names and requests still in step.
    pending.names.erase(pending.names.begin(), pending.names.begin() + static_cast<std::ptrdiff_t>(moved));
    pending.requests.erase(pending.requests.begin(), pending.requests.begin() + static_cast<std::ptrdiff_t>(moved));
    return ec;
}

} // namespace zdr::client
