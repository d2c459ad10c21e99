// Request payloads: the bytes a carrier request carries to a node.
//
//   operation code   u16 little-endian
//   format field     u8 (0 for most codes, 2 for code 117)
//   fields           the operation's, in order: a name or a byte run is a
//                    varint64 length then the bytes as the caller passes them
//                    (the tag and transaction payloads pass names with their
//                    terminating zero byte), a type or state code one byte,
//                    a number a varint64
//
// A payload is written in the one request frame (protocol/request_frame.hpp):
// code, format and fixed fields go into the payload's own buffer (its
// scratch, sized for the worst case), byte runs are referenced where they
// lie, and the list is flattened into the buffer at the end.
//
// Payload descriptor: (payload kind, pointer, length); the kind goes with the
// operation code (kinds.hpp of the chord messages: 1, 2, 5 or 6).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "zdr/chord/messages.hpp"
#include "zdr/client/requests/wire_name.hpp"
#include "zdr/serialization/buffer.hpp"
#include "zdr/serialization/errors.hpp"
#include "zdr/serialization/gather_list.hpp"
#include "zdr/serialization/span_writer.hpp"

namespace zdr::serialization {

// 4 spans for payloads of code and name, 5 when further fields follow.
template <std::size_t N>
using payload_gather_list = fixed_gather_list<N>;

template <std::size_t N>
using payload_writer = span_writer<payload_gather_list<N>>;

template <std::size_t N>
void write_payload_byte(payload_writer<N>& w, std::uint8_t b)
{
    write_byte(w, b);
}

template <std::size_t N>
void write_payload_varint64(payload_writer<N>& w, std::uint64_t v)
{
    write_varint64(w, v);
}

// Length, then the bytes by reference (only the length for an empty run).
template <std::size_t N>
void write_payload_byte_run(payload_writer<N>& w, byte_span run)
{
    write_blob(w, run);
}

template <std::size_t N>
void write_payload_byte_run_and_flag(payload_writer<N>& w, byte_span run, std::uint8_t flag)
{
    write_blob(w, run);
    write_byte(w, flag);
}

// Upper bound of the spans and bytes a message's encoding needs, by
// alternative; the frame writer adds its own for the frame.
struct encoded_size_estimate {
    std::size_t spans = 0;
    std::size_t bytes = 0;
    friend bool operator==(const encoded_size_estimate&, const encoded_size_estimate&) = default;
};

[[nodiscard]] encoded_size_estimate estimate_encoded_size(const chord::chord_message& message);

} // namespace zdr::serialization

namespace zdr::client {

using serialization::error_code;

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
