// Codes of the database's entry types and table column types, as the nodes
// store and send them.
#pragma once

#include <cstdint>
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

// The name under which the library prints an entry type ("unknown" for a
// value without one).
[[nodiscard]] std::string_view entry_type_name(std::int8_t type) noexcept;
[[nodiscard]] inline std::string_view entry_type_name(entry_type type) noexcept
{
    return entry_type_name(static_cast<std::int8_t>(type));
}

} // namespace zdr::kernel
