// Body compression: header bytes, round trips over gather lists of 1 to 17
// spans, and the refusals of the receiving side.
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <zstd.h>

#include "tests/serialization/wire_bytes.hpp"
#include "zdr/protocol/compression.hpp"

namespace zdr::protocol {
namespace {

using serialization::byte_span;
using serialization::input_span;
using test::bytes;
using test::hex;

// Larger than the sizes here that should pass, and above 2^31, so the case with U just over the
// LZ4 maximum is refused by that rule and not by the limit.
constexpr std::uint64_t no_limit = std::uint64_t{1} << 32;

// Compresses `message` cut into the given spans; returns header and body.
bytes compress_spans(std::uint8_t kind, const bytes& message, const std::vector<std::size_t>& cuts)
{
    // cuts must not add up to more than the message holds; bytes past their sum are left out.
    std::vector<byte_span> spans;
    std::size_t pos = 0;
    for (std::size_t len : cuts) {
        spans.emplace_back(message.data() + pos, len);
        pos += len;
    }
    zdr::buffer out;
    std::uint8_t scratch[compression_scratch_size];
    serialization::scratch_space space{scratch, sizeof scratch};
    serialization::gather_list dest;
    const auto ec = compress(kind, dest, space, spans, out);
    EXPECT_FALSE(ec) << ec.message();
    // The gather list refers to memory it does not own, so the bytes are copied out before scratch
    // and out go away.
    return test::joined(dest);
}

error_code decompress_all(const bytes& wire, zdr::buffer& out, std::uint8_t& kind, std::uint64_t limit = no_limit)
{
    input_span in = test::span_of(wire);
    const auto ec = decompress(in, out, limit, kind);
    // Success must consume the input to its last byte; after a failure nothing is said about where
    // in stands.
    if (!ec) {
        EXPECT_EQ(in.size, 0u);
    }
    return ec;
}

// The same n and seed give the same bytes, since the sequence of mt19937 is fixed by the standard,
// so a failure can be repeated.
bytes sample(std::size_t n, unsigned seed)
{
    // Text-like bytes: compressible but not trivially so.
    std::mt19937 rng{seed};
    // Eight characters per word leave room for seven letters and the terminating zero, at which
    // the copying loop stops.
    static constexpr char words[][8] = {"BTC-USD", "price", "size", "order", "12345.6", "buy", "sell", "open"};
    bytes b;
    while (b.size() < n) {
        const char* w = words[rng() % 8];
        for (const char* p = w; *p && b.size() < n; ++p) b.push_back(static_cast<std::uint8_t>(*p));
        if (b.size() < n) b.push_back(static_cast<std::uint8_t>(rng() & 0xFF));
    }
    return b;
}

TEST(Compression, HeaderBytes)
{
    const bytes m1023 = sample(1023, 1);
    const bytes lz4_small = compress_spans(2, m1023, {100, 900, 23});
    ASSERT_EQ(lz4_small.size(), 6u + 1023u);
    // Version 1, kind 2, then both sizes as varints: 1023 is 0x3FF, whose low seven bits with the
    // continuation bit give FF and whose rest gives 07. The sizes are equal because LZ4 is not
    // applied below 1024 bytes; the next test starts at that bound.
    EXPECT_EQ(test::to_hex(lz4_small.data(), 6), "01 02 FF 07 FF 07");
    EXPECT_TRUE(std::equal(m1023.begin(), m1023.end(), lz4_small.begin() + 6)) << "copied in order";

    const bytes five = hex("01 02 03 04 05");
    EXPECT_EQ(test::to_hex(compress_spans(4, five, {2, 3})), "01 04 05 05 01 02 03 04 05");
}

TEST(Compression, Lz4Of1024BytesInTwoSpansIsTwoBlocks)
{
    const bytes m = sample(1024, 2);
    const bytes wire = compress_spans(2, m, {512, 512});
    input_span in = test::span_of(wire);
    compression_header h;
    ASSERT_FALSE(read_compression_header(in, h));
    EXPECT_EQ(h.kind, 2);
    EXPECT_EQ(h.decompressed_size, 1024u);
    // read_compression_header has moved in to the body, where a block is preceded by its size in
    // four bytes, lowest first. The two blocks must then fill the body exactly.
    const std::uint32_t first = serialization::load_le32(in.data);
    ASSERT_LT(first + 4u, in.size);
    const std::uint32_t second = serialization::load_le32(in.data + 4 + first);
    EXPECT_EQ(4u + first + 4u + second, h.compressed_size);

    zdr::buffer out;
    std::uint8_t kind = 0;
    ASSERT_FALSE(decompress_all(wire, out, kind));
    EXPECT_EQ(bytes(out.begin(), out.end()), m);
}

TEST(Compression, RoundTripsOverOneToSeventeenSpans)
{
    for (std::uint8_t kind : {2, 3, 4}) {
        for (std::size_t spans = 1; spans <= 17; ++spans) {
            for (std::size_t size : {std::size_t{17}, std::size_t{1500}, std::size_t{70000}}) {
                if (size < spans) continue;
                const bytes m = sample(size, static_cast<unsigned>(kind * 100 + spans));
                std::vector<std::size_t> cuts(spans, size / spans);
                // The last span takes the remainder: 1500 bytes in 17 spans make sixteen of 88 and
                // one of 92.
                cuts.back() += size % spans;
                const bytes wire = compress_spans(kind, m, cuts);
                zdr::buffer out;
                std::uint8_t got = 0;
                const auto ec = decompress_all(wire, out, got);
                ASSERT_FALSE(ec) << int(kind) << "/" << spans << "/" << size << ": " << ec.message();
                EXPECT_EQ(got, kind);
                ASSERT_EQ(bytes(out.begin(), out.end()), m) << int(kind) << "/" << spans << "/" << size;
                // Stored bodies gain a header, and 17 bytes are too few to shrink, so neither is
                // expected to get smaller.
                if (kind != 4 && size >= 1500) {
                    EXPECT_LT(wire.size(), m.size()) << "compressed";
                }
            }
        }
    }
}

// A message whose spans lie apart in memory (small headers between payloads
// referenced in place, as a frame's gather list is) still gives one block per
// span, in order, and decompresses to the spans' bytes end to end.
TEST(Compression, Lz4OfScatteredSpansIsOneBlockPerSpan)
{
    struct shape {
        const char* name;
        std::vector<std::size_t> sizes;
    };
    const shape shapes[] = {
        {"headers between payloads", {37, 20000, 61, 20000, 12, 30000, 5}},
        {"one large, one small", {70000, 3}},
        {"an empty span among them", {500, 0, 800, 1200}},
    };
    for (const shape& c : shapes) {
        // Each span its own allocation, with a gap before the next.
        std::vector<bytes> pieces;
        bytes joined;
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            // The 16 extra bytes stay out of both the span and the expected text, so a compressor
            // that read past a span or took neighbours as one run would give other bytes.
            pieces.push_back(sample(c.sizes[i] + 16, static_cast<unsigned>(40 + i)));
            joined.insert(joined.end(), pieces.back().begin(), pieces.back().begin() + c.sizes[i]);
        }
        std::vector<byte_span> spans;
        for (std::size_t i = 0; i < c.sizes.size(); ++i) spans.emplace_back(pieces[i].data(), c.sizes[i]);

        zdr::buffer body;
        std::uint8_t header_kind = 0;
        std::uint64_t u = 0;
        ASSERT_FALSE(compress_body(2, spans, body, header_kind, u)) << c.name;
        EXPECT_EQ(header_kind, 2) << c.name;
        EXPECT_EQ(u, joined.size()) << c.name;
        // Walk the block sizes: as many blocks as spans, filling the body.
        std::size_t at = 0, blocks = 0;
        while (at + 4 <= body.size()) {
            at += 4 + serialization::load_le32(body.data() + at);
            ++blocks;
        }
        EXPECT_EQ(at, body.size()) << c.name;
        // An empty span counts too: the third shape must give four blocks.
        EXPECT_EQ(blocks, c.sizes.size()) << c.name;

        std::uint8_t scratch[compression_scratch_size];
        serialization::scratch_space space{scratch, sizeof scratch};
        serialization::gather_list dest;
        // body still holds the first result here; the round trip shows that none of it slips into
        // the message.
        ASSERT_FALSE(compress(2, dest, space, spans, body)) << c.name;
        zdr::buffer out;
        std::uint8_t kind = 0;
        ASSERT_FALSE(decompress_all(test::joined(dest), out, kind)) << c.name;
        EXPECT_EQ(bytes(out.begin(), out.end()), joined) << c.name;
    }
}

TEST(Compression, EveryPrefixOfACompressedMessageIsRefused)
{
    const bytes m = sample(3000, 3);
    for (std::uint8_t kind : {2, 3, 4}) {
        const bytes wire = compress_spans(kind, m, {1000, 2000});
        // n = 0 is the empty input and the last n is one byte short. Which error comes depends on
        // where the cut falls, in the header or in the body, so any will do.
        for (std::size_t n = 0; n < wire.size(); ++n) {
            input_span in{wire.data(), n};
            zdr::buffer out;
            std::uint8_t k = 0;
            EXPECT_TRUE(decompress(in, out, no_limit, k).failed()) << int(kind) << " cut at " << n;
        }
    }
}

TEST(Compression, UnknownKindIsNotImplemented)
{
    // These are the neighbours of the valid kinds 2 to 4.
    for (std::uint8_t kind : {0, 1, 5}) {
        zdr::buffer out;
        std::uint8_t scratch[compression_scratch_size];
        serialization::scratch_space space{scratch, sizeof scratch};
        serialization::gather_list dest;
        const bytes m = hex("01");
        const std::vector<byte_span> spans{byte_span{m}};
        EXPECT_EQ(compress(kind, dest, space, spans, out), error::not_implemented);
        // A refused kind must leave no header behind in the list, or a caller could send half a
        // message.
        EXPECT_TRUE(dest.empty());
    }
}

struct refusal_case {
    const char* name;
    bytes wire;
    error_code expected;
};

// body_size is independent of the sizes in the header, so a case can announce 10 bytes and carry 9
// or 11.
bytes with_body(const char* header, std::size_t body_size, std::uint8_t fill = 0)
{
    bytes b = hex(header);
    b.insert(b.end(), body_size, fill);
    return b;
}

bytes zstd_frame_of(std::size_t n)
{
    const bytes m = sample(n, 9);
    bytes out(ZSTD_compressBound(n));
    // The buffer starts at the worst-case size and is cut to what ZSTD_compress wrote.
    out.resize(ZSTD_compress(out.data(), out.size(), m.data(), m.size(), 1));
    return out;
}

bytes header_then(const char* header_prefix, const bytes& body)
{
    bytes b = hex(header_prefix);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

TEST(Compression, HostileHeadersAndBodiesAreRefused)
{
    const bytes frame99 = zstd_frame_of(99);
    bytes zstd_short = hex("01 03");
    // A single byte is a whole varint only below 128, which holds for this frame and for 100; a
    // larger sample would need encode_varint.
    zstd_short.push_back(static_cast<std::uint8_t>(frame99.size()));
    zstd_short.push_back(100); // U announces 100, the frame holds 99
    zstd_short.insert(zstd_short.end(), frame99.begin(), frame99.end());

    // An LZ4 stream whose blocks produce fewer bytes than announced.
    const bytes m = sample(2048, 4);
    bytes lz4 = compress_spans(2, m, {1024, 1024});
    bytes lz4_one_block = lz4;
    {
        input_span in = test::span_of(lz4);
        compression_header h;
        ASSERT_FALSE(read_compression_header(in, h));
        const std::size_t header_size = lz4.size() - in.size;
        const std::uint32_t first = serialization::load_le32(in.data);
        bytes rebuilt = hex("01 02");
        // C is recomputed for the one block that is kept, so the header fits the body and the
        // shortage alone remains: U says 2048 and the block yields 1024.
        const std::uint64_t c = 4 + first;
        // A 64-bit value takes at most ten varint bytes, seven bits in each.
        std::uint8_t tmp[10];
        rebuilt.insert(rebuilt.end(), tmp, tmp + serialization::encode_varint(tmp, c));
        rebuilt.insert(rebuilt.end(), tmp, tmp + serialization::encode_varint(tmp, 2048));
        rebuilt.insert(rebuilt.end(), lz4.begin() + header_size, lz4.begin() + header_size + 4 + first);
        lz4_one_block = rebuilt;
    }

    // A valid one-block stream followed by a 3-byte block size field.
    bytes lz4_cut_size;
    {
        const bytes one = compress_spans(2, m, {2048});
        input_span in = test::span_of(one);
        compression_header h;
        ASSERT_FALSE(read_compression_header(in, h));
        lz4_cut_size = hex("01 02");
        std::uint8_t tmp[10];
        lz4_cut_size.insert(lz4_cut_size.end(), tmp, tmp + serialization::encode_varint(tmp, in.size + 3));
        // U is set to 4096, twice what the block yields, so the decoder still wants output and
        // goes on to the next size field, of which three bytes out of four exist.
        lz4_cut_size.insert(lz4_cut_size.end(), tmp, tmp + serialization::encode_varint(tmp, 4096));
        lz4_cut_size.insert(lz4_cut_size.end(), in.data, in.data + in.size);
        lz4_cut_size.insert(lz4_cut_size.end(), {0x10, 0x00, 0x00});
    }

    // A header is version, kind, C and U, the last two as varints. 5A 64 is 90 and 100, unequal
    // below 1024 where LZ4 bodies are stored. 80 80 80 80 08 is 8 * 2^28 = 2^31, one more than
    // allowed. 80 08 is 8 * 128 = 1024, just enough for real blocks; behind it a block size of 16
    // meets four bytes of body.
    const refusal_case cases[] = {
        {"header version 2", hex("02 04 01 01 00"), error::invalid_version},
        {"kind 1", hex("01 01 01 01 00"), error::not_implemented},
        {"kind 5", hex("01 05 01 01 00"), error::not_implemented},
        {"C = 0", hex("01 04 00 01"), error::invalid_header},
        {"U = 0", hex("01 04 01 00 00"), error::invalid_header},
        {"C = 10, 9 bytes", with_body("01 04 0A 0A", 9), serialization::error::unexpected_eof},
        {"C = 10, 11 bytes", with_body("01 04 0A 0A", 11), serialization::error::unexpected_eof},
        {"stored C != U", with_body("01 04 05 06", 5), error::invalid_header},
        {"small LZ4 C != U", with_body("01 02 5A 64", 90), error::invalid_header},
        {"LZ4 U above 2^31 - 1", with_body("01 02 04 80 80 80 80 08", 4), error::compression_failed},
        {"LZ4 block size cut", lz4_cut_size, serialization::error::unexpected_eof},
        {"LZ4 block larger than body", header_then("01 02 08 80 08", hex("10 00 00 00 00 00 00 00")),
         error::compression_failed},
        {"LZ4 garbage block", header_then("01 02 08 80 08", hex("04 00 00 00 FF FF FF FF")), error::compression_failed},
        {"LZ4 blocks short of U", lz4_one_block, error::compression_failed},
        {"zstd decompresses to U - 1", zstd_short, error::compression_failed},
        {"zstd garbage", with_body("01 03 08 40", 8, 0xAB), error::compression_failed},
        {"varint C runs off", hex("01 04 FF FF FF"), serialization::error::unexpected_eof},
    };
    for (const auto& c : cases) {
        zdr::buffer out;
        std::uint8_t kind = 0;
        input_span in = test::span_of(c.wire);
        EXPECT_EQ(decompress(in, out, no_limit, kind), c.expected) << c.name;
    }
}

TEST(Compression, AnnouncedSizeIsBoundedBeforeAllocating)
{
    // U = 2^40 behind a 4-byte body: refused by the limit, nothing allocated.
    const bytes wire = with_body("01 03 04 80 80 80 80 80 20", 4);
    zdr::buffer out;
    std::uint8_t kind = 0;
    input_span in = test::span_of(wire);
    // The six varint bytes of U give 0x20 * 2^35 = 2^40, against a limit of 2^20.
    EXPECT_EQ(decompress(in, out, 1 << 20, kind), serialization::error::too_large);
    EXPECT_EQ(out.capacity(), 0u);

    const bytes ok = compress_spans(4, hex("01 02 03"), {3});
    // decompress advances its input, so the second call needs a new span over the same bytes. The
    // limit is inclusive: U = 3 passes at 3 and fails at 2.
    input_span at_limit = test::span_of(ok);
    EXPECT_FALSE(decompress(at_limit, out, 3, kind));
    input_span over = test::span_of(ok);
    EXPECT_EQ(decompress(over, out, 2, kind), serialization::error::too_large);
}

} // namespace
} // namespace zdr::protocol
