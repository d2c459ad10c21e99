#include "zdr/client/tables/every_node_requests.hpp"

#include "zdr/client/routing/ring_walk.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::client {

using serialization::gather_list;

namespace {

constexpr std::uint64_t kind_table_read = 2;

[[nodiscard]] std::size_t table_block_spans(const table_block& t) noexcept { return 11 + 7 * t.columns.size(); }

} // namespace

std::size_t table_block_scratch(const table_block& t) noexcept
{
    // Head 3, name count 10, column count 10, three fields 30.
    return 53 + 32 * t.columns.size();
}

std::size_t analyze_scratch(const analyze_request_record& r) noexcept
{
    return table_block_scratch(r.table) + 10 + 8 * r.values.size() + 10 + 40 * r.ranges.size();
}

std::size_t drop_columns_scratch(const drop_columns_request_record& r) noexcept
{
    return table_block_scratch(r.table) + 10 + 8 * r.columns.size();
}

std::size_t ranges_request_scratch(const ranges_request_record& r) noexcept
{
    return table_block_scratch(r.table) + 10 + 40 * r.ranges.size();
}

std::size_t repair_scratch(const repair_request_record& r) noexcept
{
    return table_block_scratch(r.table) + 10 + 40 * r.ranges.size() + 2;
}

encoded_request build_analyze_request(const analyze_request_record& r)
{
    return encode_message<gather_list>(143, 2, analyze_scratch(r), table_block_spans(r.table) + 2 + 4 * r.ranges.size(),
                                       kind_table_read, [&r](auto& w) { bodies::analyze(w, r); });
}

encoded_request build_drop_columns_request(const drop_columns_request_record& r)
{
    return encode_message<gather_list>(149, 2, drop_columns_scratch(r), table_block_spans(r.table) + 2, kind_table_read,
                                       [&r](auto& w) { bodies::drop_columns(w, r); });
}

encoded_request build_erase_request(const ranges_request_record& r)
{
    return encode_message<gather_list>(139, 2, ranges_request_scratch(r),
                                       table_block_spans(r.table) + 1 + 4 * r.ranges.size(), kind_table_read,
                                       [&r](auto& w) { bodies::table_ranges(w, r); });
}

encoded_request build_trim_request(const ranges_request_record& r)
{
    return encode_message<gather_list>(147, 2, ranges_request_scratch(r),
                                       table_block_spans(r.table) + 1 + 4 * r.ranges.size(), kind_table_read,
                                       [&r](auto& w) { bodies::table_ranges(w, r); });
}

encoded_request build_repair_request(const repair_request_record& r)
{
    return encode_message<gather_list>(190, 1, repair_scratch(r), table_block_spans(r.table) + 2 + 4 * r.ranges.size(),
                                       kind_table_read, [&r](auto& w) { bodies::repair(w, r); });
}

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

namespace {

template <typename Build, typename Record>
[[nodiscard]] zdr_error_t add_requests(routing::grouping_record& record, Build&& build, const Record& r)
{
    std::uint64_t client_id = record.pending.names.size();
    return add_to_every_node(record, build(r), client_id);
}

} // namespace

zdr_error_t add_analyze_requests(routing::grouping_record& record, const analyze_request_record& r)
{
    return add_requests(record, build_analyze_request, r);
}

zdr_error_t add_drop_columns_requests(routing::grouping_record& record, const drop_columns_request_record& r)
{
    return add_requests(record, build_drop_columns_request, r);
}

zdr_error_t add_trim_requests(routing::grouping_record& record, const ranges_request_record& r)
{
    return add_requests(record, build_trim_request, r);
}

zdr_error_t add_repair_requests(routing::grouping_record& record, const repair_request_record& r)
{
    return add_requests(record, build_repair_request, r);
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
