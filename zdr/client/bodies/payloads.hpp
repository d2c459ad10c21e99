// What a carrier request carries to a node, seen from the client: the
// payload descriptor (payload kind, pointer, length; the kind goes with the
// operation code, kinds.hpp of the chord messages: 1, 2, 5 or 6), the bytes
// of a text, and the upper bound of a chord message's encoding. The bodies
// themselves are written in zdr/client/bodies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "zdr/chord/messages.hpp"
#include "zdr/client/bodies/wire_name.hpp"
#include "zdr/serialization/buffer.hpp"
#include "zdr/serialization/errors.hpp"

namespace zdr::client {

using serialization::error_code;

// Upper bound of the spans and bytes a message's encoding needs, by
// alternative; the frame writer adds its own for the frame.
struct encoded_size_estimate {
    std::size_t spans = 0;
    std::size_t bytes = 0;
    friend bool operator==(const encoded_size_estimate&, const encoded_size_estimate&) = default;
};

[[nodiscard]] encoded_size_estimate estimate_encoded_size(const chord::chord_message& message);

struct payload_descriptor {
    std::uint64_t kind = 0; // 0: no payload
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;

    [[nodiscard]] zdr::slice bytes() const noexcept { return {data, size}; }
};

[[nodiscard]] inline serialization::byte_span as_bytes(std::string_view s) noexcept
{
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

} // namespace zdr::client
