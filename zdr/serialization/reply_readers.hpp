// Reader primitives of reply decoders that reader.hpp, endpoint.hpp and
// containers.hpp do not already offer, under the names reply decoders use.
// Same rules: the span advances only past what was read, missing bytes are
// serialization error 2, a bad flag byte error 1, nothing throws for bad
// input (allocation may).
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "zdr/serialization/buffer.hpp"
#include "zdr/serialization/containers.hpp"
#include "zdr/serialization/endpoint.hpp"
#include "zdr/serialization/reader.hpp"
#include "zdr/util/error_categories.hpp"
#include "zdr/util/id.hpp"

namespace zdr::serialization {

[[nodiscard]] inline error_code make_serialization_error(int value) noexcept
{
    return {value, serialization_category()};
}

// Two varints in order; the first is stored even when the second fails.
[[nodiscard]] inline error_code read_varint64_pair(input_span& in, std::uint64_t& first, std::uint64_t& second) noexcept
{
    if (auto ec = read_varint64(in, first)) return ec;
    return read_varint64(in, second);
}

[[nodiscard]] inline error_code read_fixed_u32(input_span& in, std::uint32_t& out) noexcept
{
    if (in.size < 4) return error::unexpected_eof;
    out = load_le32(in.data);
    in.consume(4);
    return {};
}

// varint64 length, then a view of that many bytes (no copy).
[[nodiscard]] inline error_code read_byte_run(input_span& in, byte_span& out) noexcept { return read_span(in, out); }

// A byte run copied into `out` (untouched on failure).
[[nodiscard]] inline error_code read_buffer(input_span& in, buffer& out) { return read_buffer_copy(in, out); }

// Flag (true: IPv4), then 4 or 16 address bytes.
[[nodiscard]] inline error_code read_ip_address(input_span& in, boost::asio::ip::address& out)
{
    return read_address(in, out);
}

// A 256-bit id, an address and a u16 port.
[[nodiscard]] inline error_code read_node_reference(input_span& in, zdr::id& id,
                                                    boost::asio::ip::tcp::endpoint& endpoint)
{
    if (auto ec = read_id256(in, id)) return ec;
    return read_endpoint(in, endpoint);
}

// A flag byte, then: true (0x80) empties the slot and nothing more is read;
// false (0x04) puts a new buffer in the slot and copies a byte run into it.
// (read_optional_shared_buffer of containers.hpp reads the opposite sense.)
[[nodiscard]] inline error_code read_optional_buffer(input_span& in, std::shared_ptr<buffer>& slot)
{
    bool empty = false;
    if (auto ec = read_presence_flag(in, empty)) return ec;
    if (empty) {
        slot.reset();
        return {};
    }
    slot = std::make_shared<buffer>();
    return read_buffer_copy(in, *slot);
}

// varint64 count, then count pairs of (u8 code, varint64 number); a count
// above ten times the bytes left is error 2 before anything is allocated.
[[nodiscard]] inline error_code read_profile_entries(input_span& in,
                                                     std::vector<std::pair<std::uint8_t, std::uint64_t>>& out)
{
    std::uint64_t count = 0;
    if (auto ec = read_varint64(in, count)) return ec;
    if (count_exceeds_input(count, in.size)) return error::unexpected_eof;
    out.resize(static_cast<std::size_t>(count));
    for (auto& [code, number] : out) {
        if (auto ec = read_byte(in, code)) return ec;
        if (auto ec = read_varint64(in, number)) return ec;
    }
    return {};
}

} // namespace zdr::serialization

namespace zdr::chord {
[[nodiscard]] inline boost::system::error_code make_chord_error(int value) noexcept
{
    return {value, chord_category()};
}
} // namespace zdr::chord

namespace zdr::network {
[[nodiscard]] inline boost::system::error_code make_network_error(int value) noexcept
{
    return {value, network_category()};
}
} // namespace zdr::network
