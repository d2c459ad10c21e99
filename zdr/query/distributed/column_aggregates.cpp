#include "zdr/query/distributed/column_aggregates.hpp"

#include "zdr/client/bodies/table_reads.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/client/requests/table_info.hpp"
#include "zdr/client/requests/wire_name.hpp"
#include "zdr/client/routing/every_node.hpp"
#include "zdr/query/analysis/aggregation_supported.hpp"
#include "zdr/query/distributed/aggregate_consumer.hpp"
#include "zdr/query/distributed/statement_ring.hpp"
#include "zdr/query/distributed/table_rules.hpp"

namespace zdr::query {

zdr_error_t fetch_column_aggregates(client::handle& h, column_aggregates& request,
                                    const chord::ring_vector* statement_ring)
{
    if (request.expected_type < 0 || request.expected_type > 5) return zdr_e_internal_local;
    if (!client::handle::is_valid(&h)) return zdr_e_invalid_handle;
    if (const zdr_error_t e = h.ensure_connected(); e != zdr_e_ok) return e;
    const client::wire_name name{request.table.name};
    const client::column_result column = client::get_column_info(h, make_named_id(name.text), request.column);
    if (is_failure(column.code)) return column.code;
    if (!column_type_accepted(request.expected_type, column.type)) return zdr_e_incompatible_type;
    std::vector<std::uint8_t> codes;
    std::vector<client::column_aggregate_item> items;
    codes.reserve(request.items.size());
    items.reserve(request.items.size());
    for (const aggregation_item& item : request.items) {
        if (!aggregation_supported(item.kind, column.type)) return zdr_e_not_implemented;
        codes.push_back(static_cast<std::uint8_t>(item.kind));
        items.push_back({{item.begin, item.end}, codes.back()});
    }

    client::aggregate_reply_state state;
    state.trace = &h.trace();
    state.aggregation_codes = codes;
    state.results.resize(request.items.size());
    const client::column_aggregates_fields fields{request.expected_type, name.wire(), column.shard_size, column.index,
                                                  items};
    const client::ring_snapshot snapshot = read_ring(h, statement_ring);
    const zdr_error_t code = client::run_on_every_node<client::ts_aggregate_batch_policy>(
        h, snapshot, [&] { return client::encode_column_aggregates_request(fields); }, state);
    if (code != zdr_e_ok) return code;
    request.results = std::move(state.results);
    return zdr_e_ok;
}

} // namespace zdr::query
