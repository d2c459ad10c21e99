// Helpers of the wire tests: hex byte strings and encoding into bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zdr/serialization/buffer.hpp"
#include "zdr/serialization/gather_list.hpp"
#include "zdr/serialization/reader.hpp"
#include "zdr/serialization/span_writer.hpp"

namespace zdr::test {

using bytes = std::vector<std::uint8_t>;

// "14 0B 30" -> {0x14, 0x0B, 0x30}; spaces are ignored.
inline bytes hex(std::string_view text)
{
    bytes out;
    int hi = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else continue;
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(hi * 16 + v));
            hi = -1;
        }
    }
    return out;
}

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
inline std::string to_hex(const bytes& b) { return to_hex(b.data(), b.size()); }

// Joins the spans of a gather list.
template <typename List>
bytes joined(const List& list)
{
    bytes out;
    for (const serialization::byte_span& s : list) out.insert(out.end(), s.begin(), s.end());
    return out;
}

// Runs `fn(writer)` over a growable list and a scratch of `scratch_size`
// bytes and returns the bytes written.
template <typename Fn>
bytes encode(Fn&& fn, std::size_t scratch_size = 256)
{
    zdr::buffer scratch(scratch_size);
    serialization::scratch_space space{scratch};
    serialization::gather_list list;
    serialization::span_writer w{list, space};
    fn(w);
    return joined(list);
}

inline serialization::input_span span_of(const bytes& b) { return {b.data(), b.size()}; }

} // namespace zdr::test
