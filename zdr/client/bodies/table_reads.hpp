// Bodies of the table-wide reads: the typed column read over ranges (115),
// the timestamps over ranges (133), the shards (192), the ranged read (154)
// and the aggregates of one column (113, 114, 121, 123). Field forms:
// fields.hpp.
//
// Bodies, their scratch (worst case of the fixed-size fields: 3 for the head,
// 10 per varint or count, 1 per byte, 8 per raw value) and payload kinds:
//   115 /1  name; description value; column word; range list; type byte;
//           caller value; caller byte               scratch 55 + 40r       kind 2
//   133 /1  name; description value; u64 list of column words; range list;
//           caller value; byte 0                    scratch 54 + 8w + 40r  kind 2
//   192 /0  name                                    scratch 13             kind 2
//   154 /b  name; varint; count + (type byte, varint) entries; range list;
//           varint                                  scratch 53 + 11p + 40r kind 2
//   113, 114, 121, 123 /0  name (counting its zero byte); shard size (ms);
//           column index; varint item count, per item begin seconds, begin
//           nanoseconds, end seconds, end nanoseconds (varints, two's
//           complement) and the aggregation code (u8)
//                                                   scratch 43 + 41i       kind 2
//           The code by the column type the aggregates read: 114 double,
//           121 int64 and symbol, 123 timestamp, 113 blob and string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "zdr/client/bodies/fields.hpp"

namespace zdr::client {

// Request 115.
struct ranged_column_fields {
    std::string_view table_name; // with its terminating zero
    std::uint64_t description_value = 0;
    std::uint64_t column_word = 0;
    std::span<const time_range> ranges;
    std::uint8_t type_code = 0;
    std::uint64_t caller_value = 0;
    std::uint8_t caller_small = 0;
};

// Request 133.
struct table_timestamps_fields {
    std::string_view table_name; // with its terminating zero
    std::uint64_t description_value = 0;
    std::span<const std::uint64_t> column_words;
    std::span<const time_range> ranges;
    std::uint64_t caller_value = 0;
};

// Request 154: one column entry.
struct ranged_read_entry {
    std::uint8_t type = 0;
    std::uint64_t value = 0;
};

struct ranged_read_fields {
    std::uint8_t byte_after_code = 1;
    std::string_view table_name;
    std::uint64_t value = 0;
    std::span<const ranged_read_entry> entries;
    std::span<const time_range> ranges;
    std::uint64_t final_value = 0;
};

// Requests 113, 114, 121 and 123: one item.
struct column_aggregate_item {
    time_range range;
    std::uint8_t aggregation = 0; // zdr::aggregation_type
};

struct column_aggregates_fields {
    std::int8_t column_type = 0; // chooses the code
    std::string_view table_name; // with its terminating zero
    std::uint64_t shard_size = 0;
    std::uint64_t column_index = 0;
    std::span<const column_aggregate_item> items;
};

// Scratch estimates (bytes), one per body.
[[nodiscard]] std::size_t ranged_column_scratch(const ranged_column_fields& f) noexcept;
[[nodiscard]] std::size_t table_timestamps_scratch(const table_timestamps_fields& f) noexcept;
[[nodiscard]] std::size_t ranged_read_scratch(const ranged_read_fields& f) noexcept;
[[nodiscard]] std::size_t column_aggregates_scratch(const column_aggregates_fields& f) noexcept;
inline constexpr std::size_t table_name_scratch = 13;

// The request code of the aggregates of a column of this type.
[[nodiscard]] std::uint16_t column_aggregates_code(std::int8_t column_type) noexcept;

// Encoders: one contiguous message each; they throw std::bad_alloc on memory
// exhaustion.
[[nodiscard]] encoded_request encode_ranged_column_request(const ranged_column_fields& f);
[[nodiscard]] encoded_request encode_table_timestamps_request(const table_timestamps_fields& f);
[[nodiscard]] encoded_request encode_table_shards_request(std::string_view table_name);
// The ranged read request (code 154), payload kind 2.
[[nodiscard]] encoded_request encode_ranged_read_request(const ranged_read_fields& f);
[[nodiscard]] encoded_request encode_column_aggregates_request(const column_aggregates_fields& f);

namespace bodies {

template <typename L>
void ranged_column(span_writer<L>& w, const ranged_column_fields& f)
{
    name(w, f.table_name);
    serialization::write_varint64(w, f.description_value);
    serialization::write_varint64(w, f.column_word);
    range_list(w, f.ranges);
    serialization::write_byte(w, f.type_code);
    serialization::write_varint64(w, f.caller_value);
    serialization::write_byte(w, f.caller_small);
}

template <typename L>
void table_timestamps(span_writer<L>& w, const table_timestamps_fields& f)
{
    name(w, f.table_name);
    serialization::write_varint64(w, f.description_value);
    u64_list(w, f.column_words);
    range_list(w, f.ranges);
    serialization::write_varint64(w, f.caller_value);
    serialization::write_byte(w, 0);
}

template <typename L>
void ranged_read(span_writer<L>& w, const ranged_read_fields& f)
{
    name(w, f.table_name);
    serialization::write_varint64(w, f.value);
    serialization::write_count(w, f.entries.size());
    for (const ranged_read_entry& e : f.entries) {
        serialization::write_byte(w, e.type);
        serialization::write_varint64(w, e.value);
    }
    range_list(w, f.ranges);
    serialization::write_varint64(w, f.final_value);
}

template <typename L>
void column_aggregates(span_writer<L>& w, const column_aggregates_fields& f)
{
    name(w, f.table_name);
    serialization::write_varint64(w, f.shard_size);
    serialization::write_varint64(w, f.column_index);
    serialization::write_varint64(w, f.items.size());
    for (const column_aggregate_item& item : f.items) {
        range(w, item.range);
        serialization::write_byte(w, item.aggregation);
    }
}

} // namespace bodies

} // namespace zdr::client
