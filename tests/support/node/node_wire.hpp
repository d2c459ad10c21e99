// The node double's own codec of chord messages and frames.
//
// Written from the byte layouts of the protocol, not from the client's
// encoders, so that a layout fault on either side makes the two disagree:
// tests encode with one and decode with the other.
//
// Chord message: u8 index, then the fields (little-endian):
//   varint    LEB128                     id256     4 x u64, word 0 first
//   flag      0x80 true / 0x04 false     bytes     varint length + bytes
//   string16  u16 length + bytes         endpoint  flag (IPv4?), 4 bytes LE u32
//                                                  or 16 bytes, u16 port
//   node info id256 endpoint             uuid      varint varint id256 varint
//   0,1,2,15 -  3,14 node info  4,7 id256  5 3 x node info + uuid  6 bytes
//   8 carrier request  9 varint n + n carrier requests  10 carrier reply
//   11 varint n + n carrier replies  12 uuid  13 3 x node info  16 result
//   carrier request: node info, id256, varint index, uuid, u16 flags, u8
//     count, varint payload kind, bytes payload, [flags & 0x40: u16
//     version, u16 n, n x (string16 key, string16 value)]
//   carrier reply: node info, uuid, varint index, result
//   result: varint error value, u8 category id, bytes content, u64 value,
//     uuid, string16 node text, varint n, n x (u8 code, varint number)
//
// Frames: 14 0B, u16 version; version 48: u64 body length, body; version
// 49: u8 1, u8 kind (2 LZ4, 3 Zstandard, 4 stored), varint compressed size
// C, varint size U, C bytes. LZ4: a body under 1024 bytes travels as it is,
// a larger one as blocks of (u32 size, LZ4 block) forming one stream.
// Sealed (version 48): body = varint n, n bytes of box: nonce 32 | AEGIS-256
// ciphertext | tag 32, holding u8 1, u8 kind, varint C, varint U, C bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zdr/chord/messages.hpp"

namespace zdr::test::node {

using bytes = std::vector<std::uint8_t>;
using byte_view = std::span<const std::uint8_t>;

// Decodes one whole message (no bytes may be left); byte fields point into
// `in`. Nothing on malformed input.
[[nodiscard]] std::optional<chord::chord_message> decode_message(byte_view in);
[[nodiscard]] bytes encode_message(const chord::chord_message& message);
// The same into `out`, whose storage is reused.
void encode_message_into(const chord::chord_message& message, bytes& out);

// A message encoded with its long byte fields (4 KiB and more) left where
// they lie: `own` holds every other byte, and each long field goes in at its
// offset in `own`, in order. Views stay valid as long as the message's
// fields do.
struct message_spans {
    bytes own;
    std::vector<std::pair<std::size_t, byte_view>> long_fields;

    // Bytes of the whole message.
    [[nodiscard]] std::size_t size() const;
    // Appends the message's spans in order.
    void gather(std::vector<byte_view>& parts) const;
    // The whole message in one buffer.
    void join(bytes& whole) const;
};
// A long byte field given as several spans, in order, instead of one run:
// a field whose bytes are the empty run at `key` stands for the spans,
// which go into the message without being joined.
struct field_pieces {
    const std::uint8_t* key = nullptr;
    std::vector<byte_view> parts;
};
void encode_message_spans(const chord::chord_message& message, message_spans& out,
                          const std::deque<field_pieces>* pieced = nullptr);

// One frame as it was read: its version and body (after the 4 header bytes
// and, for version 48, the length), a view into the bytes read.
struct frame {
    std::uint16_t version = 0;
    byte_view body;
};

// The sealing state of one side of a secure session.
struct channel_keys {
    std::array<std::uint8_t, 32> receive_key{};
    std::array<std::uint8_t, 32> send_key{};
    std::array<std::uint8_t, 32> send_nonce{};
    bool secure = false;
};

// The message a frame carries and how it travelled: in place (in the frame
// for plain version 48 and a stored version-49 body; in the calling thread's
// opened text for a sealed stored body, valid until the thread unpacks its
// next frame) or in `storage` (decompressed).
struct unpacked {
    bytes storage;
    byte_view in_place;
    bool is_in_place = false;
    std::uint8_t kind = 1; // 1 plain version 48, else the compression kind
    bool sealed = false;

    [[nodiscard]] byte_view message() const { return is_in_place ? in_place : byte_view{storage}; }
};

// Undoes compression (version 49) or sealing (`keys` given and secure, a
// version-48 frame whose body is a box that opens); nothing when the frame
// is malformed. `max` bounds the decompressed size.
[[nodiscard]] std::optional<unpacked> unpack_frame(const frame& f, const channel_keys* keys, std::uint64_t max);

// Where a sealed version-48 body holds its box: the box must be the whole
// rest of the body after its varint size, and longer than nonce and tag.
// `start` is the body's first bytes (at least 42 of them, or all), `body_size`
// its length. Nothing when the body holds no box: it is then read as a plain
// message.
struct sealed_box {
    std::size_t at = 0;   // the nonce's offset in the body
    std::size_t size = 0; // nonce, cipher text and tag
    [[nodiscard]] std::size_t plain_size() const { return size - 64; }
};
[[nodiscard]] std::optional<sealed_box> find_sealed_box(byte_view start, std::uint64_t body_size);

// The rest of unpack_frame once a box has been opened into `plain`; a
// stored body stays in `plain`, which must outlive the result.
[[nodiscard]] std::optional<unpacked> unpack_opened(byte_view plain, std::uint64_t max);

// An LZ4 body (the compression header, then blocks of u32 size and LZ4
// block forming one stream, 1024 bytes or more once undone) undone while it
// arrives, by the same steps and checks unpack_frame takes over the whole
// body, so that only the last block is left to undo once the frame is in.
// The message goes into storage the object keeps and reuses (not cleared
// between frames). Any other body, or one that does not decode, is left to
// unpack_frame (or unpack_opened), which decides it.
class lz4_arrival {
public:
    lz4_arrival();
    ~lz4_arrival();
    lz4_arrival(const lz4_arrival&) = delete;
    lz4_arrival& operator=(const lz4_arrival&) = delete;

    // A new body begins.
    void reset() noexcept;
    // `arrived` holds the body's first bytes (more than at the last call),
    // `body_size` its length, `max` the bound on the undone size.
    void advance(byte_view arrived, std::size_t body_size, std::uint64_t max);
    // Once every byte of the body has been given: the message, in place in
    // this object's storage (valid until its next body), or nothing (unpack
    // the body whole instead).
    [[nodiscard]] std::optional<unpacked> result(std::size_t body_size) const;

private:
    struct state;
    std::unique_ptr<state> s_;
};

// Frames a message: kind 1 plain version 48, 2-4 compressed version 49;
// sealed: version 48 around a box of the compressed message (kind 1 is
// sealed as kind 4).
[[nodiscard]] bytes pack_frame(byte_view message, std::uint8_t kind, channel_keys* seal_with);
// The same into `out`, whose storage is reused.
void pack_frame_into(byte_view message, std::uint8_t kind, channel_keys* seal_with, bytes& out);

// Frames a message given as spans, as pack_frame does: the frame's own
// bytes go to `head`, and `wire` receives the spans to write in order (head
// first; a plain frame of kind 1 or 4 sends the message's spans where they
// lie after it, and any other frame is all in `head`).
void pack_frame_spans(const message_spans& message, std::uint8_t kind, channel_keys* seal_with, bytes& head,
                      std::vector<byte_view>& wire);

// Sends the sealed frame pack_frame_spans builds for `seal_with`, sealed
// piece by piece: each piece of `piece` bytes (the last one shorter) goes to
// `send` as soon as it is sealed, so the peer may receive the first pieces
// while the rest is sealed. `scratch` holds one piece at a time. The frame's
// size, or nothing when a send failed.
//
// The default piece is 1 MiB. The client opens a sealed reply as its bytes
// arrive, so the first piece is all it waits for before it works beside the
// node: a large reply in 4 MiB pieces kept it idle while the first 4 MiB were
// sealed, and left each piece's sealed bytes out of the cache before they
// were sent. Much smaller pieces (128 KiB) wake the reading client once per
// piece, whose extra reads and wake-ups cost more than the overlap saves.
inline constexpr std::size_t sealed_piece_size = 1024 * 1024;
[[nodiscard]] std::optional<std::size_t> send_sealed_spans(const message_spans& message, std::uint8_t kind,
                                                           channel_keys& keys, bytes& scratch,
                                                           const std::function<bool(byte_view)>& send,
                                                           std::size_t piece = sealed_piece_size);

// A raw payload message: varint length, then the payload.
[[nodiscard]] bytes payload_message(byte_view payload);
// The payload of a raw payload message; nothing when malformed.
[[nodiscard]] std::optional<byte_view> read_payload_message(byte_view message);

// Parses the frame header and length from the first bytes of a stream:
// total frame size, 0 when more bytes are needed, nothing when malformed.
[[nodiscard]] std::optional<std::uint64_t> frame_size(byte_view start);

// Splits a complete frame into version and body (a view into `whole`).
[[nodiscard]] std::optional<frame> split_frame(byte_view whole);

} // namespace zdr::test::node
