// A message compressed ahead of its frame: the compression header and body
// of a compressed frame (kinds 2-4), made on whichever thread is free, then
// framed by the session that sends it. The frame is the one the session
// would have built from the message itself: version 49 on a plain session,
// version 48 with the sealed box of the same plain text on a secure one
// (sealing stays the sending session's: the nonce advances per frame sent).
#pragma once

#include <cstdint>

#include "zdr/protocol/frame.hpp"

namespace zdr::protocol {

struct compressed_message {
    std::uint8_t kind = 0;
    buffer scratch; // the message's fixed fields, then the compression header
    buffer body;    // the compressed bytes
    // The compression header and body: spans into the two buffers above, or
    // into the message's own payloads for a body that travels as the message
    // is (stored, LZ4 under 1024 bytes); those must stay valid while it is sent.
    frame_list plain;
};

// Compresses `message` with `kind` (2, 3 or 4; anything else: protocol error
// 2) into `out`. Compression errors pass through; `out` is then unusable.
[[nodiscard]] error_code compress_message(std::uint8_t kind, const ring_message& message, compressed_message& out);

// Plain session: the version-49 frame of `m` into `list` (joined into the
// gather buffer past max_socket_spans spans unless asked to keep them).
[[nodiscard]] error_code write_compressed_frame(frame_list& list, frame_buffers& bufs, const compressed_message& m,
                                                long_span_lists long_lists = long_span_lists::join);

// Secure session: the version-48 frame of the sealed box of `m`'s plain text.
[[nodiscard]] error_code build_sealed_compressed_frame(frame_buffers& bufs, frame_list& list, crypto::key_state& keys,
                                                       const compressed_message& m);

} // namespace zdr::protocol
