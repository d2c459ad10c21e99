// Byte helpers of the table request tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "tests/support/hex_bytes.hpp"
#include "zdr/serialization/span_writer.hpp"

namespace zdr::test::tables {

using zdr::test::bytes;
using zdr::test::hex;
using zdr::test::to_hex;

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
