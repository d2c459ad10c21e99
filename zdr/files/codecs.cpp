/*
 * Packs and unpacks page bytes, choosing the library by codec number and turning its failures into
 * a status. Decompression sizes the output to the expected length first, and a codec has to fill
 * it exactly. Compression leaves the bytes already in the output alone: it grows the vector to a
 * worst-case bound, lets the library write behind the old end, then cuts it to what was produced.
 * The framed LZ4 codec can be read but not written.
 */
#include "zdr/files/codecs.hpp"

#include <cstring>

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <fmt/format.h>
#include <lz4.h>
#include <snappy.h>
#include <zlib.h>
#include <zstd.h>

#include "zdr/files/parquet_footer.hpp"

namespace zdr::files::parquet {

namespace {

// Also reports streams the library refuses to decode, not only those of another length.
status size_mismatch(const char* codec) { return status::invalid(fmt::format("corrupt {} page: wrong size", codec)); }

// The casts come before the shifts because a byte promotes to int, where 0x80 << 24 would not fit.
std::uint32_t read_be32(const std::uint8_t* p) noexcept
{
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// The framed LZ4 of older writers: blocks of (uncompressed length,
// compressed length, both 4 bytes big-endian, then the raw block).
bool lz4_framed(const std::uint8_t* data, std::size_t size, std::uint8_t* out, std::size_t expected)
{
    std::size_t done = 0;
    while (size > 0) {
        if (size < 8) return false;
        const std::uint32_t raw = read_be32(data);
        const std::uint32_t packed = read_be32(data + 4);
        data += 8;
        size -= 8;
        // Both lengths come from the data, so they are checked before decoding. done never exceeds
        // expected, so the subtraction cannot wrap: with 60 of 100 bytes done, a block claiming 50
        // is refused because only 40 are left.
        if (packed > size || raw > expected - done) return false;
        const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(data), reinterpret_cast<char*>(out + done),
                                          static_cast<int>(packed), static_cast<int>(raw));
        if (n < 0 || static_cast<std::uint32_t>(n) != raw) return false;
        done += raw;
        data += packed;
        size -= packed;
    }
    // Input that ends early on a block boundary is caught here; empty input passes only when
    // nothing was expected.
    return done == expected;
}

status inflate_all(const std::uint8_t* data, std::size_t size, std::uint8_t* out, std::size_t expected)
{
    z_stream zs{};
    // 15 is the largest window, and adding 32 makes zlib detect a gzip or a zlib header by itself.
    if (inflateInit2(&zs, 15 + 32) != Z_OK) return status::out_of_memory("zlib");
    zs.next_in = const_cast<Bytef*>(data);
    zs.avail_in = static_cast<uInt>(size);
    zs.next_out = out;
    zs.avail_out = static_cast<uInt>(expected);
    // The whole input and output are given at once, so one call has to reach the end of the
    // stream; anything but Z_STREAM_END means damaged, cut or oversized data.
    const int rc = inflate(&zs, Z_FINISH);
    const auto produced = zs.total_out;
    inflateEnd(&zs);
    if (rc != Z_STREAM_END || produced != expected) return size_mismatch("gzip");
    return {};
}

// Appends the gzip stream of `data` to `out`.
status deflate_append(std::int32_t level, const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out)
{
    const std::size_t start = out.size();
    z_stream zs{};
    const int lvl = level == default_level ? Z_DEFAULT_COMPRESSION : level;
    // Adding 16 to the window bits selects the gzip wrapper. The default marker is swapped for
    // zlib's own beforehand, as it is no valid level.
    if (deflateInit2(&zs, lvl, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return status::invalid(fmt::format("gzip level {} refused", level));
    // With room for the worst case, a single deflate call with Z_FINISH can complete the stream.
    out.resize(start + deflateBound(&zs, static_cast<uLong>(size)) + 32);
    zs.next_in = const_cast<Bytef*>(data);
    zs.avail_in = static_cast<uInt>(size);
    zs.next_out = out.data() + start;
    zs.avail_out = static_cast<uInt>(out.size() - start);
    const int rc = deflate(&zs, Z_FINISH);
    const auto n = zs.total_out;
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) return status::invalid("gzip compression failed");
    // With 100 bytes there before, a reserve of 80 and 25 produced, the vector ends at 125 bytes.
    out.resize(start + n);
    return {};
}

// Appends the brotli stream of `data` to `out`.
status brotli_append(std::int32_t level, const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out)
{
    const std::size_t start = out.size();
    // Quality 8 where the level is left to the codec: the library's own
    // 11 takes minutes on large tables for a few percent.
    const int q = level == default_level ? 8 : level;
    std::size_t n = BrotliEncoderMaxCompressedSize(size);
    // The bound function returns 0 when it cannot express a bound, so a plain margin over the
    // input size is used.
    if (n == 0) n = size + 1024;
    out.resize(start + n);
    // n goes in as the room available and comes back as the bytes written, which the final resize
    // relies on.
    if (!BrotliEncoderCompress(q, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, size, data, &n, out.data() + start))
        return status::invalid("brotli compression failed");
    out.resize(start + n);
    return {};
}

} // namespace

status decompress(std::int32_t codec, const std::uint8_t* data, std::size_t size, std::size_t expected,
                  std::vector<std::uint8_t>& out)
{
    // The decoders write through a raw pointer, so the full size must exist before they run.
    out.resize(expected);
    switch (codec) {
    case uncompressed:
        if (size != expected) return size_mismatch("uncompressed");
        // An empty page may come with a null pointer, which memcpy does not allow even for zero
        // bytes.
        if (size) std::memcpy(out.data(), data, size);
        return {};
    case snappy: {
        std::size_t n = 0;
        const auto* src = reinterpret_cast<const char*>(data);
        // RawUncompress takes no output capacity, so the length stored in the stream must equal
        // the buffer size before it may write.
        if (!snappy::GetUncompressedLength(src, size, &n) || n != expected) return size_mismatch("snappy");
        if (!snappy::RawUncompress(src, size, reinterpret_cast<char*>(out.data()))) return size_mismatch("snappy");
        return {};
    }
    case gzip:
        // zlib counts available bytes in 32 bits; larger sizes would be cut by the casts in
        // inflate_all.
        if (size > UINT32_MAX || expected > UINT32_MAX) return size_mismatch("gzip");
        return inflate_all(data, size, out.data(), expected);
    case brotli: {
        std::size_t n = expected;
        if (BrotliDecoderDecompress(size, data, &n, out.data()) != BROTLI_DECODER_RESULT_SUCCESS || n != expected)
            return size_mismatch("brotli");
        return {};
    }
    case zstd: {
        const std::size_t n = ZSTD_decompress(out.data(), expected, data, size);
        if (ZSTD_isError(n) || n != expected) return size_mismatch("zstd");
        return {};
    }
    case lz4_raw:
    case lz4_hadoop: {
        // LZ4 takes its sizes as int. This bound also covers the block lengths in lz4_framed,
        // which cannot exceed size and expected.
        if (size > INT32_MAX || expected > INT32_MAX) return size_mismatch("lz4");
        // Pages under this codec number may also hold one bare block. If the framing does not fit,
        // the same input is decoded again as raw, overwriting whatever the first attempt left in
        // the output.
        if (codec == lz4_hadoop && lz4_framed(data, size, out.data(), expected)) return {};
        const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(data), reinterpret_cast<char*>(out.data()),
                                          static_cast<int>(size), static_cast<int>(expected));
        if (n < 0 || static_cast<std::size_t>(n) != expected) return size_mismatch("lz4");
        return {};
    }
    default: return status::not_implemented(fmt::format("compression codec {} is not supported", codec));
    }
}

status compress(std::int32_t codec, std::int32_t level, const std::uint8_t* data, std::size_t size,
                std::vector<std::uint8_t>& out)
{
    const std::size_t start = out.size();
    switch (codec) {
    case uncompressed: out.insert(out.end(), data, data + size); return {};
    case snappy: {
        // RawCompress is not told the capacity either, so the worst case must be reserved.
        out.resize(start + snappy::MaxCompressedLength(size));
        std::size_t n = 0;
        snappy::RawCompress(reinterpret_cast<const char*>(data), size, reinterpret_cast<char*>(out.data() + start), &n);
        out.resize(start + n);
        return {};
    }
    case gzip: return deflate_append(level, data, size, out);
    case brotli: return brotli_append(level, data, size, out);
    case zstd: {
        const int lvl = level == default_level ? ZSTD_CLEVEL_DEFAULT : level;
        out.resize(start + ZSTD_compressBound(size));
        const std::size_t n = ZSTD_compress(out.data() + start, out.size() - start, data, size, lvl);
        if (ZSTD_isError(n)) return status::invalid(fmt::format("zstd: {}", ZSTD_getErrorName(n)));
        out.resize(start + n);
        return {};
    }
    case lz4_raw: {
        // Checked first because the bound function yields 0 above this limit and the int casts
        // below depend on it.
        if (size > static_cast<std::size_t>(LZ4_MAX_INPUT_SIZE)) return status::invalid("page too large for lz4");
        out.resize(start + static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(size))));
        const int n =
            LZ4_compress_default(reinterpret_cast<const char*>(data), reinterpret_cast<char*>(out.data() + start),
                                 static_cast<int>(size), static_cast<int>(out.size() - start));
        // The compressor signals failure with 0, not only with negative numbers.
        if (n <= 0) return status::invalid("lz4 compression failed");
        out.resize(start + static_cast<std::size_t>(n));
        return {};
    }
    default: return status::not_implemented(fmt::format("compression codec {} is not supported", codec));
    }
}

} // namespace zdr::files::parquet
