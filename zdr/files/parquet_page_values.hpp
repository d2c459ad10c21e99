// Decoding of the values of Parquet pages: the encodings of the values of
// one page (and of the dictionary page) into dense non-null values, and the
// widening of a decimal column's unscaled values.
//
// Every count and length a page states is checked against the page's bytes
// before anything is copied or allocated for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "zdr/files/columnar.hpp"
#include "zdr/files/parquet_footer.hpp"
#include "zdr/files/status.hpp"

namespace zdr::files::parquet {

// The format's 4-byte little-endian lengths.
[[nodiscard]] inline std::uint32_t le32(const std::uint8_t* p) noexcept
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Decoded non-null values of one page (or of the dictionary), densely.
struct dense_values {
    std::vector<std::uint8_t> fixed; // fixed-width values, booleans one byte each
    std::vector<std::int64_t> offsets{0};
    std::vector<char> data;
    std::size_t count = 0;

    void clear()
    {
        fixed.clear();
        offsets.assign(1, 0);
        data.clear();
        count = 0;
    }
};

[[nodiscard]] inline bool is_byte_array(std::int32_t physical) noexcept
{
    return physical == byte_array || physical == fixed_len_byte_array;
}

// Bytes of one stored value of a fixed-width physical type (INT96 is stored
// converted to nanoseconds, 8 bytes); 0 for byte arrays.
[[nodiscard]] std::size_t stored_width(std::int32_t physical) noexcept;

// Each appends n values read from [p, end) to `out`.
// PLAIN values.
status decode_plain(std::int32_t physical, std::int32_t type_length, const std::uint8_t* p, const std::uint8_t* end,
                    std::size_t n, dense_values& out);
// Dictionary indexes (bit width byte, then RLE/bit-packed runs) gathered
// from the dictionary.
status decode_dictionary_indexes(std::int32_t physical, const dense_values& dict, const std::uint8_t* p,
                                 const std::uint8_t* end, std::size_t n, std::vector<std::uint32_t>& scratch,
                                 dense_values& out);
// DELTA_BINARY_PACKED integers.
status decode_delta_integers(std::int32_t physical, const std::uint8_t* p, const std::uint8_t* end, std::size_t n,
                             std::vector<std::int64_t>& scratch, dense_values& out);
// DELTA_LENGTH_BYTE_ARRAY (lengths, then the bytes one after the other) and
// DELTA_BYTE_ARRAY (prefix lengths shared with the previous value, then the
// suffixes in the first form).
status decode_delta_bytes(bool with_prefixes, const std::uint8_t* p, const std::uint8_t* end, std::size_t n,
                          std::vector<std::int64_t>& scratch, dense_values& out);
// BYTE_STREAM_SPLIT: byte k of value i at k * n + i.
status decode_byte_stream_split(std::int32_t physical, const std::uint8_t* p, const std::uint8_t* end, std::size_t n,
                                dense_values& out);

// The unscaled values of a decimal column, as read in its physical form
// (int32, int64 or big-endian two's complement bytes), rewritten in place as
// 128-bit little-endian integers; a null row holds 0.
status widen_decimals(std::int32_t physical, column_array& a);

} // namespace zdr::files::parquet
