// One request message in one contiguous shared buffer.
//
//   request code      2 bytes little-endian
//   byte after code   1 byte, fixed per request
//   body              the request's fields
//
// This is the one frame every request body is written in: the message buffer is
// first sized to the worst case of the fixed-size fields (its scratch);
// varints, bytes and raw values are written there, strings are referenced
// where they lie, and the spans are joined into the buffer at the end. A
// scratch write that would pass the end throws (serialization::scratch_overflow,
// a std::bad_alloc) instead of writing out of bounds, so an estimate that is
// too small is a loud fault, never a silent overrun.
//
// Encoders are split in two so that tests can hold the estimate against what
// a body really writes: a body writer templated on the gather list, and the
// scratch estimate of the same record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

#include "zdr/protocol/client_requests.hpp"
#include "zdr/serialization/span_writer.hpp"

namespace zdr::client {

// The encoded request: buffer, payload kind, the span over the message and
// the status (the same record the other request writers return).
using encoded_request = client_request;

// Head (3 bytes) plus body in a fresh shared buffer of `scratch_size` bytes.
// `List` is a fixed_gather_list<N> or the growable gather_list (reserved to
// `spans`). The body is `write_body(span_writer<List>&)`.
template <typename List, typename Body>
[[nodiscard]] encoded_request encode_message(std::uint16_t code, std::uint8_t byte_after_code, std::size_t scratch_size,
                                             std::size_t spans, std::uint64_t payload_kind, Body&& write_body)
{
    auto buf = zdr::make_shared_buffer();
    buf->resize(scratch_size);
    serialization::scratch_space scratch{*buf};
    List list;
    if constexpr (requires { list.reserve(spans); }) list.reserve(spans);
    serialization::span_writer<List> w{list, scratch};
    serialization::write_u16(w, code);
    serialization::write_byte(w, byte_after_code);
    std::forward<Body>(write_body)(w);
    serialization::flatten_into_buffer(list, *buf);
    encoded_request r;
    r.payload = buf->span();
    r.buffer = std::move(buf);
    r.payload_kind = payload_kind;
    return r;
}

// Bytes a body writes into its scratch (the head's 3 included): what the
// estimate of that body must never be below. For tests and assertions.
template <typename Body>
[[nodiscard]] std::size_t measure_scratch(Body&& write_body)
{
    // A generous scratch: the measurement must not be limited by it.
    constexpr std::size_t room = 1u << 16;
    auto storage = std::make_unique<std::uint8_t[]>(room);
    serialization::scratch_space scratch{storage.get(), room};
    serialization::gather_list list;
    serialization::span_writer<serialization::gather_list> w{list, scratch};
    serialization::write_u16(w, 0);
    serialization::write_byte(w, 0);
    std::forward<Body>(write_body)(w);
    return room - scratch.remaining();
}

} // namespace zdr::client
