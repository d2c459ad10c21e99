// Bodies of the table requests that every node of the ring answers for its
// own shards: ANALYZE (143), the DROP part of ALTER TABLE (149), DELETE of
// whole ranges (139), TRIM TABLE (147) and REPAIR TABLE (190). Field forms,
// the table block among them: fields.hpp.
//
//   143 /2        table block; u64 list; ranges
//   149 /2        table block; u64 list
//   139 /2, 147 /2  table block; ranges
//   190 /1        table block; ranges; one raw 16-bit value
// Payload kind 2 for all. The scratch is sized from the record: 53 for the
// head and the table block's fixed fields, 32 per description column, 10 per
// list count, 8 per u64 value, 40 per range, 2 for the raw 16-bit value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "zdr/client/bodies/fields.hpp"

namespace zdr::client {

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
[[nodiscard]] std::size_t analyze_scratch(const analyze_request_record& r) noexcept;
[[nodiscard]] std::size_t drop_columns_scratch(const drop_columns_request_record& r) noexcept;
[[nodiscard]] std::size_t ranges_request_scratch(const ranges_request_record& r) noexcept;
[[nodiscard]] std::size_t repair_scratch(const repair_request_record& r) noexcept;

[[nodiscard]] encoded_request build_analyze_request(const analyze_request_record& r);
[[nodiscard]] encoded_request build_drop_columns_request(const drop_columns_request_record& r);
[[nodiscard]] encoded_request build_erase_request(const ranges_request_record& r);
[[nodiscard]] encoded_request build_trim_request(const ranges_request_record& r);
[[nodiscard]] encoded_request build_repair_request(const repair_request_record& r);

namespace bodies {

template <typename L>
void analyze(span_writer<L>& w, const analyze_request_record& r)
{
    table_block_record(w, r.table);
    u64_list(w, r.values);
    range_list(w, r.ranges);
}

template <typename L>
void drop_columns(span_writer<L>& w, const drop_columns_request_record& r)
{
    table_block_record(w, r.table);
    u64_list(w, r.columns);
}

template <typename L>
void table_ranges(span_writer<L>& w, const ranges_request_record& r)
{
    table_block_record(w, r.table);
    range_list(w, r.ranges);
}

template <typename L>
void repair(span_writer<L>& w, const repair_request_record& r)
{
    table_block_record(w, r.table);
    range_list(w, r.ranges);
    serialization::write_u16(w, r.value);
}

} // namespace bodies

} // namespace zdr::client
