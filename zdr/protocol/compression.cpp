#include "zdr/protocol/compression.hpp"

#include <cstring>
#include <memory>
#include <new>

#include <lz4.h>
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

namespace zdr::protocol {

using serialization::byte_span;
using serialization::input_span;

namespace {

constexpr std::uint64_t max_lz4_size = 0x7FFFFFFF; // 2^31 - 1

// Codec memory comes from the global allocation functions, which the
// scalable allocator backs.
void* codec_alloc(void*, std::size_t n) noexcept { return ::operator new(n, std::nothrow); }
void codec_free(void*, void* p) noexcept { ::operator delete(p); }
constexpr ZSTD_customMem codec_mem{codec_alloc, codec_free, nullptr};

struct cctx_deleter {
    void operator()(ZSTD_CCtx* c) const noexcept { ZSTD_freeCCtx(c); }
};
struct dctx_deleter {
    void operator()(ZSTD_DCtx* c) const noexcept { ZSTD_freeDCtx(c); }
};

// Per-thread contexts, created on first use and freed when the thread ends.
ZSTD_CCtx* thread_cctx() noexcept
{
    thread_local std::unique_ptr<ZSTD_CCtx, cctx_deleter> ctx{ZSTD_createCCtx_advanced(codec_mem)};
    return ctx.get();
}
ZSTD_DCtx* thread_dctx() noexcept
{
    thread_local std::unique_ptr<ZSTD_DCtx, dctx_deleter> ctx{ZSTD_createDCtx_advanced(codec_mem)};
    return ctx.get();
}
// Zero-initialised thread storage is a valid LZ4 state; each message resets it.
LZ4_stream_t& thread_lz4_stream() noexcept
{
    thread_local LZ4_stream_t stream{};
    return stream;
}
LZ4_streamDecode_t& thread_lz4_decode() noexcept
{
    thread_local LZ4_streamDecode_t stream{};
    return stream;
}

// Output buffers are overwritten whole: each is emptied before it is sized,
// so that growing never copies the previous message's bytes.
void store_spans(std::span<const byte_span> message, std::uint64_t total, buffer& out)
{
    out.clear();
    out.resize(static_cast<std::size_t>(total));
    serialization::copy_spans(message, out.data());
}

void store_le32(std::uint8_t* p, std::uint32_t v) noexcept
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

// Streams every span through the context; false on any codec error or when
// the output (sized to the frame bound) would not suffice.
bool zstd_stream(ZSTD_CCtx* ctx, std::span<const byte_span> message, buffer& out)
{
    ZSTD_outBuffer o{out.data(), out.size(), 0};
    const std::size_t n = message.size();
    for (std::size_t i = 0; i < n || (n == 0 && i == 0); ++i) {
        const bool last = n == 0 || i + 1 == n;
        ZSTD_inBuffer in{n == 0 ? nullptr : message[i].data(), n == 0 ? 0 : message[i].size(), 0};
        const ZSTD_EndDirective mode = last ? ZSTD_e_end : ZSTD_e_continue;
        for (;;) {
            const std::size_t r = ZSTD_compressStream2(ctx, &o, &in, mode);
            if (ZSTD_isError(r)) return false;
            if (last ? r == 0 : in.pos == in.size) break;
            if (o.pos == o.size) return false;
        }
    }
    out.resize(o.pos);
    return true;
}

error_code compress_zstd(std::span<const byte_span> message, std::uint64_t total, buffer& out,
                         std::uint8_t& header_kind)
{
    ZSTD_CCtx* ctx = thread_cctx();
    if (ctx == nullptr) return error::compression_failed;
    header_kind = static_cast<std::uint8_t>(compression_kind::zstd);
    bool ok = !ZSTD_isError(ZSTD_CCtx_reset(ctx, ZSTD_reset_session_only));
    if (ok) {
        out.clear();
        out.resize(ZSTD_compressBound(static_cast<std::size_t>(total)));
        ok = zstd_stream(ctx, message, out);
    }
    if (!ok) {
        // The peer reads a stored body as well: send the message uncompressed.
        header_kind = static_cast<std::uint8_t>(compression_kind::stored);
        store_spans(message, total, out);
    }
    return {};
}

// Staging of a scattered message: its spans copied end to end, so that
// each block is compressed with the blocks before it as its prefix. LZ4
// compresses a block whose input does not follow the previous one in memory
// against that block alone as an external dictionary, which costs about
// twice the time of the prefix form; a message of small header spans between
// payloads referenced in place is made of such blocks. The blocks are the
// same (one per span, in order) and so is their stream: only the memory the
// compressor reads them from changes. Starting the stream afresh at each
// scattered span instead (no copy, every block in the prefix form but with
// no blocks before it) compressed a push's 1.3 MB messages about 15% slower
// than the copy and the joined stream together: the copy is a twentieth of
// the compression's time.
constexpr std::size_t lz4_staging_kept = std::size_t{64} << 20;

buffer& thread_lz4_staging() noexcept
{
    thread_local buffer staging;
    return staging;
}

// True when every span begins where the one before it ends.
bool adjacent(std::span<const byte_span> message) noexcept
{
    for (std::size_t i = 1; i < message.size(); ++i)
        if (message[i - 1].data() + message[i - 1].size() != message[i].data()) return false;
    return true;
}

error_code compress_lz4_blocks(LZ4_stream_t& stream, std::span<const byte_span> message, const std::uint8_t* staged,
                               std::uint64_t bound, buffer& out)
{
    out.clear();
    out.resize(static_cast<std::size_t>(bound));
    std::uint8_t* pos = out.data();
    std::uint64_t capacity = bound;
    for (const byte_span& s : message) {
        const std::uint8_t* source = s.data();
        if (staged != nullptr) {
            source = staged;
            staged += s.size();
        }
        capacity -= 4;
        const int n =
            LZ4_compress_fast_continue(&stream, reinterpret_cast<const char*>(source), reinterpret_cast<char*>(pos + 4),
                                       static_cast<int>(s.size()), static_cast<int>(capacity), 1);
        if (n <= 0) return error::compression_failed;
        store_le32(pos, static_cast<std::uint32_t>(n));
        pos += 4 + n;
        capacity -= static_cast<std::uint64_t>(n);
    }
    out.resize(static_cast<std::size_t>(pos - out.data()));
    return {};
}

error_code compress_lz4(std::span<const byte_span> message, std::uint64_t total, buffer& out)
{
    if (total < lz4_min_message_size) {
        store_spans(message, total, out);
        return {};
    }
    LZ4_stream_t& stream = thread_lz4_stream();
    LZ4_resetStream_fast(&stream);
    if (total > max_lz4_size) return error::compression_failed;
    std::uint64_t bound = 0;
    for (const byte_span& s : message) {
        if (s.size() > max_lz4_size) return error::compression_failed;
        bound += 8 + static_cast<std::uint64_t>(LZ4_compressBound(static_cast<int>(s.size())));
    }
    if (bound > max_lz4_size) return error::compression_failed;
    if (adjacent(message)) return compress_lz4_blocks(stream, message, nullptr, bound, out);
    buffer& staging = thread_lz4_staging();
    staging.clear();
    staging.resize(static_cast<std::size_t>(total));
    serialization::copy_spans(message, staging.data());
    const error_code ec = compress_lz4_blocks(stream, message, staging.data(), bound, out);
    // A loop thread keeps the staging of its usual messages, not of the
    // largest it ever sent.
    if (staging.capacity() > lz4_staging_kept) staging.release();
    return ec;
}

error_code decompress_lz4(input_span body, std::uint64_t u, buffer& out)
{
    if (u > max_lz4_size) return error::compression_failed;
    if (u < lz4_min_message_size) {
        if (body.size != u) return error::invalid_header;
        out.clear();
        out.resize(body.size);
        std::memcpy(out.data(), body.data, body.size);
        return {};
    }
    LZ4_streamDecode_t& stream = thread_lz4_decode();
    if (LZ4_setStreamDecode(&stream, nullptr, 0) != 1) return error::compression_failed;
    out.clear();
    out.resize(static_cast<std::size_t>(u));
    std::uint8_t* pos = out.data();
    std::size_t capacity = static_cast<std::size_t>(u);
    while (!body.empty()) {
        if (body.size < 4) return serialization::error::unexpected_eof;
        const std::uint32_t b = serialization::load_le32(body.data);
        body.consume(4);
        if (b > max_lz4_size || b > body.size) return error::compression_failed;
        const int n =
            LZ4_decompress_safe_continue(&stream, reinterpret_cast<const char*>(body.data),
                                         reinterpret_cast<char*>(pos), static_cast<int>(b), static_cast<int>(capacity));
        if (n < 0) return error::compression_failed;
        body.consume(b);
        pos += n;
        capacity -= static_cast<std::size_t>(n);
    }
    // Every byte announced must have been produced: a short stream would
    // otherwise hand out uninitialised bytes as message.
    if (capacity != 0) return error::compression_failed;
    return {};
}

} // namespace

error_code compress_body(std::uint8_t kind, std::span<const byte_span> message, buffer& out, std::uint8_t& header_kind,
                         std::uint64_t& decompressed_size)
{
    const std::uint64_t total = serialization::gathered_size(message);
    decompressed_size = total;
    header_kind = kind;
    switch (static_cast<compression_kind>(kind)) {
    case compression_kind::stored: store_spans(message, total, out); return {};
    case compression_kind::zstd: return compress_zstd(message, total, out, header_kind);
    case compression_kind::lz4: return compress_lz4(message, total, out);
    default: return error::not_implemented;
    }
}

error_code read_compression_header(input_span& in, compression_header& h)
{
    input_span p = in;
    if (auto ec = serialization::read_byte(p, h.version)) return ec;
    if (auto ec = serialization::read_byte(p, h.kind)) return ec;
    if (auto ec = serialization::read_varint64(p, h.compressed_size)) return ec;
    if (auto ec = serialization::read_varint64(p, h.decompressed_size)) return ec;
    in = p;
    if (h.version != compression_header_version) return error::invalid_version;
    if (h.kind < 2 || h.kind > 4) return error::not_implemented;
    if (h.compressed_size == 0 || h.decompressed_size == 0) return error::invalid_header;
    return {};
}

error_code decompress_view(input_span& in, buffer& out, std::uint64_t max_size, std::uint8_t& kind, input_span& message)
{
    input_span p = in;
    compression_header h;
    if (auto ec = read_compression_header(p, h)) return decompress(in, out, max_size, kind);
    const bool as_is =
        h.kind == static_cast<std::uint8_t>(compression_kind::stored) ||
        (h.kind == static_cast<std::uint8_t>(compression_kind::lz4) && h.decompressed_size < lz4_min_message_size);
    if (!as_is || p.size != h.compressed_size || h.decompressed_size > max_size || p.size != h.decompressed_size) {
        // Compressed, or refused: decompress gives the message or the error.
        if (auto ec = decompress(in, out, max_size, kind)) return ec;
        message = input_span{out.span()};
        return {};
    }
    message = p.first(static_cast<std::size_t>(h.decompressed_size));
    in = p;
    in.consume(p.size);
    kind = h.kind;
    return {};
}

error_code decompress(input_span& in, buffer& out, std::uint64_t max_size, std::uint8_t& kind)
{
    compression_header h;
    if (auto ec = read_compression_header(in, h)) return ec;
    if (in.size != h.compressed_size) return serialization::error::unexpected_eof;
    if (h.decompressed_size > max_size) return serialization::error::too_large;
    const input_span body = in;
    const std::uint64_t u = h.decompressed_size;
    switch (static_cast<compression_kind>(h.kind)) {
    case compression_kind::stored:
        if (body.size != u) return error::invalid_header;
        out.clear();
        out.resize(body.size);
        std::memcpy(out.data(), body.data, body.size);
        break;
    case compression_kind::zstd: {
        ZSTD_DCtx* ctx = thread_dctx();
        if (ctx == nullptr) return error::compression_failed;
        if (ZSTD_isError(ZSTD_DCtx_reset(ctx, ZSTD_reset_session_only))) return error::compression_failed;
        out.clear();
        out.resize(static_cast<std::size_t>(u));
        const std::size_t r = ZSTD_decompressDCtx(ctx, out.data(), out.size(), body.data, body.size);
        if (ZSTD_isError(r) || r != u) return error::compression_failed;
        break;
    }
    case compression_kind::lz4:
        if (auto ec = decompress_lz4(body, u, out)) return ec;
        break;
    default: return error::not_implemented;
    }
    in.consume(body.size);
    kind = h.kind;
    return {};
}

} // namespace zdr::protocol
