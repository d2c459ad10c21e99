// Byte helpers of the table request tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "zdr/serialization/span_writer.hpp"

namespace zdr::test::tables {

using bytes = std::vector<std::uint8_t>;

inline bytes hex(std::string_view text)
{
    bytes out;
    int high = -1;
    for (char c : text) {
        int v = -1;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        if (v < 0) continue;
        if (high < 0) high = v;
        else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    return out;
}

inline std::string to_hex(std::span<const std::uint8_t> b)
{
    std::string s;
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i) s += ' ';
        s += fmt::format("{:02X}", b[i]);
    }
    return s;
}

inline bytes to_bytes(std::span<const std::uint8_t> b) { return bytes(b.begin(), b.end()); }

// The bytes a body writer produces (no head).
template <typename Body>
bytes written_by(Body&& body)
{
    std::vector<std::uint8_t> scratch_storage(1 << 16);
    zdr::serialization::scratch_space scratch{scratch_storage.data(), scratch_storage.size()};
    zdr::serialization::gather_list list;
    zdr::serialization::span_writer<zdr::serialization::gather_list> w{list, scratch};
    body(w);
    bytes out(zdr::serialization::gathered_size(list));
    zdr::serialization::copy_spans(list, out.data());
    return out;
}

// A name view that counts its terminating zero byte.
inline std::string_view z(const std::string& s) { return std::string_view{s.data(), s.size() + 1}; }

} // namespace zdr::test::tables
