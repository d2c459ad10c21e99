// Bodies of the table requests: creation (110), aggregation entry (186),
// column insertion (118), alteration (153), typed column read over ranges
// (115), timestamps over ranges (133), entry wipe (141), shards (192) and the
// ranged read (154).
//
// Field encodings (after the 3-byte head of protocol/request_frame.hpp):
//   varint        unsigned LEB128; signed values as their 64-bit two's
//                 complement (a negative value takes 10 bytes; 32-bit values
//                 are sign-extended first)
//   string        varint count, then the bytes; name views that count their
//                 terminating zero send it as the last byte
//   byte, bool    one byte; a boolean is 0x80 true, 0x04 false
//   optional      0x80 then the value, or 0x04 alone
//   u64 list      varint count, then 8 raw little-endian bytes per value
//   range         four varints: begin seconds, begin nanoseconds, end
//                 seconds, end nanoseconds; a range list is a count first
//   column list   count, then per column: name (string), type (byte),
//                 symbol table (string, count 0 when none)
//   interval      five varints: years, months, days, seconds, nanoseconds
//   duration      index byte 0 then one varint, or index byte 1 then an interval
//   aggregation column    string, byte, varint, string
//   aggregation function  an aggregation column, then byte, varint
//   aggregation definition  varint, varint, u64 list, duration, duration,
//                 count + aggregation columns, count + aggregation functions
//
// Bodies, their scratch (worst case of the fixed-size fields: 3 for the head,
// 10 per varint or count, 1 per byte, 8 per raw value) and payload kinds:
//   110 /2  name; shard size; TTL; column list; optional definition; flags
//           scratch 54 + 21c (+ 152 + 8w + 31a + 42f with a definition)   kind 1
//   186 /1  name; aggregation entry name; definition; flag byte; bool; TTL
//           scratch 187 + 8w + 31a + 42f                                   kind 1
//   118 /0  name; column list                       scratch 23 + 21c       kind 1
//   153 /0  name; varint                            scratch 23             kind 1
//   115 /1  name; description value; column word; range list; type byte;
//           caller value; caller byte               scratch 55 + 40r       kind 2
//   133 /1  name; description value; u64 list of column words; range list;
//           caller value; byte 0                    scratch 54 + 8w + 40r  kind 2
//   141 /0  string; entry name                      scratch 23             kind 1
//   192 /0  name                                    scratch 13             kind 2
//   154 /b  name; varint; count + (type byte, varint) entries; range list;
//           varint                                  scratch 53 + 11p + 40r kind 1
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "zdr/client/tables/reserved_columns.hpp"
#include "zdr/protocol/request_frame.hpp"
#include "zdr/time/duration.hpp"
#include "zdr/time/ranges.hpp"

namespace zdr::client {

using time_range = zdr::time::time_range;

// A duration of an aggregation definition: a plain count (index 0) or a
// calendar interval (index 1).
using duration_value = std::variant<std::uint64_t, zdr::time::duration>;

struct aggregation_column {
    std::string first;
    std::uint8_t kind = 0;
    std::uint64_t value = 0;
    std::string second;

    friend bool operator==(const aggregation_column&, const aggregation_column&) = default;
};

struct aggregation_function {
    aggregation_column column;
    std::uint8_t kind = 0;
    std::uint64_t value = 0;

    friend bool operator==(const aggregation_function&, const aggregation_function&) = default;
};

// What CREATE AGGREGATED TABLE fills; the fields travel in this order.
struct aggregation_definition {
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    std::vector<std::uint64_t> values;
    duration_value first_duration{std::uint64_t{0}};
    duration_value second_duration{std::uint64_t{0}};
    std::vector<aggregation_column> columns;
    std::vector<aggregation_function> functions;

    friend bool operator==(const aggregation_definition&, const aggregation_definition&) = default;
};

// Request 110.
struct create_table_fields {
    std::string_view name; // as the caller's view counts it
    std::uint64_t shard_size = 0;
    std::uint64_t ttl = 0;
    std::span<const query::checked_column> columns;
    const aggregation_definition* aggregation = nullptr;
    std::uint64_t flags = 0;
};

// Request 186.
struct aggregation_entry_fields {
    std::string_view table_name;
    std::string_view entry_name; // with its terminating zero
    const aggregation_definition* aggregation = nullptr;
    std::uint8_t flag_byte = 0;
    bool flag = false;
    std::uint64_t ttl = 0;
};

// Request 118.
struct insert_columns_fields {
    std::string_view table_name; // with its terminating zero
    std::span<const query::checked_column> columns;
};

// Request 153.
struct alter_table_fields {
    std::string_view table_name;
    std::uint64_t value = 0;
};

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

// Request 141.
struct wipe_entry_fields {
    std::string_view first;
    std::string_view entry_name; // with its terminating zero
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

// Scratch estimates (bytes), one per body.
[[nodiscard]] std::size_t aggregation_definition_scratch(const aggregation_definition& d) noexcept;
[[nodiscard]] std::size_t create_table_scratch(const create_table_fields& f) noexcept;
[[nodiscard]] std::size_t aggregation_entry_scratch(const aggregation_entry_fields& f) noexcept;
[[nodiscard]] std::size_t insert_columns_scratch(const insert_columns_fields& f) noexcept;
[[nodiscard]] std::size_t ranged_column_scratch(const ranged_column_fields& f) noexcept;
[[nodiscard]] std::size_t table_timestamps_scratch(const table_timestamps_fields& f) noexcept;
[[nodiscard]] std::size_t ranged_read_scratch(const ranged_read_fields& f) noexcept;
inline constexpr std::size_t alter_table_scratch = 23;
inline constexpr std::size_t wipe_entry_scratch = 23;
inline constexpr std::size_t table_name_scratch = 13;

// Encoders: one contiguous message each. They throw std::bad_alloc on memory
// exhaustion and std::bad_variant_access for a valueless duration.
[[nodiscard]] encoded_request encode_create_table_request(const create_table_fields& f);
[[nodiscard]] encoded_request encode_aggregation_entry_request(const aggregation_entry_fields& f);
[[nodiscard]] encoded_request encode_insert_columns_request(const insert_columns_fields& f);
[[nodiscard]] encoded_request encode_alter_table_request(const alter_table_fields& f);
[[nodiscard]] encoded_request encode_ranged_column_request(const ranged_column_fields& f);
[[nodiscard]] encoded_request encode_table_timestamps_request(const table_timestamps_fields& f);
[[nodiscard]] encoded_request encode_wipe_entry_request(const wipe_entry_fields& f);
[[nodiscard]] encoded_request encode_table_shards_request(std::string_view table_name);
// The ranged read request (code 154), payload kind 2.
[[nodiscard]] encoded_request encode_ranged_read_request(const ranged_read_fields& f);

// ---------------------------------------------------------------------------
// Body writers (after the head), shared by the encoders and the tests.

namespace bodies {

using serialization::span_writer;

template <typename L>
void name(span_writer<L>& w, std::string_view s)
{
    serialization::write_string(w, s);
}

template <typename L>
void u64_list(span_writer<L>& w, std::span<const std::uint64_t> values)
{
    serialization::write_scalar_array(w, values);
}

template <typename L>
void range(span_writer<L>& w, const time_range& r)
{
    serialization::write_signed_varint(w, r.first.tv_sec);
    serialization::write_signed_varint(w, r.first.tv_nsec);
    serialization::write_signed_varint(w, r.second.tv_sec);
    serialization::write_signed_varint(w, r.second.tv_nsec);
}

template <typename L>
void range_list(span_writer<L>& w, std::span<const time_range> ranges)
{
    serialization::write_count(w, ranges.size());
    for (const time_range& r : ranges) range(w, r);
}

template <typename L>
void checked_columns(span_writer<L>& w, std::span<const query::checked_column> columns)
{
    serialization::write_count(w, columns.size());
    for (const query::checked_column& c : columns) {
        name(w, c.name);
        serialization::write_byte(w, static_cast<std::uint8_t>(c.type));
        name(w, c.symbol_table);
    }
}

template <typename L>
void interval(span_writer<L>& w, const zdr::time::duration& d)
{
    serialization::write_signed_varint(w, d.years);
    serialization::write_signed_varint(w, d.months);
    serialization::write_signed_varint(w, d.days);
    serialization::write_signed_varint(w, d.exact.tv_sec);
    serialization::write_signed_varint(w, d.exact.tv_nsec);
}

template <typename L>
void duration(span_writer<L>& w, const duration_value& v)
{
    // std::visit throws bad_variant_access for a valueless value.
    std::visit(
        [&w](const auto& alt) {
            if constexpr (std::is_same_v<std::decay_t<decltype(alt)>, std::uint64_t>) {
                serialization::write_byte(w, 0);
                serialization::write_varint64(w, alt);
            } else {
                serialization::write_byte(w, 1);
                interval(w, alt);
            }
        },
        v);
}

template <typename L>
void aggregation_column_record(span_writer<L>& w, const aggregation_column& c)
{
    name(w, c.first);
    serialization::write_byte(w, c.kind);
    serialization::write_varint64(w, c.value);
    name(w, c.second);
}

template <typename L>
void aggregation(span_writer<L>& w, const aggregation_definition& d)
{
    serialization::write_varint64(w, d.first);
    serialization::write_varint64(w, d.second);
    u64_list(w, std::span<const std::uint64_t>{d.values});
    duration(w, d.first_duration);
    duration(w, d.second_duration);
    serialization::write_count(w, d.columns.size());
    for (const aggregation_column& c : d.columns) aggregation_column_record(w, c);
    serialization::write_count(w, d.functions.size());
    for (const aggregation_function& f : d.functions) {
        aggregation_column_record(w, f.column);
        serialization::write_byte(w, f.kind);
        serialization::write_varint64(w, f.value);
    }
}

template <typename L>
void create_table(span_writer<L>& w, const create_table_fields& f)
{
    name(w, f.name);
    serialization::write_varint64(w, f.shard_size);
    serialization::write_varint64(w, f.ttl);
    checked_columns(w, f.columns);
    serialization::write_bool(w, f.aggregation != nullptr);
    if (f.aggregation) aggregation(w, *f.aggregation);
    serialization::write_varint64(w, f.flags);
}

template <typename L>
void aggregation_entry(span_writer<L>& w, const aggregation_entry_fields& f)
{
    name(w, f.table_name);
    name(w, f.entry_name);
    aggregation(w, *f.aggregation);
    serialization::write_byte(w, f.flag_byte);
    serialization::write_bool(w, f.flag);
    serialization::write_varint64(w, f.ttl);
}

template <typename L>
void insert_columns(span_writer<L>& w, const insert_columns_fields& f)
{
    name(w, f.table_name);
    checked_columns(w, f.columns);
}

template <typename L>
void alter_table(span_writer<L>& w, const alter_table_fields& f)
{
    name(w, f.table_name);
    serialization::write_varint64(w, f.value);
}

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
void wipe_entry(span_writer<L>& w, const wipe_entry_fields& f)
{
    name(w, f.first);
    name(w, f.entry_name);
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

} // namespace bodies

} // namespace zdr::client
