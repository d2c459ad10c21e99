// Result handlers of single carrier replies: the node's result record of one
// operation turned into the operation's outcome, by what the operation
// expects back.
//
//   complete_node_call                       nothing (content is spurious)
//   complete_node_call_with_value            a number in the result's value
//   complete_node_call_with_buffer           a content, possibly compressed
//   complete_node_call_with_byte_and_buffer  one byte, then an optional buffer
//
// Every handler first records the answering node in the node visit trace and
// copies the result's transaction identifier out (the buffer handler also
// when the result failed). A node's error is returned with the remote-system
// origin, a local decoding failure with the local one.
//
// Compressed content: 0x42 0x42, the decompressed size (u32 little-endian),
// one LZ4 block. Content that does not decompress to exactly its announced
// size is used as received, header included; that is no error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "zdr/client/requests/trace.hpp"
#include "zdr/protocol/result.hpp"
#include "zdr/serialization/buffer.hpp"
#include "zdr/serialization/errors.hpp"
#include "zdr/serialization/uuid.hpp"
#include "zdr/sys/result_code.hpp"
#include "zdr/util/objects_tracker.hpp"

namespace zdr::chord {

using serialization::error_code;

struct handler_result {
    error_code error;
    zdr_error_t code = zdr_e_ok;
};

// A content handed to the caller: the bytes and the buffer they lie in.
struct content_slot {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::shared_ptr<const zdr::buffer> holder;
};

[[nodiscard]] handler_result complete_node_call(client::node_trace* trace, const zdr::protocol::result& r,
                                                zdr::uuid& uuid_slot);

[[nodiscard]] handler_result complete_node_call_with_value(client::node_trace* trace, const zdr::protocol::result& r,
                                                           zdr::uuid& uuid_slot, std::int64_t& value_slot);

// `reply_buffer` holds the bytes the result's content refers to. The view
// handed out is registered with `tracker` (when given) under its pointer as
// "associated buffer", holding one more reference to its buffer until the
// caller releases the pointer.
[[nodiscard]] handler_result complete_node_call_with_buffer(client::node_trace* trace, util::objects_tracker* tracker,
                                                            const std::shared_ptr<const zdr::buffer>& reply_buffer,
                                                            const zdr::protocol::result& r, zdr::uuid& uuid_slot,
                                                            content_slot& content);

[[nodiscard]] handler_result complete_node_call_with_byte_and_buffer(client::node_trace* trace,
                                                                     const zdr::protocol::result& r,
                                                                     zdr::uuid& uuid_slot, std::uint8_t& byte_slot,
                                                                     std::shared_ptr<zdr::buffer>& buffer_slot);

} // namespace zdr::chord

namespace zdr::client {

// Content unpacking: a view of the decompressed bytes (with the buffer that
// holds them) when the content is a well-formed compressed block, else the
// content as received (holder = `received_holder`).
[[nodiscard]] chord::content_slot unpack_content(const std::uint8_t* data, std::size_t size,
                                                 std::shared_ptr<const zdr::buffer> received_holder);

// Registers `content.data` with the tracker as "associated buffer", holding a
// reference to `content.holder`. Nothing for an empty content.
void track_content(util::objects_tracker* tracker, const chord::content_slot& content);

} // namespace zdr::client
