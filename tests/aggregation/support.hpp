// Helpers of the aggregation tests: hex byte strings and small builders.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "zdr/aggregation/partial_result.hpp"

namespace zdr::test::aggregation {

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

inline std::string to_hex(const bytes& b)
{
    std::string s;
    for (std::size_t i = 0; i < b.size(); ++i) s += fmt::format(fmt::runtime(i ? " {:02X}" : "{:02X}"), b[i]);
    return s;
}

inline zdr::aggregation::shared_bytes text(std::string_view s) { return zdr::aggregation::make_shared_bytes(s); }

inline std::string text_of(const zdr::aggregation::shared_bytes& b)
{
    return b ? std::string(reinterpret_cast<const char*>(b->data()), b->size()) : std::string("<null>");
}

} // namespace zdr::test::aggregation
