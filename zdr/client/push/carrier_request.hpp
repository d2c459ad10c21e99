// Building the carrier request of one operation on one entry.
//
// A request writer serializes the operation's client request payload (code,
// format, body) into a shared buffer; make_carrier_request wraps it with the
// routing id, the caller's index, the transaction stamp, the flags and a
// copy of the caller's property map. The carrier request's payload points
// into the returned buffer: whoever keeps the carrier request keeps the
// buffer as long as it is used.
//
// Flags: the caller's, with flag_has_context (0x40) added exactly when the
// property map holds an entry (an empty map leaves the caller's flags as
// they are). A failed writer gives an empty carrier request (zero fields,
// flags 0, properties format 0, no map), no buffer and the writer's error.
#pragma once

#include <cstdint>
#include <memory>

#include "zdr/chord/messages.hpp"
#include "zdr/protocol/client_requests.hpp"
#include "zdr/serialization/buffer.hpp"
#include "zdr/serialization/errors.hpp"

namespace zdr::client {

struct carrier_build_result {
    std::shared_ptr<zdr::buffer> buffer;
    chord::chord_carrier_request request;
    serialization::error_code error;
};

// Wraps a written payload (the writer's output) into a carrier request.
[[nodiscard]] carrier_build_result make_carrier_request(const zdr::id& entry, client_request payload,
                                                        std::uint64_t index, const zdr::uuid& stamp,
                                                        std::uint16_t flags, const chord::node_info& node,
                                                        std::uint8_t carrier_byte,
                                                        const chord::request_context& properties);

// Code 2, the entry metadata request: u16 2, u8 0, varint length, the body
// (the entry's name with its terminating zero byte). Payload kind 2. An empty
// body stays in the 13-byte scratch buffer, shrunk to the 4 bytes written.
[[nodiscard]] client_request write_request_2(serialization::byte_span body);

} // namespace zdr::client
