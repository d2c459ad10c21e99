// Hex byte strings for tests that compare encodings byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zdr::test {

using bytes = std::vector<std::uint8_t>;

// The parts one after the other.
inline bytes concat(std::initializer_list<bytes> parts)
{
    bytes out;
    for (const bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Eight bytes, little-endian (a negative int64 as its two's complement).
inline bytes le64(std::uint64_t v)
{
    bytes out(8);
    for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
    return out;
}

// "14 0B 30" -> {0x14, 0x0B, 0x30}; anything but hex digits is ignored.
inline bytes hex(std::string_view text)
{
    bytes out;
    int hi = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            continue;
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(hi * 16 + v));
            hi = -1;
        }
    }
    return out;
}

// {0x14, 0x0B} -> "14 0B".
inline std::string to_hex(const std::uint8_t* p, std::size_t n)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        if (i != 0) s.push_back(' ');
        s.push_back(digits[p[i] >> 4]);
        s.push_back(digits[p[i] & 15]);
    }
    return s;
}
inline std::string to_hex(std::span<const std::uint8_t> b) { return to_hex(b.data(), b.size()); }
inline std::string to_hex(const bytes& b) { return to_hex(b.data(), b.size()); }

} // namespace zdr::test
