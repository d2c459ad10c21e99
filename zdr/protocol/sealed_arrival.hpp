// A sealed frame opened while its bytes arrive.
//
// A large sealed reply (many MB) that is opened only once all of it is in
// costs a second pass over its bytes after the transfer, and a second buffer
// of its size. Opened as it arrives instead, each read's cipher text is
// decrypted in place right after the read, while the next bytes are still on
// the way and the just-read ones are still in the cache; the tag is checked
// when the last byte is in.
//
// Nothing of the opened text is used before the tag has checked: the frame's
// decoding (decode_opened_frame) refuses a frame whose tag failed, or whose
// nonce is not above the last one accepted, with the same error as opening
// the whole frame (crypto error 2), and the plain text of a failed frame is
// wiped. The frame's wire bytes and sizes are those of frame.hpp; only frames
// of the one sealed shape are opened this way (version 48, the body exactly a
// varint box size and a box of more than 64 bytes); any other frame is left
// as it arrived, for the whole-frame decoding to judge.
//
// In the frame's buffer, after opening: the header, the varint, the nonce,
// the plain text where the cipher text was, and the tag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "zdr/crypto/aegis256.hpp"
#include "zdr/protocol/frame.hpp"
#include "zdr/protocol/sealing.hpp"
#include "zdr/serialization/buffer.hpp"
#include "zdr/serialization/reader.hpp"

namespace zdr::protocol {

// What opening on arrival left for the frame's decoding.
struct arrival_record {
    const buffer* frame = nullptr; // the received frame it describes; null: none
    std::size_t box_at = 0;        // offset of the box (its nonce) in the frame
    std::size_t plain_size = 0;    // opened bytes, right after the nonce
    bool verified = false;         // the tag checked
};

class sealed_arrival {
public:
    // Opens the next frame with `keys`' receive key (the key is copied into
    // the cipher state once the nonce is in; nothing else of `keys` is read).
    explicit sealed_arrival(const crypto::key_state& keys) noexcept : keys_{&keys} {}

    // The frame's first `have` bytes are at `frame` (the buffer may have
    // moved since the last call: only offsets are kept). Decrypts in place
    // the cipher bytes among them not decrypted yet; once `have` reaches
    // `frame_size`, the whole frame, checks the tag (and wipes the plain
    // text when it fails).
    void advance(std::uint8_t* frame, std::size_t have, std::uint64_t frame_size) noexcept;

    // Whether the frame is being (or was) opened on arrival; false until its
    // header and nonce are in, and for frames of another shape.
    [[nodiscard]] bool active() const noexcept { return state_ == state::opening || state_ == state::done; }
    // The record of the whole frame (a null frame unless it was opened here).
    [[nodiscard]] arrival_record record(const buffer& frame) const noexcept;

private:
    enum class state : std::uint8_t { header, opening, done, declined };

    void start(const std::uint8_t* frame, std::size_t have, std::uint64_t frame_size) noexcept;

    const crypto::key_state* keys_;
    state state_ = state::header;
    std::size_t box_at_ = 0;
    std::size_t cipher_at_ = 0;
    std::size_t cipher_end_ = 0;
    std::size_t decrypted_ = 0; // offset up to which the cipher text is opened
    bool verified_ = false;
    std::optional<crypto::aegis256_stream> stream_;
};

// Decodes a frame that `record` says was opened on arrival (the secure
// counterpart of decode_frame, with the same checks in the same order): a
// nonce not above the last accepted or a failed tag is crypto error 2;
// then the receive record moves on and the opened text is decompressed as
// decode_frame does. `message` views the frame itself for a body that is the
// message unchanged, else bufs.message.
[[nodiscard]] error_code decode_opened_frame(frame_buffers& bufs, const buffer& received, const arrival_record& record,
                                             crypto::key_state& keys, std::uint64_t max_size,
                                             serialization::input_span& message);

} // namespace zdr::protocol
