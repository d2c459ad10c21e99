// Strict UTF-8 validation of names and string values.
//
// Accepted: the shortest encoding of every scalar value U+0000..U+10FFFF
// except the surrogates U+D800..U+DFFF. Refused: stray continuation bytes,
// truncated sequences, overlong forms (C0, C1, E0 80..9F, F0 80..8F), encoded
// surrogates (ED A0..BF), values above U+10FFFF (F4 90.., F5..FF). A zero
// byte is a valid character: callers measure their text first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace zdr::util {

namespace detail {

// The full check, out of line.
[[nodiscard]] bool scan_utf8(const char* data, std::size_t size) noexcept;

// The longest text the inline ASCII check takes: an order id or a name fits.
inline constexpr std::size_t short_text_max = 64;

// The bytes of a text of size <= short_text_max at data, OR-ed together in
// a word: the text is ASCII when no byte of the result has its top bit set.
// Reads those bytes only: words from the front and one that ends at the
// last byte (overlapping) cover 8 bytes and more, two overlapping halves 4
// to 7, single bytes the rest. Branch-light, so that a caller may fold many
// texts into one word and test once.
[[nodiscard]] inline std::uint64_t short_text_bits(const char* data, std::size_t size) noexcept
{
    std::uint64_t bits = 0;
    if (size >= 8) {
        std::uint64_t w;
        for (std::size_t i = 0; i + 8 < size; i += 8) {
            std::memcpy(&w, data + i, 8);
            bits |= w;
        }
        std::memcpy(&w, data + size - 8, 8);
        bits |= w;
    } else if (size >= 4) {
        std::uint32_t a, b;
        std::memcpy(&a, data, 4);
        std::memcpy(&b, data + size - 4, 4);
        bits = a | b;
    } else if (size != 0) {
        bits = static_cast<unsigned char>(data[0]) | static_cast<unsigned char>(data[size / 2]) |
               static_cast<unsigned char>(data[size - 1]);
    }
    return bits;
}

inline constexpr std::uint64_t ascii_high_bits = 0x8080808080808080ull;

// True when the size <= short_text_max bytes at data are all ASCII.
[[nodiscard]] inline bool short_ascii(const char* data, std::size_t size) noexcept
{
    return (short_text_bits(data, size) & ascii_high_bits) == 0;
}

} // namespace detail

// Short ASCII texts, the common case of names and symbols, are accepted
// inline; everything else takes the full check.
[[nodiscard]] inline bool is_valid_utf8(const char* data, std::size_t size) noexcept
{
    if (size <= detail::short_text_max && detail::short_ascii(data, size)) return true;
    return detail::scan_utf8(data, size);
}

[[nodiscard]] inline bool is_valid_utf8(std::string_view text) noexcept
{
    return is_valid_utf8(text.data(), text.size());
}

} // namespace zdr::util
