// Table requests that every node of the ring answers for its own shards:
// ANALYZE (143), the DROP part of ALTER TABLE (149), DELETE of whole ranges
// (139), TRIM TABLE (147) and REPAIR TABLE (190).
//
// Body of each (after the head: code, byte after the code):
//   table block   name (string, counting its zero byte); varint column count;
//                 per column: name (string), type (byte), 64-bit field
//                 (varint), symbol table (0x80 + string, or 0x04 when none);
//                 then the description's three 64-bit fields (varints)
//   143 /2        table block; u64 list; ranges
//   149 /2        table block; u64 list
//   139 /2, 147 /2  table block; ranges
//   190 /1        table block; ranges; one raw 16-bit value
//   u64 list      varint count, then 8 raw little-endian bytes per value
//   ranges        varint count, then per range four varints (begin seconds,
//                 begin nanoseconds, end seconds, end nanoseconds)
// Payload kind 2 for all. The scratch is sized from the record: 53 for the
// head and the table block's fixed fields, 32 per description column, 10 per
// list count, 8 per u64 value, 40 per range, 2 for the raw 16-bit value.
//
// Adding to every node: the request is encoded once and one carrier request
// per ring node (ascending id from the smallest) is appended to the grouping
// record's pending batch, addressed to the node's own id, with flags 0x38,
// the record's request context and client ids taken from the caller's
// counter. The executor then groups the pending batch by routing id.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "zdr/client/routing/node_batches.hpp"
#include "zdr/client/tables/table_request_bodies.hpp"

namespace zdr::client {

struct description_column {
    std::string_view name;
    std::uint8_t type = 0;
    std::uint64_t field = 0;
    std::optional<std::string_view> symbol_table;
};

struct table_block {
    std::string_view name; // counts its terminating zero
    std::span<const description_column> columns;
    std::array<std::uint64_t, 3> fields{};
};

struct analyze_request_record {
    table_block table;
    std::span<const std::uint64_t> values;
    std::span<const time_range> ranges;
};
struct drop_columns_request_record {
    table_block table;
    std::span<const std::uint64_t> columns;
};
struct ranges_request_record { // 139 and 147
    table_block table;
    std::span<const time_range> ranges;
};
struct repair_request_record {
    table_block table;
    std::span<const time_range> ranges;
    std::uint16_t value = 0;
};

// Scratch estimates (bytes).
[[nodiscard]] std::size_t table_block_scratch(const table_block& t) noexcept;
[[nodiscard]] std::size_t analyze_scratch(const analyze_request_record& r) noexcept;
[[nodiscard]] std::size_t drop_columns_scratch(const drop_columns_request_record& r) noexcept;
[[nodiscard]] std::size_t ranges_request_scratch(const ranges_request_record& r) noexcept;
[[nodiscard]] std::size_t repair_scratch(const repair_request_record& r) noexcept;

[[nodiscard]] encoded_request build_analyze_request(const analyze_request_record& r);
[[nodiscard]] encoded_request build_drop_columns_request(const drop_columns_request_record& r);
[[nodiscard]] encoded_request build_erase_request(const ranges_request_record& r);
[[nodiscard]] encoded_request build_trim_request(const ranges_request_record& r);
[[nodiscard]] encoded_request build_repair_request(const repair_request_record& r);

inline constexpr std::uint16_t every_node_table_flags = 0x38;

// Encoding failure: its code (local origin), nothing added. Empty ring:
// "could not determine any node in cluster, ring size: 0" and 0xd2000012
// (the payload is already kept). A missing follower: its log line and
// 0xd2000012.
[[nodiscard]] zdr_error_t add_to_every_node(routing::grouping_record& record, const encoded_request& request,
                                            std::uint64_t& client_id);

// The thin entries: the counter starts at the number of names already
// pending.
[[nodiscard]] zdr_error_t add_analyze_requests(routing::grouping_record& record, const analyze_request_record& r);
[[nodiscard]] zdr_error_t add_drop_columns_requests(routing::grouping_record& record,
                                                    const drop_columns_request_record& r);
[[nodiscard]] zdr_error_t add_trim_requests(routing::grouping_record& record, const ranges_request_record& r);
[[nodiscard]] zdr_error_t add_repair_requests(routing::grouping_record& record, const repair_request_record& r);

// Moves the pending batch into the per-node groups, each request to the group
// of the node responsible for its routing id (for the requests above, the
// addressed node itself). On failure (chord error 1, no node) the requests
// not yet moved stay pending.
[[nodiscard]] routing::error_code group_pending_requests(routing::grouping_record& record);

namespace bodies {

template <typename L>
void table_block_record(serialization::span_writer<L>& w, const table_block& t)
{
    name(w, t.name);
    serialization::write_count(w, t.columns.size());
    for (const description_column& c : t.columns) {
        name(w, c.name);
        serialization::write_byte(w, c.type);
        serialization::write_varint64(w, c.field);
        serialization::write_bool(w, c.symbol_table.has_value());
        if (c.symbol_table) name(w, *c.symbol_table);
    }
    for (const std::uint64_t f : t.fields) serialization::write_varint64(w, f);
}

template <typename L>
void analyze(serialization::span_writer<L>& w, const analyze_request_record& r)
{
    table_block_record(w, r.table);
    u64_list(w, r.values);
    range_list(w, r.ranges);
}

template <typename L>
void drop_columns(serialization::span_writer<L>& w, const drop_columns_request_record& r)
{
    table_block_record(w, r.table);
    u64_list(w, r.columns);
}

template <typename L>
void table_ranges(serialization::span_writer<L>& w, const ranges_request_record& r)
{
    table_block_record(w, r.table);
    range_list(w, r.ranges);
}

template <typename L>
void repair(serialization::span_writer<L>& w, const repair_request_record& r)
{
    table_block_record(w, r.table);
    range_list(w, r.ranges);
    serialization::write_u16(w, r.value);
}

} // namespace bodies

} // namespace zdr::client
