// Readers of byte strings and of string column pieces in reply payloads.
//
// Every reader takes the input span, consumes what it read (never past the
// end) and returns an error code of the serialization category: 2 when the
// input ends early, 3 when a view cannot cover the bytes it announces. Each
// length and each word count is compared with the bytes left before
// anything is copied or allocated for it.
//
// Wire forms:
//   byte string   varint64 n, then n bytes
//   word list     varint64 n, then n raw 8-byte little-endian words
//   string piece  leading word (varint), base time in ms (varint), row
//                 offsets in ns (word list), value count v (varint), then
//                   v = 2^64 - 1: a string list (varint count c, then c byte
//                                 strings; an empty string is a null value)
//                   otherwise:    v optional strings: a flag byte each,
//                                 0x80 a null value, 0x04 a byte string
//                                 follows (an empty one is a null value too)
//
// A piece copies its values once, into its own buffer chain, so the reply
// buffer may go while the piece lives; its value spans point into the chain.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <vector>

#include "zdr/serialization/buffer.hpp"
#include "zdr/serialization/buffer_chain.hpp"
#include "zdr/serialization/reader.hpp"

namespace zdr::serialization {

// {begin, end} into a chain; both null for an absent value.
struct value_span {
    const std::uint8_t* begin = nullptr;
    const std::uint8_t* end = nullptr;

    [[nodiscard]] bool is_null() const noexcept { return begin == nullptr && end == nullptr; }
    [[nodiscard]] std::size_t size() const noexcept { return static_cast<std::size_t>(end - begin); }
    [[nodiscard]] std::string_view text() const noexcept { return {reinterpret_cast<const char*>(begin), size()}; }
};

// One piece of a string or blob column read.
struct string_column_piece {
    std::uint64_t leading_word = 0;
    std::int64_t base_time_ms = 0;
    std::vector<std::int64_t> row_offsets_ns;
    std::vector<value_span> values;
    zdr::buffer_chain chain;

    string_column_piece() = default;
    string_column_piece(string_column_piece&& other) noexcept;
    string_column_piece& operator=(string_column_piece&& other) noexcept;
};

// The value count that announces a string list (every value present).
inline constexpr std::uint64_t all_values_present = ~std::uint64_t{0};

// The destination is written only on success.
[[nodiscard]] inline error_code read_varint_into(input_span& in, std::uint64_t& out) noexcept
{
    std::uint64_t v = 0;
    if (auto ec = read_varint64(in, v)) return ec;
    out = v;
    return {};
}

// A view into the input (no copy); untouched on failure.
[[nodiscard]] error_code read_byte_view(input_span& in, byte_span& out) noexcept;
// The bytes copied into `out`, resized to their count; untouched on failure.
[[nodiscard]] error_code read_byte_copy(input_span& in, zdr::buffer& out);

// n words into `out` (resized to n); untouched when 8 x n bytes are missing.
template <typename T, typename A>
requires(sizeof(T) == 8 && std::is_trivially_copyable_v<T>) [[nodiscard]] error_code
    read_word_list(input_span& in, std::vector<T, A>& out)
{
    std::uint64_t n = 0;
    if (auto ec = read_varint64(in, n)) return ec;
    if (n > in.size / 8) return error::unexpected_eof;
    const auto count = static_cast<std::size_t>(n);
    out.resize(count);
    if (count != 0) std::memcpy(static_cast<void*>(out.data()), in.data, count * 8);
    in.consume(count * 8);
    return {};
}

// A string list appended to the piece's values.
[[nodiscard]] error_code read_string_list_into_chain(input_span& in, string_column_piece& piece);
// n optional strings appended to the piece's values.
[[nodiscard]] error_code read_optional_strings_into_chain(std::uint64_t n, input_span& in, string_column_piece& piece);
// A whole piece; on failure the piece keeps what was read before.
[[nodiscard]] error_code read_string_column_piece(input_span& in, string_column_piece& piece);

} // namespace zdr::serialization
