// Frames: the unit in which every message travels between client and node.
//
// Common header:
//   offset 0  2 bytes  magic 0x0B14 (bytes 14 0B)
//   offset 2  2 bytes  protocol version, little-endian: 48 or 49
//
// Version 48:
//   offset 4   8 bytes  body length L, little-endian (bytes after this 12-byte header)
//   offset 12  L bytes  the message (plain session), or on a secure session
//                       varint64 N then an N-byte sealed box (sealing.hpp) of
//                       (compression header, compressed message)
// Version 49:
//   offset 4   compression header (compression.hpp) and C bytes of body;
//              4 + 2 + size(varint C) + size(varint U) + C bytes in all
//
//   secure  kind      version  after the common header
//   no      1         48       L; the message
//   no      2, 3, 4   49       compression header; compressed message
//   yes     2, 3, 4   48       L; varint N; sealed box of (header; compressed message)
//   yes     1         -        refused: protocol error 2
//
// A frame carries one of two kinds of message:
//   ring message     one value of the chord message variant: index byte and fields
//   payload message  varint64 n, then n bytes of an already serialized payload
//
// The frame builders collect spans in a list of 16 in-place spans. A plain
// frame of more than 16 spans is copied once into the gather buffer, so that
// one socket write never carries more than 16 buffers, unless the caller
// asks to keep the spans (it then writes them in several socket writes, as
// the session does). Payload bytes, and the bodies that travel as the
// message is (stored, and LZ4 under 1024 bytes), are sent from where they
// lie; a sealed frame seals its plain text span by span into the sealed
// buffer, never joining it first. All buffers are the session's and are
// reused from frame to frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "zdr/protocol/compression.hpp"
#include "zdr/protocol/sealing.hpp"
#include "zdr/serialization/buffer.hpp"
#include "zdr/serialization/gather_list.hpp"
#include "zdr/serialization/reader.hpp"
#include "zdr/serialization/span_writer.hpp"

namespace zdr::protocol {

inline constexpr std::uint16_t frame_magic = 0x0B14;
inline constexpr std::uint16_t version_plain = 48;
inline constexpr std::uint16_t version_compressed = 49;
inline constexpr std::size_t frame_header_size = 4;
inline constexpr std::size_t plain_header_size = 12;
// Header scratch of a payload frame: 4 + 8 + 10 (version 48) or
// 4 + 10 + 22 (version 49 with its compression header).
inline constexpr std::size_t payload_scratch_size = 44;
// Scratch a ring message needs beyond its own estimate: 4 + 8 of header,
// 1 index byte, 22 of compression header.
inline constexpr std::size_t message_scratch_extra = 35;
inline constexpr std::size_t message_spans_extra = 5;
inline constexpr std::size_t max_socket_spans = 16;

using frame_list = serialization::frame_gather_list;
using frame_writer = serialization::span_writer<frame_list>;

// The scratch bytes and spans a ring message's fields need.
struct message_estimate {
    std::size_t spans = 0;
    std::size_t scratch_bytes = 0;
};

// A ring message as the frame builder sees it: its estimate and a writer of
// its index byte and fields (the chord layer supplies both).
struct ring_message {
    message_estimate estimate;
    const void* message = nullptr;
    void (*write)(const void* message, frame_writer& w) = nullptr;
};

// The reusable buffers of one session.
struct frame_buffers {
    buffer scratch;     // header and fixed fields of the message
    buffer compression; // compressed body
    buffer gather;      // a frame or plain text joined into one piece
    buffer sealed;      // sealed box
    buffer plain;       // opened plain text (receive side)
    buffer message;     // decompressed message (receive side)
};

// What a plain frame of more than max_socket_spans spans becomes.
enum class long_span_lists : bool {
    join, // copied into the gather buffer: one span
    keep, // left as they are, for a writer that sends them in several writes
};

// Plain session: writes the frame of a payload message / ring message into
// `list`. Kind 1 gives version 48, kinds 2-4 version 49 with compression;
// other kinds: protocol error 2. On failure `list` is cleared.
[[nodiscard]] error_code write_payload_frame(std::uint8_t kind, frame_list& list, frame_buffers& bufs,
                                             serialization::byte_span payload,
                                             long_span_lists long_lists = long_span_lists::join);
[[nodiscard]] error_code write_message_frame(std::uint8_t kind, frame_list& list, frame_buffers& bufs,
                                             const ring_message& message,
                                             long_span_lists long_lists = long_span_lists::join);

// The common header: magic and version.
void write_frame_header(frame_writer& w, std::uint16_t version);

// Seals `plain` span by span into bufs.sealed and appends the version-48
// frame of the sealed box to `list`; its header goes into bufs.scratch,
// which `plain` must no longer need.
[[nodiscard]] error_code append_sealed_frame(frame_buffers& bufs, frame_list& list, crypto::key_state& keys,
                                             const frame_list& plain);

// Secure session: the sealed forms (kind 1: protocol error 2; compression and
// sealing errors pass through). The send nonce advances by one per frame.
[[nodiscard]] error_code build_sealed_frame(frame_buffers& bufs, frame_list& list, crypto::key_state& keys,
                                            std::uint8_t kind, const ring_message& message);
[[nodiscard]] error_code build_sealed_payload_frame(frame_buffers& bufs, frame_list& list, crypto::key_state& keys,
                                                    std::uint8_t kind, serialization::byte_span payload);

struct frame_header_result {
    error_code error;
    std::uint16_t version = 0;
};

// Reads the common header and consumes its 4 bytes. Fewer than 5 bytes or a
// wrong magic: protocol error 3 (version 0). Version 48/49: success. A
// version outside 20..255: protocol error 3. Any other version: protocol
// error 1 when 8 more bytes follow, else protocol error 3.
[[nodiscard]] frame_header_result parse_frame_header(serialization::input_span& in) noexcept;

struct frame_size_result {
    std::uint64_t size = 0;
    error_code error;
};

// Total size of the frame whose first bytes are `in` (consumes nothing).
// Any header fault is protocol error 3 (or 1, see parse_frame_header); so is
// a size that would not fit in 64 bits.
[[nodiscard]] frame_size_result frame_size(serialization::input_span in) noexcept;

// Secure session: decodes a complete frame. The message is left in
// bufs.message and `message` is a view of it (of part of it when the body
// was stored: the opened plain text is not copied again). Version 49 is refused (crypto
// error 2): a secure session accepts sealed frames only. `max_size` bounds
// the decompressed size.
[[nodiscard]] error_code decode_frame(frame_buffers& bufs, serialization::input_span in, crypto::key_state& keys,
                                      std::uint64_t max_size, serialization::input_span& message);

// A decoded plain frame: the message and the buffer that holds its bytes
// (the receive buffer itself for version 48 and for a version-49 body that
// is the message unchanged, a new buffer for a compressed one), which keeps
// views into the message valid.
struct decoded_frame {
    serialization::input_span message;
    std::shared_ptr<const buffer> holder;
};

// Plain session: decodes the complete frame held in `received` (all of it).
[[nodiscard]] error_code decode_plain_frame(std::shared_ptr<const buffer> received, std::uint64_t max_size,
                                            decoded_frame& out);

// The payload of a payload message: varint64 n and a view of n bytes.
[[nodiscard]] inline error_code read_payload_message(serialization::input_span& message,
                                                     serialization::byte_span& payload) noexcept
{
    return serialization::read_span(message, payload);
}

} // namespace zdr::protocol
