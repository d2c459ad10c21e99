#include "zdr/network/reply_decoding.hpp"

#include "zdr/chord/wire.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::network {

namespace {

using serialization::input_span;

// Bytes of `received` after the frame its header describes.
std::size_t bytes_after_frame(const buffer& received) noexcept
{
    const protocol::frame_size_result size = protocol::frame_size(input_span{received.span()});
    if (size.error || size.size >= received.size()) return 0;
    return static_cast<std::size_t>(received.size() - size.size);
}

// A sealed frame's body must be exactly the varint length and the box.
std::size_t bytes_after_box(const buffer& received) noexcept
{
    input_span in{received.span()};
    if (protocol::parse_frame_header(in).error) return 0;
    std::uint64_t length = 0;
    std::uint64_t box = 0;
    if (serialization::read_fixed_u64(in, length) || length > in.size) return 0;
    const std::size_t before = in.size;
    if (serialization::read_varint64(in, box)) return 0;
    const std::uint64_t used = (before - in.size) + box;
    return used < length ? static_cast<std::size_t>(length - used) : 0;
}

decoded_reply failed_reply(error_code ec)
{
    decoded_reply out;
    out.error = ec;
    return out;
}

// The chord message read from `in`, whose bytes `holder` keeps. What is left
// of `in` after the message, and the `after` bytes the frame holds beyond
// the message's own, are spurious.
decoded_reply read_message(input_span in, std::shared_ptr<const buffer> holder, std::size_t after,
                           chord::chord_message& target)
{
    decoded_reply out;
    if (auto ec = chord::read_chord_message(in, target)) {
        out.error = ec;
        return out;
    }
    out.spurious = in.size + after;
    if (out.spurious != 0) {
        out.error = zdr::network::error::spurious_data;
        return out;
    }
    out.buffer = std::move(holder);
    return out;
}

// A sealed frame opened in place as it arrived: the message lies in the
// frame itself (a body that is the message unchanged) or was decompressed
// into the session's buffer, which then leaves with the reply.
decoded_reply decode_opened_in_place(const std::shared_ptr<const buffer>& received, crypto::key_state& keys,
                                     protocol::frame_buffers& buffers, std::uint64_t max_size,
                                     chord::chord_message& target, receive_pool* pool,
                                     const protocol::arrival_record& arrival)
{
    input_span message;
    if (auto ec = protocol::decode_opened_frame(buffers, *received, arrival, keys, max_size, message))
        return failed_reply(ec);
    std::shared_ptr<const buffer> holder;
    if (message.data >= received->data() && message.data < received->data() + received->size()) {
        holder = received;
    } else if (pool != nullptr && buffers.message.capacity() >= receive_pool::min_bytes) {
        holder = pool->hold(std::move(buffers.message));
    } else {
        auto own = make_shared_buffer();
        own->swap(buffers.message);
        holder = std::move(own);
    }
    // The box ends where the frame does: only the message's own tail can be
    // left over.
    return read_message(message, std::move(holder), bytes_after_frame(*received), target);
}

decoded_reply decode_sealed(const std::shared_ptr<const buffer>& received, crypto::key_state& keys,
                            protocol::frame_buffers& buffers, std::uint64_t max_size, chord::chord_message& target,
                            receive_pool* pool)
{
    // The opened text is about the frame's size; the buffer it opens into
    // left with the last reply, so it is taken from the pool.
    if (pool != nullptr && buffers.plain.capacity() < received->size()) {
        buffer room = pool->take(received->size());
        if (room.capacity() != 0) buffers.plain = std::move(room);
    }
    input_span message;
    if (auto ec = protocol::decode_frame(buffers, input_span{received->span()}, keys, max_size, message))
        return failed_reply(ec);
    // The opened message leaves the session's reusable buffer: the decoded
    // reply refers to it for as long as the caller keeps it. The swap moves
    // the storage, so the view still points at the message.
    std::shared_ptr<buffer> holder;
    if (pool != nullptr && buffers.message.capacity() >= receive_pool::min_bytes) {
        holder = pool->hold(std::move(buffers.message));
    } else {
        holder = make_shared_buffer();
        holder->swap(buffers.message);
    }
    return read_message(message, std::move(holder), bytes_after_box(*received) + bytes_after_frame(*received), target);
}

decoded_reply decode_plain(const std::shared_ptr<const buffer>& received, std::uint64_t max_size,
                           chord::chord_message& target)
{
    const std::size_t trailing = bytes_after_frame(*received);
    protocol::decoded_frame frame;
    if (auto ec = protocol::decode_plain_frame(received, max_size, frame)) return failed_reply(ec);
    return read_message(frame.message, std::move(frame.holder), trailing, target);
}

} // namespace

decoded_reply decode_reply_frame(std::shared_ptr<const buffer> received, crypto::key_state* keys,
                                 protocol::frame_buffers& buffers, std::uint64_t max_size, chord::chord_message& target,
                                 receive_pool* pool, const protocol::arrival_record& arrival)
{
    if (received == nullptr) return failed_reply(protocol::error::invalid_header);
    if (keys != nullptr && arrival.frame == received.get())
        return decode_opened_in_place(received, *keys, buffers, max_size, target, pool, arrival);
    if (keys != nullptr) return decode_sealed(received, *keys, buffers, max_size, target, pool);
    return decode_plain(received, max_size, target);
}

raw_reply decode_raw_frame(std::shared_ptr<const buffer> received, std::uint64_t max_size)
{
    raw_reply out;
    if (received == nullptr) {
        out.error = protocol::error::invalid_header;
        return out;
    }
    const std::size_t trailing = bytes_after_frame(*received);
    protocol::decoded_frame frame;
    if (auto ec = protocol::decode_plain_frame(received, max_size, frame)) {
        out.error = ec;
        return out;
    }
    if (auto ec = protocol::read_payload_message(frame.message, out.payload)) {
        out.error = ec;
        out.payload = {};
        return out;
    }
    out.spurious = frame.message.size + trailing;
    if (out.spurious != 0) {
        out.error = zdr::network::error::spurious_data;
        out.payload = {};
        return out;
    }
    out.buffer = std::move(frame.holder);
    return out;
}

error_code open_received_frame(const buffer& received, crypto::key_state& keys, protocol::frame_buffers& buffers,
                               std::uint64_t max_size)
{
    input_span message;
    return protocol::decode_frame(buffers, input_span{received.span()}, keys, max_size, message);
}

} // namespace zdr::network
