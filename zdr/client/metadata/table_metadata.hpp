// A table's description as the cluster returns it, and the column lookup
// record of the caches.
//
// `table_metadata` is what the table-information reply decodes into; its
// column names and symbol-table names are views (pointer, length) into the
// buffer they came from. The table cache (table_cache.hpp) copies the strings
// once and points the views of its own copy at them, so a description taken
// from the cache lives exactly as long as the shared record that holds it.
//
// Column type codes (signed 8-bit on the wire): -1 not set, 0 double, 1 blob,
// 2 int64, 3 timestamp, 4 string, 5 symbol. A symbol column stores an integer
// code of its symbol table per row.
//
// `kind` is a bit set: bit 0 plain table, bit 1 aggregated table. Reply
// layouts that do not carry it give 1 without and 2 with `aggregated`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zdr/client/bodies/wire_name.hpp"
#include "zdr/time/duration.hpp"

namespace zdr::kernel {

// What the name indexes of a table hold for one column.
struct column_info {
    std::int8_t type = -1;
    std::uint64_t index = 0;
    std::optional<std::string> symbol_table;

    friend bool operator==(const column_info&, const column_info&) = default;
};

} // namespace zdr::kernel

namespace zdr::client {

namespace column_types {
inline constexpr std::int8_t unset = -1;
inline constexpr std::int8_t double_ = 0;
inline constexpr std::int8_t blob = 1;
inline constexpr std::int8_t int64 = 2;
inline constexpr std::int8_t timestamp = 3;
inline constexpr std::int8_t string = 4;
inline constexpr std::int8_t symbol = 5;
} // namespace column_types

// "double", "blob", "int64", "timestamp", "string", "symbol"; "unknown" for
// any other code.
[[nodiscard]] std::string_view column_type_name(std::int8_t type) noexcept;

inline constexpr std::uint64_t table_kind_plain = 1;
inline constexpr std::uint64_t table_kind_aggregated = 2;

struct table_column {
    std::string_view name; // may end in one zero byte
    std::int8_t type = column_types::unset;
    std::uint64_t index = 0;       // the column's number as the nodes count columns
    std::string_view symbol_table; // length 0: none

    // Names and symbol tables compare by content.
    friend bool operator==(const table_column&, const table_column&) = default;
};

// A column of an aggregated table with its aggregation data.
struct aggregated_column {
    table_column column;
    std::uint8_t aggregation = 0;
    std::uint64_t parameter = 0;

    friend bool operator==(const aggregated_column&, const aggregated_column&) = default;
};

// A duration of an aggregated table: none, a count, or a calendar interval.
using aggregation_duration = std::variant<std::monostate, std::uint64_t, zdr::time::duration>;

// The description of an aggregated table.
struct aggregated_description {
    std::uint64_t first_value = 0;
    std::uint64_t second_value = 0;
    std::vector<std::uint64_t> values;
    aggregation_duration first_duration;
    aggregation_duration second_duration;
    std::vector<table_column> columns;
    std::vector<aggregated_column> aggregated_columns;

    // The aggregated columns take no part in the comparison.
    friend bool operator==(const aggregated_description& a, const aggregated_description& b)
    {
        return a.first_value == b.first_value && a.second_value == b.second_value && a.values == b.values &&
               a.first_duration == b.first_duration && a.second_duration == b.second_duration && a.columns == b.columns;
    }
};

struct table_metadata {
    std::uint64_t next_index = 0;
    std::uint64_t shard_size = 0; // milliseconds
    std::uint64_t ttl = 0;        // 0: none
    std::vector<table_column> columns;
    std::optional<aggregated_description> aggregated;
    std::uint64_t kind = table_kind_plain;

    // next_index, shard_size, ttl, columns and aggregated; `kind` follows
    // from them and is not compared.
    friend bool operator==(const table_metadata& a, const table_metadata& b)
    {
        return a.next_index == b.next_index && a.shard_size == b.shard_size && a.ttl == b.ttl &&
               a.columns == b.columns && a.aggregated == b.aggregated;
    }
};

// The name without one trailing zero byte.
[[nodiscard]] constexpr std::string_view bare_column_name(std::string_view name) noexcept
{
    return without_terminator(name);
}

} // namespace zdr::client
