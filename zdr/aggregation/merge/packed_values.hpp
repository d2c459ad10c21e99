// The elements of a packed-values record, the key of a GROUP BY over
// several columns (and of the nodes' replies for such keys):
//
//   u32 total size T, little-endian, counting itself
//   u8 element count C
//   C elements: a tag byte, then its payload:
//     0 none          no bytes
//     1 wide          32 bytes (two 16-byte halves, lower first)
//     2 int64         8 bytes
//     3 double        8 bytes
//     4 bytes         u32 length N, then N bytes
//     5 timestamp     16 bytes (seconds, then nanoseconds)
//
// The one reader of an element's extent, for every road that walks them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zdr::query {

enum class packed_tag : std::uint8_t { none = 0, wide = 1, int64 = 2, double_ = 3, bytes = 4, timestamp = 5 };

// One element at `at` (below `end`): its tag and payload [payload,
// payload + size), `at` moved past it. False, with `at` where it stood,
// for an unknown tag or an element that runs past `end`.
[[nodiscard]] inline bool next_packed_element(const std::uint8_t*& at, const std::uint8_t* end, packed_tag& tag,
                                              const std::uint8_t*& payload, std::size_t& size) noexcept
{
    if (at >= end) return false;
    const std::uint8_t* p = at + 1;
    std::size_t width = 0;
    switch (static_cast<packed_tag>(*at)) {
    case packed_tag::none: width = 0; break;
    case packed_tag::wide: width = 32; break;
    case packed_tag::int64:
    case packed_tag::double_: width = 8; break;
    case packed_tag::timestamp: width = 16; break;
    case packed_tag::bytes: {
        if (end - p < 4) return false;
        width = static_cast<std::size_t>(p[0]) | static_cast<std::size_t>(p[1]) << 8 |
                static_cast<std::size_t>(p[2]) << 16 | static_cast<std::size_t>(p[3]) << 24;
        p += 4;
        break;
    }
    default: return false;
    }
    if (static_cast<std::size_t>(end - p) < width) return false;
    tag = static_cast<packed_tag>(*at);
    payload = p;
    size = width;
    at = p + width;
    return true;
}

} // namespace zdr::query
