#include "zdr/serialization/compressed_payload_view.hpp"

#include <climits>
#include <cstring>

#include <lz4.h>

namespace zdr::util {

namespace {

// Every LZ4 sequence spends at least one input byte per 255 output bytes (a
// match-length extension byte adds at most 255; token and offset cover the
// minimum match), so a block of n bytes never decodes to more than 255 * n.
constexpr std::uint64_t lz4_max_ratio = 255;

} // namespace

void payload_view::unpack()
{
    view_ = input_;
    owned_.reset();
    if (input_.size() < header_size) return;
    const std::uint8_t* p = input_.data();
    if (static_cast<std::uint16_t>(p[0] | (p[1] << 8)) != magic) return;
    const std::uint32_t raw = static_cast<std::uint32_t>(p[2]) | (static_cast<std::uint32_t>(p[3]) << 8) |
                              (static_cast<std::uint32_t>(p[4]) << 16) | (static_cast<std::uint32_t>(p[5]) << 24);
    // Signed on the wire: zero, negative and LZ4-impossible sizes mean "not compressed".
    if (raw == 0 || raw >= lz4_size_bound) return;
    const std::size_t block_size = input_.size() - header_size;
    if (block_size > static_cast<std::size_t>(INT_MAX)) return;
    // A peer's claim is checked before it costs memory.
    if (raw > size_limit_ || raw > lz4_max_ratio * block_size) return;

    const int expected = static_cast<int>(raw);
    std::shared_ptr<zdr::buffer> decompressed = zdr::make_shared_buffer();
    decompressed->resize(raw);
    const int produced =
        LZ4_decompress_safe(reinterpret_cast<const char*>(p + header_size),
                            reinterpret_cast<char*>(decompressed->data()), static_cast<int>(block_size), expected);
    if (produced != expected) return;
    view_ = decompressed->span();
    owned_ = std::move(decompressed);
}

} // namespace zdr::util
