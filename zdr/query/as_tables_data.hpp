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

// What one column holds. A column's kind is fixed by its first value; its
// null is the kind's own: int64 the smallest int64, double NaN, string and
// blob empty, timestamp the null time point.
enum class entry_column_kind : std::uint8_t { int64, double_, string, blob, timestamp };

// One column under construction.
struct entry_column {
    entry_column_kind kind = entry_column_kind::int64;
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
