/*
 * Opens one sealed frame inside its own buffer as reads come in. Each advance has start judge the
 * header while that is undecided, then decrypts the new stretch of cipher text and, at the last
 * byte, checks the tag. The state goes from header to opening to done, or from header to declined,
 * and neither end state is left again. decode_opened_frame later works from the recorded offsets
 * and the tag's verdict, and decides whether the plain text may be used.
 */
#include "zdr/protocol/sealed_arrival.hpp"

#include <algorithm>
#include <cstring>

#include <sodium.h>

namespace zdr::protocol {

namespace {

std::uint64_t read_le64(const std::uint8_t* p) noexcept
{
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

} // namespace

void sealed_arrival::start(const std::uint8_t* frame, std::size_t have, std::uint64_t frame_size) noexcept
{
    // Returning with the state unchanged means undecided: the next advance judges the header again
    // with more bytes.
    if (have < 2) return;
    if (frame[0] != (frame_magic & 0xff) || frame[1] != (frame_magic >> 8)) {
        state_ = state::declined;
        return;
    }
    if (have < plain_header_size) return;
    const std::uint16_t version = static_cast<std::uint16_t>(frame[2] | (frame[3] << 8));
    const std::uint64_t length = read_le64(frame + frame_header_size);
    if (version != version_plain || length == 0 || length != frame_size - plain_header_size) {
        state_ = state::declined;
        return;
    }
    // The varint box size and the nonce: judged once a longest varint and a
    // nonce are in (or the whole frame), so that the varint reader's verdict
    // is final and the same as the whole-frame decoding's.
    constexpr std::size_t longest_varint = 10;
    // The varint and nonce take at most 10 + 32 = 42 bytes after the plain header; a shorter frame
    // is judged on all it has.
    const std::size_t needed = static_cast<std::size_t>(
        std::min<std::uint64_t>(frame_size, plain_header_size + longest_varint + crypto::seal_nonce_bytes));
    if (have < needed) return;
    serialization::input_span in{frame + plain_header_size, needed - plain_header_size};
    std::uint64_t box = 0;
    if (serialization::read_varint64(in, box)) {
        state_ = state::declined;
        return;
    }
    // in.size is what the varint reader left over. If 42 bytes were offered and the varint took 2,
    // 40 remain and the box starts 2 bytes after the plain header.
    const std::size_t at = needed - in.size;
    const std::uint64_t body_left = frame_size - at;
    // The box must fill the rest of the frame exactly. Testing it against the overhead first keeps
    // the subtraction on the next line from wrapping below zero.
    if (box != body_left || box <= crypto::seal_overhead ||
        box - crypto::seal_overhead > crypto::aegis256_message_bytes_max) {
        state_ = state::declined;
        return;
    }
    box_at_ = at;
    cipher_at_ = at + crypto::seal_nonce_bytes;
    // A box of 100 bytes holds 100 - 64 = 36 cipher bytes, so the tag starts 36 bytes after
    // cipher_at_.
    cipher_end_ = cipher_at_ + static_cast<std::size_t>(box - crypto::seal_overhead);
    decrypted_ = cipher_at_;
    stream_.emplace(frame + box_at_, keys_->receive_key.data());
    state_ = state::opening;
}

void sealed_arrival::advance(std::uint8_t* frame, std::size_t have, std::uint64_t frame_size) noexcept
{
    if (state_ == state::header) start(frame, have, frame_size);
    if (state_ != state::opening) return;
    // Capped at the cipher text's end, so tag bytes that arrive in the same read are left as they
    // are for verify.
    const std::size_t upto = std::min(have, cipher_end_);
    if (upto > decrypted_) {
        stream_->decrypt(frame + decrypted_, frame + decrypted_, upto - decrypted_);
        decrypted_ = upto;
    }
    if (have < frame_size) return;
    verified_ = stream_->verify(frame + cipher_end_) == 0;
    stream_.reset();
    // Unauthenticated plain text never stays behind.
    if (!verified_) sodium_memzero(frame + cipher_at_, cipher_end_ - cipher_at_);
    state_ = state::done;
}

arrival_record sealed_arrival::record(const buffer& frame) const noexcept
{
    if (state_ != state::done) return {};
    return arrival_record{&frame, box_at_, cipher_end_ - cipher_at_, verified_};
}

error_code decode_opened_frame(frame_buffers& bufs, const buffer& received, const arrival_record& record,
                               crypto::key_state& keys, std::uint64_t max_size, serialization::input_span& message)
{
    const std::uint8_t* nonce = received.data() + record.box_at;
    // A nonce not above the last one accepted is a replayed or reordered box.
    if (keys.received_any && sodium_compare(nonce, keys.last_received_nonce.data(), crypto::seal_nonce_bytes) <= 0)
        return crypto::error::authentication_failed;
    if (!record.verified) return crypto::error::authentication_failed;
    std::memcpy(keys.last_received_nonce.data(), nonce, crypto::seal_nonce_bytes);
    keys.received_any = true;
    serialization::input_span plain{nonce + crypto::seal_nonce_bytes, record.plain_size};
    std::uint8_t kind = 0;
    return decompress_view(plain, bufs.message, max_size, kind, message);
}

} // namespace zdr::protocol
