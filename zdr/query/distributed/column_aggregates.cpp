#include "zdr/query/distributed/column_aggregates.hpp"

#include "zdr/client/handle.hpp"
#include "zdr/client/requests/table_info.hpp"
#include "zdr/client/requests/wire_name.hpp"
#include "zdr/client/routing/every_node.hpp"
#include "zdr/protocol/request_frame.hpp"
#include "zdr/query/analysis/aggregation_supported.hpp"
#include "zdr/query/distributed/aggregate_consumer.hpp"
#include "zdr/query/distributed/statement_ring.hpp"
#include "zdr/query/distributed/table_rules.hpp"
#include "zdr/serialization/gather_list.hpp"

namespace zdr::query {

namespace {

[[nodiscard]] std::uint16_t request_code(std::int8_t expected) noexcept
{
    switch (expected) {
    case 0: return 114;
    case 2:
    case 5: return 121;
    case 3: return 123;
    default: return 113;
    }
}

[[nodiscard]] client::client_request encode(std::uint16_t code, std::string_view name_with_zero,
                                            std::uint64_t shard_size, std::uint64_t index,
                                            const std::vector<aggregation_item>& items)
{
    const std::size_t scratch = 43 + 41 * items.size();
    return client::encode_message<serialization::gather_list>(code, 0, scratch, 8, 2, [&](auto& w) {
        serialization::write_string(w, name_with_zero);
        serialization::write_varint64(w, shard_size);
        serialization::write_varint64(w, index);
        serialization::write_varint64(w, items.size());
        for (const aggregation_item& item : items) {
            serialization::write_signed_varint(w, item.begin.tv_sec);
            serialization::write_signed_varint(w, item.begin.tv_nsec);
            serialization::write_signed_varint(w, item.end.tv_sec);
            serialization::write_signed_varint(w, item.end.tv_nsec);
            serialization::write_byte(w, static_cast<std::uint8_t>(item.kind));
        }
    });
}

} // namespace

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
    codes.reserve(request.items.size());
    for (const aggregation_item& item : request.items) {
        if (!aggregation_supported(item.kind, column.type)) return zdr_e_not_implemented;
        codes.push_back(static_cast<std::uint8_t>(item.kind));
    }

    client::aggregate_reply_state state;
    state.trace = &h.trace();
    state.aggregation_codes = codes;
    state.results.resize(request.items.size());
    const client::ring_snapshot snapshot = read_ring(h, statement_ring);
    const zdr_error_t code = client::run_on_every_node<client::ts_aggregate_batch_policy>(
        h, snapshot,
        [&] {
            return encode(request_code(request.expected_type), name.wire(), column.shard_size, column.index,
                          request.items);
        },
        state);
    if (code != zdr_e_ok) return code;
    request.results = std::move(state.results);
    return zdr_e_ok;
}

} // namespace zdr::query
