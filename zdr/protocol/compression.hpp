// Body compression: the compression header and the three body forms.
//
// Compression header (written into 22 bytes of scratch: 1 + 1 + 10 + 10):
//   header version  1 byte, always 1
//   kind            1 byte: 2 LZ4, 3 Zstandard, 4 stored
//   C               varint64, body bytes that follow the header
//   U               varint64, message bytes after decompression
//   body            C bytes
//
// Bodies:
//   4            the message bytes, C = U
//   3            one Zstandard frame holding the message
//   2, U < 1024  the message bytes unchanged, C = U
//   2, U >= 1024 one block per span of the message's gather list: a 32-bit
//                little-endian block size b, then b bytes of LZ4 block; the
//                blocks form one LZ4 stream (a block may refer back to the
//                blocks before it)
//
// LZ4 compresses the message span by span, one block each. Spans that lie
// end to end are read where they are; a scattered message (small headers
// between payloads referenced in place) is first copied end to end into a
// per-thread staging buffer, so that every block continues the blocks before
// it in memory (LZ4's fast prefix form). Zstandard streams the spans where
// they lie. Codec contexts are per thread: created on first use, reset
// before every message, freed at thread exit; nothing locks.
//
// Receiving: the announced size U is checked against the caller's limit
// before anything is allocated, the body must be exactly C bytes, and LZ4
// blocks must decode to exactly U bytes in total.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "zdr/serialization/buffer.hpp"
#include "zdr/serialization/errors.hpp"
#include "zdr/serialization/gather_list.hpp"
#include "zdr/serialization/reader.hpp"
#include "zdr/serialization/span_writer.hpp"

namespace zdr::protocol {

using serialization::error_code;

// The compression kind of a session. `none` (1) means no compression header
// at all (plain version-48 frames); 2, 3 and 4 travel behind a header.
enum class compression_kind : std::uint8_t {
    none = 1,
    lz4 = 2,
    zstd = 3,
    stored = 4,
};

inline constexpr std::uint8_t compression_header_version = 1;
inline constexpr std::size_t compression_scratch_size = 22;
// LZ4 is not worth it below this size: such messages go as they are.
inline constexpr std::size_t lz4_min_message_size = 1024;

struct compression_header {
    std::uint8_t version = 0;
    std::uint8_t kind = 0;
    std::uint64_t compressed_size = 0;   // C
    std::uint64_t decompressed_size = 0; // U
};

// The body of a message: fills `out` with the body bytes and tells the kind
// the header carries (a Zstandard failure sends the message stored, kind 4)
// and U. Errors: protocol 2 for a kind other than 2, 3, 4; protocol 5 when a
// codec context cannot be made, LZ4 sizes exceed 2^31 - 1 or LZ4 fails.
[[nodiscard]] error_code compress_body(std::uint8_t kind, std::span<const serialization::byte_span> message,
                                       buffer& out, std::uint8_t& header_kind, std::uint64_t& decompressed_size);

// Compresses the message and appends to `dest` the header (written into
// `scratch`, which needs compression_scratch_size bytes) and one span over
// the body in `out` (none when the body is empty).
template <typename List>
[[nodiscard]] error_code compress(std::uint8_t kind, List& dest, serialization::scratch_space& scratch,
                                  std::span<const serialization::byte_span> message, buffer& out)
{
    std::uint8_t header_kind = 0;
    std::uint64_t u = 0;
    if (auto ec = compress_body(kind, message, out, header_kind, u)) return ec;
    serialization::span_writer w{dest, scratch};
    serialization::write_byte(w, compression_header_version);
    serialization::write_byte(w, header_kind);
    serialization::write_varint64(w, out.size());
    serialization::write_varint64(w, u);
    w.put_ref(out.span());
    return {};
}

// As compress, except that a body made of the message bytes unchanged
// (kind 4, and kind 2 under 1024 bytes) is appended as the message's own
// spans, by reference, instead of being copied into `out`: the spans must
// then stay valid as long as `dest` is used.
template <typename List>
[[nodiscard]] error_code compress_view(std::uint8_t kind, List& dest, serialization::scratch_space& scratch,
                                       std::span<const serialization::byte_span> message, buffer& out)
{
    const std::uint64_t total = serialization::gathered_size(message);
    const bool as_is = kind == static_cast<std::uint8_t>(compression_kind::stored) ||
                       (kind == static_cast<std::uint8_t>(compression_kind::lz4) && total < lz4_min_message_size);
    if (!as_is) return compress(kind, dest, scratch, message, out);
    serialization::span_writer w{dest, scratch};
    serialization::write_byte(w, compression_header_version);
    serialization::write_byte(w, kind);
    serialization::write_varint64(w, total);
    serialization::write_varint64(w, total);
    for (const serialization::byte_span& s : message) w.put_ref(s);
    return {};
}

// Reads and checks the header (consumed on success). Errors: serialization 2
// when the input ends; protocol 1 for a version other than 1; protocol 2 for
// a kind outside 2..4; protocol 3 when C or U is 0.
[[nodiscard]] error_code read_compression_header(serialization::input_span& in, compression_header& h);

// Decompresses the message that starts at the header into `out` (U bytes).
// The bytes after the header must be exactly C. U above `max_size` is
// serialization error 5, refused before anything is allocated. Errors
// otherwise as read_compression_header, plus: serialization 2 for a body
// that is not C bytes or a cut block size; protocol 3 when C must equal U
// and does not; protocol 5 for a codec failure, a wrong decompressed size or
// an LZ4 block size out of range. On success C bytes are consumed and `kind`
// is the header's kind.
[[nodiscard]] error_code decompress(serialization::input_span& in, buffer& out, std::uint64_t max_size,
                                    std::uint8_t& kind);

// As decompress, with the same checks and errors, but a body that is the
// message unchanged (kind 4, and kind 2 under 1024 bytes) is not copied:
// `message` is then a view of those bytes of `in`; otherwise the message is
// decompressed into `out` and `message` views all of `out`.
[[nodiscard]] error_code decompress_view(serialization::input_span& in, buffer& out, std::uint64_t max_size,
                                         std::uint8_t& kind, serialization::input_span& message);

} // namespace zdr::protocol
