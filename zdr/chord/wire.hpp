// Wire form of chord messages.
//
// A message is its index byte (the alternative's position, messages.hpp)
// followed by the alternative's fields, little-endian, no padding:
//
//   varint64, varint32  unsigned LEB128
//   u8, u16, u64        fixed 1, 2, 8 bytes
//   id256               four u64 words, word 0 first (32 bytes)
//   flag                0x80 true, 0x04 false
//   bytes               varint64 length, then the bytes
//   string16            u16 length, then the bytes (at most 65535 are written)
//   endpoint            flag (true: IPv4), 4 bytes of the IPv4 address as a u32
//                       whose top byte is the first octet, or 16 IPv6 bytes in
//                       network order; then the port as u16
//   node info           id256, endpoint
//   uuid block          varint64, varint64, id256, varint32
//
//    0, 1, 2, 15  nothing
//    3, 14        node info
//    4, 7         id256
//    5            node info x3 (predecessor, node, successor), uuid block
//    6            bytes (the reason text)
//    8            carrier request block
//    9            varint64 count, then count carrier request blocks
//   10            carrier reply block
//   11            varint64 count, then count carrier reply blocks
//   12            uuid block
//   13            node info x3
//   16            result block
//
//   carrier request  node info, id256 routing key, varint64 index, uuid block,
//                    u16 flags, u8 count, varint64 payload kind, bytes payload,
//                    and only when flags has 0x40: u16 context version (must
//                    be 1), u16 entry count (at most 256), per entry string16
//                    key and string16 value
//   carrier reply    node info, uuid block, varint64 index, result block
//   result           varint32 error value, u8 error category id (the
//                    category registry's id; 0 for an unregistered
//                    category), bytes content, u64 value, uuid block,
//                    string16 node text, varint64 profile count, then per
//                    entry u8 code and varint64 number
//
// Reading never throws for bad input (only allocation may): missing bytes are
// serialization error 2, a flag byte other than 0x80 / 0x04 error 1, an index
// above 16 error 3 (logged), a context of another version or with more than
// 256 entries error 4, and a vector or profile count above ten times the
// bytes that remain error 2 before anything is allocated. The first failing
// field ends the read and the target is then partly filled: it must not be
// used. Byte fields of the decoded message point into the input.
#pragma once

#include <cstddef>

#include "zdr/chord/messages.hpp"
#include "zdr/protocol/frame.hpp"
#include "zdr/serialization/errors.hpp"
#include "zdr/serialization/reader.hpp"

namespace zdr::chord {

using serialization::error_code;

// Reads one message from the front of `in` into `target`; on success `in` is
// advanced past it. When the target already holds the alternative that is
// read, that value is reset first; an undefined index leaves it as it was.
[[nodiscard]] error_code read_chord_message(serialization::input_span& in, chord_message& target);

// Appends the index byte and the fields; byte fields are referenced, the rest
// goes to the writer's scratch, which must have room for
// encoded_size_bound(message).scratch_bytes.
void write_chord_message(protocol::frame_writer& w, const chord_message& message);

// Upper bounds of the scratch bytes and gather spans the message takes.
[[nodiscard]] protocol::message_estimate encoded_size_bound(const chord_message& message) noexcept;

// The frame builder's view of a message (it must outlive the view).
[[nodiscard]] protocol::ring_message as_ring_message(const chord_message& message) noexcept;

// Encodes the message into one contiguous buffer (tests, tools and the
// node double's oracle checks; the network path writes gather lists).
[[nodiscard]] buffer encode_chord_message(const chord_message& message);

} // namespace zdr::chord
