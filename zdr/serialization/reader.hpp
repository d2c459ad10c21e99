// Primitive encodings, reader side (the wire forms are listed in
// span_writer.hpp).
//
// Every reader takes the input span (next unread byte and the count that
// remains), checks that enough bytes remain before it touches them, consumes
// what it read and returns an error code of the serialization category:
//   1 unexpected byte (a boolean byte other than 0x80 / 0x04; it is consumed)
//   2 unexpected end of input (a varint, fixed field or span that does not
//     fit consumes nothing; a span whose bytes are missing keeps its length
//     consumed)
// A reader never throws for bad input; only allocation may throw.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "zdr/serialization/errors.hpp"
#include "zdr/serialization/gather_list.hpp"
#include "zdr/util/id.hpp"

namespace zdr::serialization {

struct input_span {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;

    input_span() noexcept = default;
    input_span(const std::uint8_t* p, std::size_t n) noexcept : data{p}, size{n} {}
    input_span(byte_span s) noexcept : data{s.data()}, size{s.size()} {}

    [[nodiscard]] bool empty() const noexcept { return size == 0; }
    [[nodiscard]] byte_span bytes() const noexcept { return {data, size}; }
    // The first n bytes as a span of their own (n <= size).
    [[nodiscard]] input_span first(std::size_t n) const noexcept { return {data, n}; }
    void consume(std::size_t n) noexcept
    {
        data += n;
        size -= n;
    }
};

// Container admission rule: a count c is refused when c > 10 x (bytes
// remaining), before anything is allocated. Computed by division so that no
// count, however large, can wrap the product.
[[nodiscard]] constexpr bool count_exceeds_input(std::uint64_t count, std::size_t remaining) noexcept
{
    return count != 0 && (count - 1) / 10 >= remaining;
}

// True when n elements of `width` bytes do not fit in `remaining` bytes.
[[nodiscard]] constexpr bool elements_exceed_input(std::uint64_t n, std::size_t width, std::size_t remaining) noexcept
{
    return n > remaining / width;
}

[[nodiscard]] inline error_code read_byte(input_span& in, std::uint8_t& out) noexcept
{
    if (in.size < 1) return error::unexpected_eof;
    out = in.data[0];
    in.consume(1);
    return {};
}

[[nodiscard]] inline error_code read_u16(input_span& in, std::uint16_t& out) noexcept
{
    if (in.size < 2) return error::unexpected_eof;
    out = static_cast<std::uint16_t>(in.data[0] | (in.data[1] << 8));
    in.consume(2);
    return {};
}

[[nodiscard]] inline std::uint64_t load_le64(const std::uint8_t* p) noexcept
{
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

[[nodiscard]] inline std::uint32_t load_le32(const std::uint8_t* p) noexcept
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
}

[[nodiscard]] inline error_code read_fixed_u64(input_span& in, std::uint64_t& out) noexcept
{
    if (in.size < 8) return error::unexpected_eof;
    out = load_le64(in.data);
    in.consume(8);
    return {};
}

[[nodiscard]] inline error_code read_double(input_span& in, double& out) noexcept
{
    std::uint64_t v = 0;
    if (auto ec = read_fixed_u64(in, v)) return ec;
    out = std::bit_cast<double>(v);
    return {};
}

// Four fixed 64-bit words, word 0 first.
[[nodiscard]] inline error_code read_id256(input_span& in, zdr::id& out) noexcept
{
    if (in.size < 32) return error::unexpected_eof;
    for (int k = 0; k < 4; ++k) out.words[k] = load_le64(in.data + 8 * k);
    in.consume(32);
    return {};
}

namespace detail {

// LEB128 of at most max_bytes bytes. Bits beyond the width of T are
// discarded (there is no overflow error). A varint that has not ended
// within min(max_bytes, remaining) bytes is error 2 and consumes nothing.
template <typename T, std::size_t max_bytes>
[[nodiscard]] inline error_code read_leb128(input_span& in, T& out) noexcept
{
    const std::size_t limit = in.size < max_bytes ? in.size : max_bytes;
    T value = 0;
    for (std::size_t i = 0; i < limit; ++i) {
        const std::uint8_t b = in.data[i];
        const unsigned shift = static_cast<unsigned>(7 * i);
        if (shift < sizeof(T) * 8) value |= static_cast<T>(static_cast<T>(b & 0x7F) << shift);
        if (b < 0x80) {
            out = value;
            in.consume(i + 1);
            return {};
        }
    }
    return error::unexpected_eof;
}

} // namespace detail

[[nodiscard]] inline error_code read_varint64(input_span& in, std::uint64_t& out) noexcept
{
    // Fast path: one-byte values (counts, lengths, small numbers).
    if (in.size != 0 && in.data[0] < 0x80) {
        out = in.data[0];
        in.consume(1);
        return {};
    }
    // A varint that ends within the next eight bytes (times in seconds,
    // prices, codes) is read in one load: its last byte is the first whose
    // high bit is clear, and its 7-bit groups are packed together in three
    // steps instead of a loop of a step per byte.
    if (in.size >= 8) {
        const std::uint64_t w = load_le64(in.data);
        const std::uint64_t ends = ~w & 0x8080808080808080ULL;
        if (ends != 0) {
            const std::uint64_t last = ends & (0 - ends);
            std::uint64_t v = w & ((last << 1) - 1) & 0x7F7F7F7F7F7F7F7FULL;
            v = ((v & 0x7F007F007F007F00ULL) >> 1) | (v & 0x007F007F007F007FULL);
            v = ((v & 0x3FFF00003FFF0000ULL) >> 2) | (v & 0x00003FFF00003FFFULL);
            v = ((v & 0x0FFFFFFF00000000ULL) >> 4) | (v & 0x000000000FFFFFFFULL);
            out = v;
            in.consume(static_cast<std::size_t>(std::countr_zero(ends) / 8 + 1));
            return {};
        }
    }
    return detail::read_leb128<std::uint64_t, 10>(in, out);
}

[[nodiscard]] inline error_code read_varint32(input_span& in, std::uint32_t& out) noexcept
{
    return detail::read_leb128<std::uint32_t, 5>(in, out);
}

// A signed value: the 64 bits of the varint as two's complement.
[[nodiscard]] inline error_code read_signed_varint(input_span& in, std::int64_t& out) noexcept
{
    std::uint64_t v = 0;
    if (auto ec = read_varint64(in, v)) return ec;
    out = static_cast<std::int64_t>(v);
    return {};
}

// Seconds, then nanoseconds, each a varint64 (signed).
[[nodiscard]] inline error_code read_timespec(input_span& in, std::int64_t& seconds, std::int64_t& nanoseconds) noexcept
{
    if (auto ec = read_signed_varint(in, seconds)) return ec;
    return read_signed_varint(in, nanoseconds);
}

// One boolean byte: 0x80 true, 0x04 false; any other byte is error 1 and is
// consumed; no byte is error 2.
[[nodiscard]] inline error_code read_presence_flag(input_span& in, bool& out) noexcept
{
    if (in.size < 1) return error::unexpected_eof;
    const std::uint8_t b = in.data[0];
    in.consume(1);
    if (b == 0x80) {
        out = true;
        return {};
    }
    if (b == 0x04) {
        out = false;
        return {};
    }
    return error::unexpected_byte;
}

// varint64 length n, then a view of the next n bytes (no copy). Missing bytes
// are error 2 with the length left consumed.
[[nodiscard]] inline error_code read_span(input_span& in, byte_span& out) noexcept
{
    std::uint64_t n = 0;
    if (auto ec = read_varint64(in, n)) return ec;
    if (n > in.size) return error::unexpected_eof;
    out = byte_span{in.data, static_cast<std::size_t>(n)};
    in.consume(static_cast<std::size_t>(n));
    return {};
}

[[nodiscard]] error_code read_string(input_span& in, std::string& out);

// 16-bit length, then the bytes (node addresses).
[[nodiscard]] error_code read_short_string(input_span& in, std::string& out);

} // namespace zdr::serialization
