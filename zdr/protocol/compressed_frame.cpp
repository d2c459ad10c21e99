/*
 * Builds a compressed frame in two steps, so that the costly one needs no session state.
 * compress_message fills a compressed_message first; then either the plain or the sealed writer
 * frames its spans. Those spans point into the message's own buffers, which must stay alive and
 * unchanged until the plain frame is sent.
 */
#include "zdr/protocol/compressed_frame.hpp"

namespace zdr::protocol {

error_code compress_message(std::uint8_t kind, const ring_message& message, compressed_message& out)
{
    out.plain.clear();
    out.kind = kind;
    if (kind < static_cast<std::uint8_t>(compression_kind::lz4) ||
        kind > static_cast<std::uint8_t>(compression_kind::stored))
        return error::not_implemented;
    // Room for the message's fixed fields and, after them, the header.
    out.scratch.clear();
    // Sized once for both the message fields and the header, because spans already written point
    // into this memory and a later resize could move it.
    out.scratch.resize(message.estimate.scratch_bytes + message_scratch_extra + compression_scratch_size);
    serialization::scratch_space scratch{out.scratch};
    frame_list spans;
    spans.reserve(message.estimate.spans + message_spans_extra);
    frame_writer w{spans, scratch};
    message.write(message.message, w);
    out.plain.reserve(spans.size() + 2);
    // The local `spans` list may die on return: only its entries are copied, while the bytes they
    // view live elsewhere.
    return compress_view(kind, out.plain, scratch, spans, out.body);
}

error_code write_compressed_frame(frame_list& list, frame_buffers& bufs, const compressed_message& m,
                                  long_span_lists long_lists)
{
    list.clear();
    bufs.scratch.clear();
    bufs.scratch.resize(frame_header_size);
    serialization::scratch_space scratch{bufs.scratch};
    list.reserve(m.plain.size() + 1);
    frame_writer w{list, scratch};
    write_frame_header(w, version_compressed);
    for (const serialization::byte_span& s : m.plain) w.put_ref(s);
    if (long_lists == long_span_lists::join && list.size() > max_socket_spans) {
        bufs.gather.clear();
        bufs.gather.resize(serialization::gathered_size(list));
        // Copied before the list is cleared, as its spans are the source; the frame header is
        // among them.
        serialization::copy_spans(list, bufs.gather.data());
        list.clear();
        list.push_back(bufs.gather.span());
    }
    return {};
}

error_code build_sealed_compressed_frame(frame_buffers& bufs, frame_list& list, crypto::key_state& keys,
                                         const compressed_message& m)
{
    list.clear();
    return append_sealed_frame(bufs, list, keys, m.plain);
}

} // namespace zdr::protocol
