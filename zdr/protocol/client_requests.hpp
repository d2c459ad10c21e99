// Client request payloads: the payload of a payload message sent to a node.
//
//   request code    2 bytes little-endian, the operation
//   request format  1 byte, fixed per code (1 for 115, 144, 145, 146, 154;
//                   2 for 117, 139, 147; 3 for 152; 0 otherwise)
//   body            the operation's fields
//
// The bodies and their writers are the client's (zdr/client/bodies); this
// area keeps the record every request writer returns, which the frame writer
// (request_frame.hpp) fills.
#pragma once

#include <cstdint>
#include <memory>

#include "zdr/serialization/buffer.hpp"
#include "zdr/serialization/errors.hpp"
#include "zdr/serialization/gather_list.hpp"

namespace zdr::client {

// The request format byte of a request code.
[[nodiscard]] std::uint8_t request_format(std::uint16_t code) noexcept;

struct client_request {
    std::shared_ptr<zdr::buffer> buffer;
    std::uint64_t payload_kind = 0; // carried by the carrier request
    serialization::byte_span payload;
    serialization::error_code error;
};

} // namespace zdr::client
