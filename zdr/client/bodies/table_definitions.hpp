// Bodies of the requests that define tables: creation (110), aggregation
// entry (186), column insertion (118), alteration (153) and entry wipe
// (141). Field forms: fields.hpp.
//
//   column list   count, then per column: name (string), type (byte),
//                 symbol table (string, count 0 when none)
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
//   148 /0  name; count + names                     scratch 23 + 10n       kind 1
//   140 /0  name; count + (old name, new name)      scratch 23 + 20p       kind 1
//   141 /0  string; entry name                      scratch 23             kind 1
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zdr/client/bodies/checked_column.hpp"
#include "zdr/client/bodies/fields.hpp"

namespace zdr::client {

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
    std::span<const checked_column> columns;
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
    std::span<const checked_column> columns;
};

// Request 148: the names of the columns to remove, each with its
// terminating zero.
struct remove_columns_fields {
    std::string_view table_name; // with its terminating zero
    std::span<const std::string> columns;
};

// Request 140: (old name, new name) pairs, each name with its terminating
// zero.
struct rename_columns_fields {
    std::string_view table_name; // with its terminating zero
    std::span<const std::pair<std::string, std::string>> pairs;
};

// Request 153.
struct alter_table_fields {
    std::string_view table_name;
    std::uint64_t value = 0;
};

// Request 141.
struct wipe_entry_fields {
    std::string_view first;
    std::string_view entry_name; // with its terminating zero
};

// Scratch estimates (bytes), one per body.
[[nodiscard]] std::size_t aggregation_definition_scratch(const aggregation_definition& d) noexcept;
[[nodiscard]] std::size_t create_table_scratch(const create_table_fields& f) noexcept;
[[nodiscard]] std::size_t aggregation_entry_scratch(const aggregation_entry_fields& f) noexcept;
[[nodiscard]] std::size_t insert_columns_scratch(const insert_columns_fields& f) noexcept;
inline constexpr std::size_t alter_table_scratch = 23;
inline constexpr std::size_t wipe_entry_scratch = 23;

// Encoders: one contiguous message each. They throw std::bad_alloc on memory
// exhaustion and std::bad_variant_access for a valueless duration.
[[nodiscard]] encoded_request encode_create_table_request(const create_table_fields& f);
[[nodiscard]] encoded_request encode_aggregation_entry_request(const aggregation_entry_fields& f);
[[nodiscard]] encoded_request encode_insert_columns_request(const insert_columns_fields& f);
[[nodiscard]] encoded_request encode_alter_table_request(const alter_table_fields& f);
[[nodiscard]] encoded_request encode_remove_columns_request(const remove_columns_fields& f);
[[nodiscard]] encoded_request encode_rename_columns_request(const rename_columns_fields& f);
[[nodiscard]] encoded_request encode_wipe_entry_request(const wipe_entry_fields& f);

namespace bodies {

template <typename L>
void checked_columns(span_writer<L>& w, std::span<const checked_column> columns)
{
    serialization::write_count(w, columns.size());
    for (const checked_column& c : columns) {
        name(w, c.name);
        serialization::write_byte(w, static_cast<std::uint8_t>(c.type));
        name(w, c.symbol_table);
    }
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

// A name with one terminating zero byte (a name that ends in one keeps it):
// a std::string's bytes are followed by a zero, which the view takes in.
template <typename L>
void name_with_zero(span_writer<L>& w, const std::string& s)
{
    if (!s.empty() && s.back() == '\0') {
        name(w, s);
        return;
    }
    name(w, std::string_view{s.data(), s.size() + 1});
}

template <typename L>
void remove_columns(span_writer<L>& w, const remove_columns_fields& f)
{
    name(w, f.table_name);
    serialization::write_count(w, f.columns.size());
    for (const std::string& c : f.columns) name_with_zero(w, c);
}

template <typename L>
void rename_columns(span_writer<L>& w, const rename_columns_fields& f)
{
    name(w, f.table_name);
    serialization::write_count(w, f.pairs.size());
    for (const auto& [old_name, new_name] : f.pairs) {
        name_with_zero(w, old_name);
        name_with_zero(w, new_name);
    }
}

template <typename L>
void alter_table(span_writer<L>& w, const alter_table_fields& f)
{
    name(w, f.table_name);
    serialization::write_varint64(w, f.value);
}

template <typename L>
void wipe_entry(span_writer<L>& w, const wipe_entry_fields& f)
{
    name(w, f.first);
    name(w, f.entry_name);
}

} // namespace bodies

} // namespace zdr::client
