// The entries that AS_TABLES(FIND(...)) sources found, as one table: the
// name of each entry, after the request's PREFIX, reads as "<key>/<column>"
// (without '/', the key is empty and the whole rest is the column). Every
// distinct key is a row, every distinct column name a column, and each
// entry's value one cell; the string column "$key" holds the keys. A column
// named "$timestamp" (of timestamps) gives the rows' times; without one
// every row has the time the data was built.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "zdr/time/timespec.hpp"

namespace zdr::query {

inline constexpr const char* as_tables_table = "$as_tables";

// One column under construction. Its kind is fixed by its first value:
//   0 int64 (null: the smallest int64)   1 double (null: NaN)
//   2 string (null: empty)               3 blob (null: empty)
//   4 timestamp (null: the null time point)
inline constexpr std::uint8_t entry_column_int64 = 0;
inline constexpr std::uint8_t entry_column_double = 1;
inline constexpr std::uint8_t entry_column_string = 2;
inline constexpr std::uint8_t entry_column_blob = 3;
inline constexpr std::uint8_t entry_column_timestamp = 4;

struct entry_column {
    std::uint8_t kind = entry_column_int64;
    std::vector<std::int64_t> integers;
    std::vector<double> reals;
    std::vector<std::string> bytes;
    std::vector<zdr::timespec> times;

    [[nodiscard]] std::size_t size() const noexcept;
    // Pads with the kind's null, or drops the values past n.
    void resize(std::size_t n);
};

struct as_tables_data {
    zdr::timespec created{};
    // By name, in byte order.
    std::map<std::string, entry_column> columns;
    std::size_t rows = 0;
};

} // namespace zdr::query
