// Decoding of received frames: typed replies (a chord message) and the raw
// replies of the channel handshake (a bare payload).
//
// The received buffer holds exactly one frame (the session cut it to the
// frame length). Plain frames: version 48 carries the message after its
// 64-bit length (0 is protocol error 3, a short body serialization error 2);
// version 49 carries a compressed body, decompressed into a new buffer.
// Sealed frames (only while the channel holds keys and the client seals) are
// version 48 frames whose body is a varint length and an AEGIS-256 box of the
// compressed message. Bytes left after the message are network error 4
// ("spurious data detected"); their count is reported.
//
// A decoded message refers to bytes of the returned buffer, which must be
// kept as long as the message is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "zdr/chord/messages.hpp"
#include "zdr/network/receive_pool.hpp"
#include "zdr/protocol/frame.hpp"
#include "zdr/protocol/sealed_arrival.hpp"
#include "zdr/protocol/sealing.hpp"
#include "zdr/serialization/buffer.hpp"

namespace zdr::network {

using error_code = boost::system::error_code;

struct decoded_reply {
    error_code error;
    std::shared_ptr<const zdr::buffer> buffer; // holds the bytes the message refers to; empty on failure
    std::size_t spurious = 0;                  // bytes left after the message (error is network 4)
};

struct raw_reply {
    error_code error;
    std::shared_ptr<const zdr::buffer> buffer;
    serialization::byte_span payload; // inside `buffer`
    std::size_t spurious = 0;
};

// `keys` non-null: the frame must be sealed with them (the session's buffers
// receive the opened bytes); null: a plain frame. `max_size` bounds the size
// of a decompressed message. With a pool, a large sealed frame is opened
// into storage taken from it, and the returned buffer gives its storage
// back to it when released. `arrival` is what the session's receive left
// when it opened the frame in place as it arrived (sealed_arrival.hpp): such
// a frame is decoded where it lies, with the same checks and errors.
[[nodiscard]] decoded_reply decode_reply_frame(std::shared_ptr<const buffer> received, crypto::key_state* keys,
                                               protocol::frame_buffers& buffers, std::uint64_t max_size,
                                               chord::chord_message& target, receive_pool* pool = nullptr,
                                               const protocol::arrival_record& arrival = {});

[[nodiscard]] raw_reply decode_raw_frame(std::shared_ptr<const buffer> received, std::uint64_t max_size);

// Whether a frame that did not decode opens with the channel's keys (a node
// that answered an unsealed request sealed). The opened bytes are left in
// the buffers; the keys' receive record moves on.
[[nodiscard]] error_code open_received_frame(const buffer& received, crypto::key_state& keys,
                                             protocol::frame_buffers& buffers, std::uint64_t max_size);

} // namespace zdr::network
