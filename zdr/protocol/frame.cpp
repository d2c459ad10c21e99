/*
 * Builds outgoing frames as lists of spans and takes received frames apart again. On the way out a
 * message_source writes its message into a span list over bufs.scratch; write_plain then adds a
 * length field or passes it through compress_view, while write_sealed compresses first and leaves
 * the sealing to append_sealed_frame. On the way in both decoders start with parse_frame_header
 * and then unwrap the body. A finished list points into the caller's frame_buffers and payload, so
 * it must be sent before the same buffers build another frame.
 */
#include "zdr/protocol/frame.hpp"

#include <array>
#include <limits>

namespace zdr::protocol {

using serialization::byte_span;
using serialization::input_span;
using serialization::scratch_space;

namespace {

// What a frame carries: a payload message or a ring message.
struct message_source {
    // Null selects the payload message; when it is set, `payload` is not looked at. Neither member
    // owns its data.
    const ring_message* ring = nullptr;
    byte_span payload;

    [[nodiscard]] std::size_t scratch_size() const noexcept
    {
        // An estimate of 100 bytes gives 135: the headers are taken from the same scratch as the
        // message's fields.
        return ring != nullptr ? ring->estimate.scratch_bytes + message_scratch_extra : payload_scratch_size;
    }
    void reserve(frame_list& list) const
    {
        if (ring != nullptr) list.reserve(ring->estimate.spans + message_spans_extra);
    }
    void write(frame_writer& w) const
    {
        if (ring != nullptr) {
            ring->write(ring->message, w);
        } else {
            serialization::write_varint64(w, payload.size());
            w.put_ref(payload);
        }
    }
};

// Lowest byte first whatever the host's byte order: 300 is stored as 2C 01 and six zero bytes.
void store_le64(std::uint8_t* p, std::uint64_t v) noexcept
{
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// More than one socket write can take: join the frame into the gather buffer.
void join_if_too_many(frame_list& list, buffer& gather)
{
    // 16 spans pass through untouched; 17 become one. The spans may not lie in `gather` itself,
    // which is overwritten before they are copied.
    if (list.size() <= max_socket_spans) return;
    gather.clear();
    gather.resize(serialization::gathered_size(list));
    serialization::copy_spans(list, gather.data());
    list.clear();
    list.push_back(gather.span());
}

// Scratch is written before it is read: growing must not copy stale bytes.
void size_scratch(buffer& scratch, std::size_t n)
{
    scratch.clear();
    scratch.resize(n);
}

// The scratch is sized once, before anything is written: growing it later could move bytes that
// spans in `list` already point to. Only the compressed branch can fail, and it empties `list` so
// that no half-built frame is left.
error_code write_plain(std::uint8_t kind, frame_list& list, frame_buffers& bufs, const message_source& src,
                       long_span_lists long_lists)
{
    list.clear();
    size_scratch(bufs.scratch, src.scratch_size());
    src.reserve(list);
    scratch_space scratch{bufs.scratch};
    frame_writer w{list, scratch};
    if (kind == static_cast<std::uint8_t>(compression_kind::none)) {
        write_frame_header(w, version_plain);
        // The body length is not known until the message is written, so its 8 bytes are reserved
        // here, placed in the list, and filled in afterwards through the pointer.
        std::uint8_t* length_field = scratch.take(8);
        serialization::gather_append(list, byte_span{length_field, 8});
        const std::size_t before = serialization::gathered_size(list);
        src.write(w);
        // `before` counts the 12 header bytes, so the difference is the message alone. A 5-byte
        // payload adds a 1-byte varint and 5 bytes, giving a length of 6.
        store_le64(length_field, serialization::gathered_size(list) - before);
    } else {
        write_frame_header(w, version_compressed);
        // The message gets a list of its own because compress_view takes it as input and appends
        // to `list`. Every kind other than none comes this way; rejecting unknown ones is left to
        // compress_view.
        frame_list message;
        src.reserve(message);
        frame_writer mw{message, scratch};
        src.write(mw);
        if (auto ec = compress_view(kind, list, scratch, message, bufs.compression)) {
            list.clear();
            return ec;
        }
    }
    // Joining copies the bytes, so it has to come after the length field has been filled in.
    if (long_lists == long_span_lists::join) join_if_too_many(list, bufs.gather);
    return {};
}

// `list` is emptied first and gets its first span only after sealing has succeeded, so a failure
// leaves it empty. The keys are not touched until append_sealed_frame, so a refused kind or a
// compression error does not use them.
error_code write_sealed(frame_buffers& bufs, frame_list& list, crypto::key_state& keys, std::uint8_t kind,
                        const message_source& src)
{
    list.clear();
    if (kind == static_cast<std::uint8_t>(compression_kind::none)) return error::not_implemented;

    size_scratch(bufs.scratch, src.scratch_size());
    frame_list message;
    src.reserve(message);
    scratch_space scratch{bufs.scratch};
    frame_writer mw{message, scratch};
    src.write(mw);

    // The plain text (compression header and body) is sealed span by span
    // where it lies: a stored body is the message's own spans.
    std::array<std::uint8_t, compression_scratch_size> header_scratch;
    // The compression header lives on the stack, apart from bufs.scratch. `plain` refers to it, so
    // sealing has to finish before this function returns.
    scratch_space hs{header_scratch.data(), header_scratch.size()};
    frame_list plain;
    plain.reserve(message.size() + 2);
    if (auto ec = compress_view(kind, plain, hs, message, bufs.compression)) return ec;
    return append_sealed_frame(bufs, list, keys, plain);
}

// The version-48 body length; missing or zero: protocol error 3.
error_code read_body_length(input_span& in, std::uint64_t& length) noexcept
{
    if (serialization::read_fixed_u64(in, length) || length == 0) return error::invalid_header;
    // `in` is already past the length field, so this compares with the body bytes really present.
    // It also makes the callers' casts to std::size_t lossless.
    if (length > in.size) return serialization::error::unexpected_eof;
    return {};
}

} // namespace

void write_frame_header(frame_writer& w, std::uint16_t version)
{
    serialization::write_u16(w, frame_magic);
    serialization::write_u16(w, version);
}

// Sealing must come first: the header below overwrites bufs.scratch, and the resize may move it,
// while `plain` can still point there. Afterwards `list` refers to bufs.scratch and bufs.sealed,
// and both must stay unchanged until the frame is sent.
error_code append_sealed_frame(frame_buffers& bufs, frame_list& list, crypto::key_state& keys, const frame_list& plain)
{
    if (auto ec = crypto::seal_message_parts(bufs.sealed, keys, plain)) return ec;
    // Once sealed, the plain text's scratch is free for the frame's header:
    // magic and version, the body length and the box's varint length.
    constexpr std::size_t header_bytes = frame_header_size + 8 + 10;
    if (bufs.scratch.size() < header_bytes) bufs.scratch.resize(header_bytes);
    scratch_space s{bufs.scratch};
    frame_writer w{list, s};
    const std::uint64_t n = bufs.sealed.size();
    write_frame_header(w, version_plain);
    // The length covers the varint as well as the box. A box of 300 bytes has a 2-byte varint, so
    // 302 is written and the whole frame takes 314 bytes.
    serialization::write_fixed_u64(w, serialization::varint_size(n) + n);
    serialization::write_varint64(w, n);
    w.put_ref(bufs.sealed.span());
    return {};
}

error_code write_payload_frame(std::uint8_t kind, frame_list& list, frame_buffers& bufs, byte_span payload,
                               long_span_lists long_lists)
{
    return write_plain(kind, list, bufs, message_source{nullptr, payload}, long_lists);
}

error_code write_message_frame(std::uint8_t kind, frame_list& list, frame_buffers& bufs, const ring_message& message,
                               long_span_lists long_lists)
{
    return write_plain(kind, list, bufs, message_source{&message, {}}, long_lists);
}

error_code build_sealed_frame(frame_buffers& bufs, frame_list& list, crypto::key_state& keys, std::uint8_t kind,
                              const ring_message& message)
{
    return write_sealed(bufs, list, keys, kind, message_source{&message, {}});
}

error_code build_sealed_payload_frame(frame_buffers& bufs, frame_list& list, crypto::key_state& keys, std::uint8_t kind,
                                      byte_span payload)
{
    return write_sealed(bufs, list, keys, kind, message_source{nullptr, payload});
}

// Input under 5 bytes is left unconsumed; otherwise the 4 header bytes are consumed even when the
// magic or version is then refused.
frame_header_result parse_frame_header(input_span& in) noexcept
{
    if (in.size < 5) return {error::invalid_header, 0};
    const std::uint16_t magic = static_cast<std::uint16_t>(in.data[0] | (in.data[1] << 8));
    const std::uint16_t version = static_cast<std::uint16_t>(in.data[2] | (in.data[3] << 8));
    in.consume(frame_header_size);
    if (magic != frame_magic) return {error::invalid_header, 0};
    if (version == version_plain || version == version_compressed) return {{}, version};
    if (version < 20 || version > 255) return {error::invalid_header, version};
    // in.size no longer counts the header here. Version 50 in a 12-byte input gives
    // invalid_version, in an 11-byte input invalid_header.
    return {in.size >= 8 ? error_code{error::invalid_version} : error_code{error::invalid_header}, version};
}

// `in` is a copy, so the caller's view does not move. The body need not have arrived, but the
// length fields must be complete: a cut-off one is reported as invalid_header, not as a need for
// more bytes.
frame_size_result frame_size(input_span in) noexcept
{
    const frame_header_result h = parse_frame_header(in);
    if (h.error) return {0, h.error};
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t size = 0;
    if (h.version == version_plain) {
        std::uint64_t length = 0;
        if (serialization::read_fixed_u64(in, length)) return {0, error::invalid_header};
        // Checked before the addition, which would otherwise wrap round to a small size.
        if (length > max - plain_header_size) return {0, error::invalid_header};
        size = length + plain_header_size;
    } else {
        const std::size_t start = in.size;
        std::uint64_t c = 0;
        std::uint64_t u = 0;
        if (in.size < 2) return {0, error::invalid_header};
        in.consume(2);
        if (serialization::read_varint64(in, c) || serialization::read_varint64(in, u))
            return {0, error::invalid_header};
        // start - in.size is what the two skipped bytes and both varints took. With c = 300 and u
        // = 1000 that is 2 + 2 + 2, so the header is 10 bytes and the frame 310; u does not count
        // towards the size.
        const std::uint64_t header = frame_header_size + (start - in.size);
        if (c > max - header) return {0, error::invalid_header};
        size = header + c;
    }
    if (size == 0) return {0, error::invalid_header};
    return {size, {}};
}

// Unwraps in order: length, box, compression. `message` is assigned only on success, and it is a
// view into `bufs`, valid until those buffers are used again.
error_code decode_frame(frame_buffers& bufs, input_span in, crypto::key_state& keys, std::uint64_t max_size,
                        input_span& message)
{
    const frame_header_result h = parse_frame_header(in);
    if (h.error) return h.error;
    if (h.version != version_plain) return crypto::error::authentication_failed;
    std::uint64_t length = 0;
    if (auto ec = read_body_length(in, length)) return ec;
    input_span body = in.first(static_cast<std::size_t>(length));
    byte_span sealed;
    if (auto ec = serialization::read_span(body, sealed)) return ec;
    if (auto ec = crypto::open_message(bufs.plain, keys, sealed)) return ec;
    input_span plain{bufs.plain.span()};
    std::uint8_t kind = 0;
    input_span opened;
    if (auto ec = decompress_view(plain, bufs.message, max_size, kind, opened)) return ec;
    // A body that is the message itself stays where it was opened; the two
    // buffers trade places so that the message is in bufs.message either way.
    if (opened.data != bufs.message.data()) bufs.plain.swap(bufs.message);
    message = opened;
    return {};
}

// `out` is written only once nothing can fail any more, so an error leaves it as it was. The
// message is a bare view; out.holder must be kept as long as it is read.
error_code decode_plain_frame(std::shared_ptr<const buffer> received, std::uint64_t max_size, decoded_frame& out)
{
    if (received == nullptr) return error::invalid_header;
    input_span in{received->span()};
    const frame_header_result h = parse_frame_header(in);
    if (h.error) return h.error;
    if (h.version == version_plain) {
        std::uint64_t length = 0;
        if (auto ec = read_body_length(in, length)) return ec;
        out.message = in.first(static_cast<std::size_t>(length));
        out.holder = std::move(received);
        return {};
    }
    auto decompressed = make_shared_buffer();
    std::uint8_t kind = 0;
    input_span message;
    if (auto ec = decompress_view(in, *decompressed, max_size, kind, message)) return ec;
    out.message = message;
    // A body that is the message itself is read in place, like version 48.
    if (message.data == decompressed->data())
        out.holder = std::move(decompressed);
    else
        out.holder = std::move(received);
    return {};
}

} // namespace zdr::protocol
