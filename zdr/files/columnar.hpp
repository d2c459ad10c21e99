// In-memory columns of the file layer: what the CSV and Parquet readers hand
// out (one record batch at a time) and what the converters of IMPORT read.
//
// A column array follows the columnar convention of the data world: a
// validity bitmap (bit i of byte i / 8, least significant bit first; set =
// valid; empty when the column holds no null), fixed-width values packed
// one after the other (booleans as a bitmap), and for texts and binaries
// length + 1 offsets into one data buffer (value i is data[offsets[i],
// offsets[i + 1])). A null fixed-width value holds zero bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zdr::files {

enum class value_kind : std::uint8_t {
    boolean,
    int32,
    int64,
    float32,
    float64,
    string, // UTF-8 text
    binary,
    date32,    // days since 1970-01-01
    date64,    // milliseconds since 1970-01-01
    timestamp, // int64 count of `unit` since 1970-01-01T00:00:00
    decimal,   // unscaled value, 128-bit two's complement (little-endian), times 10^-scale
};

enum class time_unit : std::uint8_t { second, milli, micro, nano };

struct data_type {
    value_kind kind = value_kind::string;
    time_unit unit = time_unit::nano; // timestamps only
    bool utc = false;                 // timestamps only: adjusted to UTC
    std::uint8_t precision = 0;       // decimals only: 1..38 digits
    std::uint8_t scale = 0;           // decimals only: 0..precision

    friend bool operator==(const data_type&, const data_type&) = default;
};

// The type's name as columnar tools print it: "bool", "int32", "int64",
// "float", "double", "string", "binary", "date32[day]", "date64[ms]",
// "timestamp[ns]", "timestamp[us, tz=UTC]", "decimal128(18, 4)", ...
[[nodiscard]] std::string type_name(const data_type& type);

// Bytes of one fixed-width value; 0 for booleans, texts and binaries.
[[nodiscard]] std::size_t value_width(value_kind kind) noexcept;

struct column_array {
    data_type type;
    std::int64_t length = 0;
    std::int64_t null_count = 0;
    std::vector<std::uint8_t> validity; // empty: every value valid
    std::vector<std::uint8_t> values;   // fixed-width values or the boolean bitmap
    std::vector<std::int64_t> offsets;  // texts and binaries: length + 1 entries
    std::vector<char> data;             // texts and binaries
    // Fields of a text file (CSV, TSV): their blanks are padding, trimmed
    // before a field is stored or read as a number or time. A text value
    // of a typed file is kept whole.
    bool cells_of_text_file = false;

    [[nodiscard]] bool is_valid(std::int64_t i) const noexcept
    {
        if (validity.empty()) return null_count != length || length == 0;
        return (validity[static_cast<std::size_t>(i >> 3)] >> (i & 7)) & 1;
    }
    template <typename T>
    [[nodiscard]] const T* values_as() const noexcept
    {
        return reinterpret_cast<const T*>(values.data());
    }
    template <typename T>
    [[nodiscard]] T value(std::int64_t i) const noexcept
    {
        T v;
        std::memcpy(&v, values.data() + static_cast<std::size_t>(i) * sizeof(T), sizeof(T));
        return v;
    }
    [[nodiscard]] bool boolean(std::int64_t i) const noexcept
    {
        return (values[static_cast<std::size_t>(i >> 3)] >> (i & 7)) & 1;
    }
    [[nodiscard]] std::string_view text(std::int64_t i) const noexcept
    {
        const auto b = offsets[static_cast<std::size_t>(i)];
        const auto e = offsets[static_cast<std::size_t>(i) + 1];
        return {data.data() + b, static_cast<std::size_t>(e - b)};
    }
};

struct record_batch {
    std::int64_t rows = 0;
    std::vector<std::string> names;
    std::vector<column_array> columns;
};

using batch_ptr = std::shared_ptr<record_batch>;

} // namespace zdr::files
