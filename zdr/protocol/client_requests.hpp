// Client request payloads: the payload of a payload message sent to a node.
//
//   request code    2 bytes little-endian, the operation
//   request format  1 byte, fixed per code (1 for 115, 144, 145, 146, 154;
//                   2 for 117, 139, 147; 3 for 152; 0 otherwise)
//   body            the operation's fields
//
// The writers below build the requests of codes 184 (command dispatch), 29
// and 47 (user management broadcast): each writes into a scratch buffer
// sized for its worst case, then flattens into the request's shared buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zdr/serialization/buffer.hpp"
#include "zdr/serialization/errors.hpp"
#include "zdr/serialization/gather_list.hpp"

namespace zdr::client {

// The request format byte of a request code.
[[nodiscard]] std::uint8_t request_format(std::uint16_t code) noexcept;

struct client_request {
    std::shared_ptr<zdr::buffer> buffer;
    std::uint64_t payload_kind = 0; // carried by the carrier request: 1 for 184, 0 for 29 and 47
    serialization::byte_span payload;
    serialization::error_code error;
};

// Code 184: one blob (the command being dispatched).
[[nodiscard]] client_request write_request_184(serialization::byte_span command);

// Code 29: one byte, one string.
[[nodiscard]] client_request write_request_29(std::uint8_t value, std::string_view text);

// Code 47: one byte; a list of strings; a 32-bit varint; two optional
// booleans; a 64-bit varint; one string.
[[nodiscard]] client_request write_request_47(std::uint8_t value, std::span<const std::string> strings,
                                              std::uint32_t number, std::optional<bool> first,
                                              std::optional<bool> second, std::uint64_t count, std::string_view text);

} // namespace zdr::client
