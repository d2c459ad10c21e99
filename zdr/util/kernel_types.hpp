// Codes of the database's entry types and table column types, as the nodes
// store and send them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zdr::kernel {

// One signed byte on the wire; -1 (255) is "undefined".
enum class entry_type : std::int8_t {
    undefined = -1,
    blob = 0,
    integer = 1,
    hset = 2,
    hset_leaf = 4,
    tag = 5,
    tag_leaf = 7,
    deque = 8,
    deque_leaf = 9,
    double_ = 10,
    timestamp = 11,
    string = 12,
    stream = 17,
    timeseries = 18,
    double_column = 20,
    blob_column = 21,
    int64_column = 22,
    timestamp_column = 23,
    string_column = 24,
    double_column_index = 30,
    blob_column_index = 31,
    int64_column_index = 32,
    timestamp_column_index = 33,
    string_column_index = 34,
    directory = 50,
};

// Type of a table column; a symbol column stores a string as an integer code
// of its symbol table.
enum class column_type : std::uint8_t {
    double_ = 0,
    blob = 1,
    int64 = 2,
    timestamp = 3,
    string = 4,
    symbol = 5,
};

// The reserved column every table row has: its time point. Texts shown to
// users spell it out; code names the column through this constant.
inline constexpr std::string_view timestamp_column_name = "$timestamp";

// The lower-case name of a column type ("double", "blob", "int64",
// "timestamp", "string", "symbol"), or none for a code that is no column
// type. The view's text is zero-terminated.
[[nodiscard]] std::optional<std::string_view> column_type_name(std::int64_t type) noexcept;
[[nodiscard]] inline std::optional<std::string_view> column_type_name(column_type type) noexcept
{
    return column_type_name(static_cast<std::int64_t>(type));
}

// The upper-case word of the query language for a column type ("DOUBLE",
// "BLOB", "INT64", "TIMESTAMP", "STRING", "SYMBOL"), or none for a code that
// is no column type. The view's text is zero-terminated.
[[nodiscard]] std::optional<std::string_view> column_type_word(std::int64_t type) noexcept;
[[nodiscard]] inline std::optional<std::string_view> column_type_word(column_type type) noexcept
{
    return column_type_word(static_cast<std::int64_t>(type));
}

// The name under which the library prints an entry type ("unknown" for a
// value without one).
[[nodiscard]] std::string_view entry_type_name(std::int8_t type) noexcept;
[[nodiscard]] inline std::string_view entry_type_name(entry_type type) noexcept
{
    return entry_type_name(static_cast<std::int8_t>(type));
}

} // namespace zdr::kernel
