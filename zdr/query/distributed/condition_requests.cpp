/*
 * Gives each condition-carrying request body a plain function that encodes it over the engine's
 * own fields, and queues update and table-read requests for all nodes in a grouping record.
 */
#include "zdr/query/distributed/condition_requests.hpp"

namespace zdr::query {

client::encoded_request build_erase_where_request(const erase_where_request_record& r) { return build_request(r); }

client::encoded_request build_erase_where_keys_request(const erase_where_keys_request_record& r)
{
    return build_request(r);
}

client::encoded_request build_update_request(const update_request_record& r) { return build_request(r); }

client::encoded_request build_table_read_request(const table_read_request_record& r) { return build_request(r); }

client::encoded_request build_select_request(const select_request_record& r) { return build_request(r); }

// The request is encoded before the record is handed on, so a broken condition throws while the
// record is still unchanged.
zdr_error_t add_update_requests(client::routing::grouping_record& record, const update_request_record& r)
{
    return add_to_every_node(record, build_update_request(r));
}

zdr_error_t add_table_read_requests(client::routing::grouping_record& record, const table_read_request_record& r)
{
    return add_to_every_node(record, build_table_read_request(r));
}

} // namespace zdr::query
