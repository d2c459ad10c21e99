// Frames: sizes from the first bytes, the byte forms of ping and sealed
// frames, plain and sealed round trips, and refusal of cut or hostile frames.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/serialization/wire_bytes.hpp"
#include "zdr/protocol/frame.hpp"

namespace zdr::protocol {
namespace {

using serialization::byte_span;
using serialization::input_span;
using test::bytes;
using test::hex;

// These tests build frames from payloads or ring messages, join the span lists into flat bytes,
// and feed them back through size detection and decoding. Plain frames are decoded from a shared
// received buffer, sealed ones into separate receive buffers with the keys of the other end. The
// two ends sit in one channel object whose send nonce and replay record move with each sealed or
// opened frame, so frames must be opened in the order they were sealed. The limit of 1 << 26, or
// 67108864 bytes, is the bound handed to each decode and lies far above the sizes used here.
constexpr std::uint64_t limit = 1 << 26;

// The pointer is the one stored in the ring message. Ping stores nullptr there, so this writer
// must not touch it.
void write_ping(const void*, frame_writer& w)
{
    serialization::write_byte(w, 0); // alternative 0, no fields
}
const ring_message ping{{1, 1}, nullptr, write_ping};

// Copies the listed spans into one owned buffer. The spans refer to memory held elsewhere, so a
// frame that has to survive reuse of its buffers must go through here first.
bytes frame_bytes(const frame_list& list) { return test::joined(list); }

// Two ends of one secure channel: each side's send key is the other's
// receive key, and the nonces start at different random-looking points.
struct channel {
    crypto::key_state client;
    crypto::key_state node;
    channel()
    {
        // The two directions get different keys (byte 0 is 1 one way and 5 the other), so an end
        // that picks the wrong key of its pair cannot open a frame. The casts keep the low 8 bits,
        // which matters for 13 * i + 5 from i = 20 on.
        for (std::size_t i = 0; i < 32; ++i) {
            client.send_key[i] = node.receive_key[i] = static_cast<std::uint8_t>(i * 7 + 1);
            client.receive_key[i] = node.send_key[i] = static_cast<std::uint8_t>(i * 13 + 5);
            client.send_nonce[i] = static_cast<std::uint8_t>(0xA0 + i);
            node.send_nonce[i] = static_cast<std::uint8_t>(0x10 + i);
        }
        client.secure = node.secure = true;
    }
};

TEST(Frame, SizeFromTheFirstBytes)
{
    struct size_case {
        const char* name;
        const char* wire;
        std::uint64_t size;
        error_code error;
    };
    // Version 48 has 12 header bytes (magic, version, 8-byte L, low byte first), so L = 5 gives
    // 17. Version 49 has 4 + 2 bytes, then C and U as varints: AC 02 is 44 + 2 * 128 = 300 and E8
    // 07 is 104 + 7 * 128 = 1000, so the frame is 10 + 300 = 310 bytes and U does not count. Where
    // header plus length would pass 64 bits, the header is refused instead of yielding a small
    // size.
    const size_case cases[] = {
        {"version 48, L = 5", "14 0B 30 00 05 00 00 00 00 00 00 00", 17, {}},
        {"version 49, C = 300, U = 1000", "14 0B 31 00 01 02 AC 02 E8 07", 310, {}},
        {"four bytes only", "14 0B 30 00", 0, error::invalid_header},
        {"nothing", "", 0, error::invalid_header},
        {"wrong magic", "0B 14 30 00 05 00 00 00 00 00 00 00", 0, error::invalid_header},
        {"version 47 with a length", "14 0B 2F 00 05 00 00 00 00 00 00 00", 0, error::invalid_version},
        {"version 47, 3 more bytes", "14 0B 2F 00 05 00 00", 0, error::invalid_header},
        {"version 19", "14 0B 13 00 05 00 00 00 00 00 00 00", 0, error::invalid_header},
        {"version 256", "14 0B 00 01 05 00 00 00 00 00 00 00", 0, error::invalid_header},
        {"version 48, length cut", "14 0B 30 00 05 00 00", 0, error::invalid_header},
        {"version 48, L wraps", "14 0B 30 00 FF FF FF FF FF FF FF FF", 0, error::invalid_header},
        {"version 49, varint cut", "14 0B 31 00 01 02 AC", 0, error::invalid_header},
        {"version 49, C wraps", "14 0B 31 00 01 02 FF FF FF FF FF FF FF FF FF 01 01", 0, error::invalid_header},
    };
    for (const auto& c : cases) {
        const bytes wire = hex(c.wire);
        const auto r = frame_size(test::span_of(wire));
        EXPECT_EQ(r.error, c.error) << c.name;
        // The size is checked on failures too: it must be 0 whenever an error is set.
        EXPECT_EQ(r.size, c.size) << c.name;
    }
}

TEST(Frame, PingFrames)
{
    frame_buffers bufs;
    frame_list list;
    ASSERT_FALSE(write_message_frame(1, list, bufs, ping));
    EXPECT_EQ(test::to_hex(frame_bytes(list)), "14 0B 30 00 01 00 00 00 00 00 00 00 00");
    // The same list and buffers are used again. The second write replaces the first frame,
    // otherwise the joined bytes would start with the 13 bytes of the version 48 ping.
    ASSERT_FALSE(write_message_frame(4, list, bufs, ping));
    EXPECT_EQ(test::to_hex(frame_bytes(list)), "14 0B 31 00 01 04 01 01 00");
}

TEST(Frame, SealedPayloadOf100BytesIs183Bytes)
{
    channel ch;
    const bytes payload(100, 0x5A);
    frame_buffers bufs;
    frame_list list;
    // Copied before sealing, because building the frame advances the nonce inside the channel.
    const auto nonce_before = ch.client.send_nonce;
    ASSERT_FALSE(build_sealed_payload_frame(bufs, list, ch.client, 4, payload));
    const bytes frame = frame_bytes(list);
    // 183 is 12 header bytes, 2 bytes for N and a box of 169. The box is 64 bytes longer than its
    // content, which leaves 105 bytes: the 100 of the payload and 5 of inner framing. N = 169
    // needs two varint bytes, A9 01, hence L = 171.
    ASSERT_EQ(frame.size(), 183u);
    // Header, L = 171, N = 169, then the box whose nonce is the incremented send nonce.
    EXPECT_EQ(test::to_hex(frame.data(), 14), "14 0B 30 00 AB 00 00 00 00 00 00 00 A9 01");
    auto expected_nonce = nonce_before;
    // Adding to byte 0 alone is enough here: the nonce counts from its lowest byte, which starts
    // at 0xA0 and becomes 0xA1 without a carry. The box begins at offset 14, behind the header and
    // the two bytes of N.
    expected_nonce[0] += 1;
    EXPECT_TRUE(std::equal(expected_nonce.begin(), expected_nonce.end(), frame.begin() + 14));
    EXPECT_EQ(frame_size(test::span_of(frame)).size, 183u);

    frame_buffers rx;
    input_span message;
    // The client sealed with its send key, so the node opens, its receive key being the same
    // bytes.
    ASSERT_FALSE(decode_frame(rx, test::span_of(frame), ch.node, limit, message));
    byte_span got;
    ASSERT_FALSE(read_payload_message(message, got));
    EXPECT_EQ(bytes(got.begin(), got.end()), payload);
}

TEST(Frame, SecureSessionRefusesKindOne)
{
    channel ch;
    frame_buffers bufs;
    frame_list list;
    // A refused build must leave no trace: nothing in the list to be sent by mistake, and no nonce
    // used up.
    const auto nonce = ch.client.send_nonce;
    EXPECT_EQ(build_sealed_frame(bufs, list, ch.client, 1, ping), error::not_implemented);
    EXPECT_EQ(build_sealed_payload_frame(bufs, list, ch.client, 1, hex("01")), error::not_implemented);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(ch.client.send_nonce, nonce);
}

// A ring message made of `refs` by-reference strings, optionally followed
// by one more scratch byte.
struct span_count_message {
    std::vector<std::string> strings;
    bool trailing_byte;
};

void write_span_message(const void* p, frame_writer& w)
{
    // The cast holds only for ring messages that carry the address of a span_count_message. The
    // strings are listed by reference, so that object must outlive the frame list.
    const auto& m = *static_cast<const span_count_message*>(p);
    serialization::write_byte(w, 9);
    for (const auto& s : m.strings) serialization::write_string(w, s);
    if (m.trailing_byte) serialization::write_byte(w, 0xEE);
}

TEST(Frame, MoreThanSixteenSpansAreJoined)
{
    span_count_message m;
    // Eight strings of 10 bytes, each a different letter, so swapped or repeated spans would alter
    // the bytes.
    for (int i = 0; i < 8; ++i) m.strings.push_back(std::string(10, static_cast<char>('a' + i)));
    for (bool trailing : {false, true}) {
        m.trailing_byte = trailing;
        const ring_message msg{{17, 100}, &m, write_span_message};
        frame_buffers bufs;
        frame_list list;
        ASSERT_FALSE(write_message_frame(1, list, bufs, msg));
        // Each string is a span of its own, with a run of scratch bytes before it; the frame
        // header and the index byte share the first run. That makes 8 * 2 = 16 spans, which are
        // kept. The trailing byte would be the 17th, and the list collapses to a single joined
        // span.
        EXPECT_EQ(list.size(), trailing ? 1u : 16u);
        const bytes frame = frame_bytes(list);
        // 12 header bytes, the index byte, and 8 strings of one length byte plus 10 bytes: 101 in
        // all, or 102 with the trailing byte.
        EXPECT_EQ(frame.size(), 12u + 1 + 8 * 11 + (trailing ? 1 : 0));
        EXPECT_EQ(frame_size(test::span_of(frame)).size, frame.size());
    }
}

// The message bytes of a span_count_message, spelled out: index byte 9, each
// string as its one-byte length and its bytes, then the trailing byte.
bytes expected_message(const span_count_message& m)
{
    // The braces make one element of value 9; parentheses would make nine zero bytes.
    bytes out{9};
    for (const auto& str : m.strings) {
        // One byte is enough for the length only while strings stay below 128 bytes, where a
        // varint is a single byte. The longest one used here has 40.
        out.push_back(static_cast<std::uint8_t>(str.size()));
        out.insert(out.end(), str.begin(), str.end());
    }
    if (m.trailing_byte) out.push_back(0xEE);
    return out;
}

// Strings of 1 to 40 bytes: spans that end anywhere within the 16-byte
// blocks of the sealing, far more of them than one socket write takes.
span_count_message many_spans()
{
    span_count_message m;
    // 7 and 40 share no factor, so the lengths run through 1 to 40 once each and add up to 820.
    // With 40 length bytes, the index byte and the trailing byte the message has 862 bytes.
    // Changing the formula changes that number and may change the width of the C and U fields.
    for (int i = 0; i < 40; ++i)
        m.strings.push_back(std::string(static_cast<std::size_t>(1 + (i * 7) % 40), 'A' + i % 26));
    m.trailing_byte = true;
    return m;
}

TEST(Frame, LongSpanListsKeptForSeveralWritesHoldTheSameFrame)
{
    const span_count_message m = many_spans();
    const bytes body = expected_message(m);
    const ring_message msg{{41, 200}, &m, write_span_message};
    for (std::uint8_t kind : {1, 4}) {
        // Each form has its own buffers and list, because both frames are still read after the
        // second one is built.
        frame_buffers joined_bufs, kept_bufs;
        frame_list joined_list, kept_list;
        ASSERT_FALSE(write_message_frame(kind, joined_list, joined_bufs, msg));
        ASSERT_FALSE(write_message_frame(kind, kept_list, kept_bufs, msg, long_span_lists::keep));
        EXPECT_EQ(joined_list.size(), 1u) << int(kind);
        // With keep, the list may be longer than one socket write accepts, so whoever sends it has
        // to split it. Without it, the same message comes back as one span.
        EXPECT_GT(kept_list.size(), max_socket_spans) << int(kind);
        const bytes frame = frame_bytes(kept_list);
        EXPECT_EQ(frame, frame_bytes(joined_list)) << int(kind);
        // Header, then the message as it is (kind 4: behind its stored-body
        // header, whose C and U of 862 take two bytes each).
        const std::size_t header = kind == 1 ? 12 : 4 + 6;
        ASSERT_EQ(frame.size(), header + body.size()) << int(kind);
        EXPECT_EQ(bytes(frame.begin() + static_cast<std::ptrdiff_t>(header), frame.end()), body) << int(kind);
    }
}

TEST(Frame, SealedFramesOfManySpansOpenToTheMessage)
{
    // One channel serves all three kinds, so the node's replay record has to accept three rising
    // nonces in a row.
    channel ch;
    const span_count_message m = many_spans();
    const bytes body = expected_message(m);
    const ring_message msg{{41, 200}, &m, write_span_message};
    for (std::uint8_t kind : {2, 3, 4}) {
        frame_buffers bufs;
        frame_list list;
        ASSERT_FALSE(build_sealed_frame(bufs, list, ch.client, kind, msg));
        frame_buffers rx;
        input_span message;
        // The joined wire bytes are a temporary that is gone after this statement. The message can
        // be read below only because it lies in rx and not in the input.
        ASSERT_FALSE(decode_frame(rx, test::span_of(frame_bytes(list)), ch.node, limit, message)) << int(kind);
        EXPECT_EQ(bytes(message.data, message.data + message.size), body) << int(kind);
        // The opened message lies in the receive buffers' message buffer.
        EXPECT_GE(message.data, rx.message.data()) << int(kind);
        EXPECT_LE(message.data + message.size, rx.message.data() + rx.message.size()) << int(kind);
    }
}

TEST(Frame, AStoredBodyIsReadInPlace)
{
    const bytes payload(3000, 0x42);
    frame_buffers bufs;
    frame_list list;
    ASSERT_FALSE(write_payload_frame(4, list, bufs, payload));
    const bytes frame = frame_bytes(list);
    auto received = make_shared_buffer();
    received->append(frame.data(), frame.size());
    decoded_frame decoded;
    ASSERT_FALSE(decode_plain_frame(received, limit, decoded));
    // The holder is the received buffer itself, so the body was not copied. It also keeps the
    // memory behind the message alive.
    EXPECT_EQ(decoded.holder, received);
    byte_span got;
    ASSERT_FALSE(read_payload_message(decoded.message, got));
    EXPECT_EQ(bytes(got.begin(), got.end()), payload);
}

TEST(Frame, PlainRoundTrips)
{
    for (std::uint8_t kind : {1, 2, 3, 4}) {
        // Size 0 checks that an empty payload still makes a frame that can be sized and decoded.
        for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{1023}, std::size_t{5000}}) {
            bytes payload(size);
            for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<std::uint8_t>((i * 31) % 7);
            frame_buffers bufs;
            frame_list list;
            ASSERT_FALSE(write_payload_frame(kind, list, bufs, payload));
            const bytes frame = frame_bytes(list);
            // The size read from the first bytes must equal the whole frame, since a reader relies
            // on it to know where the next frame begins.
            ASSERT_EQ(frame_size(test::span_of(frame)).size, frame.size()) << int(kind) << "/" << size;

            auto received = make_shared_buffer();
            received->append(frame.data(), frame.size());
            decoded_frame decoded;
            ASSERT_FALSE(decode_plain_frame(received, limit, decoded)) << int(kind) << "/" << size;
            byte_span got;
            ASSERT_FALSE(read_payload_message(decoded.message, got));
            EXPECT_EQ(bytes(got.begin(), got.end()), payload);
            if (kind == 1) {
                EXPECT_EQ(decoded.holder, received) << "version 48 is read in place";
            }
        }
    }
}

TEST(Frame, SealedRoundTripsAndReplay)
{
    channel ch;
    std::vector<bytes> frames;
    for (std::uint8_t kind : {2, 3, 4}) {
        for (std::size_t size : {std::size_t{1}, std::size_t{2000}}) {
            const bytes payload(size, static_cast<std::uint8_t>(kind));
            frame_buffers bufs;
            frame_list list;
            ASSERT_FALSE(build_sealed_payload_frame(bufs, list, ch.client, kind, payload));
            // Kept as copies so that they can be played back after the buffers of this round are
            // gone.
            frames.push_back(frame_bytes(list));
            frame_buffers rx;
            input_span message;
            ASSERT_FALSE(decode_frame(rx, test::span_of(frames.back()), ch.node, limit, message));
            byte_span got;
            ASSERT_FALSE(read_payload_message(message, got));
            EXPECT_EQ(bytes(got.begin(), got.end()), payload);
        }
    }
    // The ring message form, answered by the node.
    frame_buffers bufs;
    frame_list list;
    // The direction is turned round: the node seals with its own send key and nonce, and the
    // client opens.
    ASSERT_FALSE(build_sealed_frame(bufs, list, ch.node, 4, ping));
    frame_buffers rx;
    input_span message;
    ASSERT_FALSE(decode_frame(rx, test::span_of(frame_bytes(list)), ch.client, limit, message));
    EXPECT_EQ(test::to_hex(message.data, message.size), "00");

    // Played back, the last frame and an older one are refused.
    for (const bytes* f : {&frames.back(), &frames.front()}) {
        // The bytes are genuine and opened before, so the nonce alone decides. The last frame
        // repeats the recorded nonce and the first one lies below it.
        EXPECT_EQ(decode_frame(rx, test::span_of(*f), ch.node, limit, message), crypto::error::authentication_failed);
    }
}

TEST(Frame, EveryPrefixOfAValidFrameIsRefused)
{
    channel ch;
    const bytes payload(300, 0x33);
    std::vector<std::pair<bytes, bool>> frames; // (frame, sealed)
    for (std::uint8_t kind : {1, 2, 3, 4}) {
        frame_buffers bufs;
        frame_list list;
        ASSERT_FALSE(write_payload_frame(kind, list, bufs, payload));
        // Copied out at once, because the sealed build below writes into the same list and
        // buffers.
        frames.emplace_back(frame_bytes(list), false);
        if (kind != 1) {
            ASSERT_FALSE(build_sealed_payload_frame(bufs, list, ch.client, kind, payload));
            frames.emplace_back(frame_bytes(list), true);
        }
    }
    for (const auto& [frame, sealed] : frames) {
        for (std::size_t n = 0; n < frame.size(); ++n) {
            const input_span prefix{frame.data(), n};
            const auto size = frame_size(prefix);
            // A cut frame either cannot be sized yet or reports more bytes than are present, so a
            // reader goes on waiting. For version 48, prefixes of 0 to 11 bytes give an error and
            // from 12 on the full size is known.
            EXPECT_TRUE(size.error || size.size > n) << "prefix " << n;
            if (sealed) {
                frame_buffers rx;
                input_span message;
                EXPECT_TRUE(decode_frame(rx, prefix, ch.node, limit, message).failed()) << "prefix " << n;
            } else {
                auto received = make_shared_buffer();
                received->append(frame.data(), n);
                decoded_frame decoded;
                EXPECT_TRUE(decode_plain_frame(received, limit, decoded).failed()) << "prefix " << n;
            }
        }
    }
}

TEST(Frame, HostileSealedFramesAreRefused)
{
    channel ch;
    frame_buffers bufs;
    frame_list list;
    ASSERT_FALSE(build_sealed_payload_frame(bufs, list, ch.client, 4, bytes(40, 1)));
    const bytes good = frame_bytes(list);

    // Works on a copy, so the genuine frame stays intact for the last check of the test.
    auto with_byte = [&](std::size_t at, std::uint8_t v) {
        bytes b = good;
        b[at] = v;
        return b;
    };
    // L = 0x41 = 65 covers the one byte of N and a box of N = 0x40 = 64 bytes. The lengths agree,
    // so the refusal comes from the box, which has no room for content.
    bytes box64 = hex("14 0B 30 00 41 00 00 00 00 00 00 00 40");
    box64.insert(box64.end(), 64, 0);
    // L = 3 leaves two bytes behind N, while N claims 0x7F = 127.
    const bytes box_too_long = hex("14 0B 30 00 03 00 00 00 00 00 00 00 7F 00 00");

    struct hostile {
        const char* name;
        bytes wire;
        error_code expected;
    };
    // For the changed bytes: 40 payload bytes give 45 inner bytes and a box of 109, so N takes one
    // byte and the box starts at offset 13. Offset 14 is then the second nonce byte, and 50 lies
    // past the 32 nonce bytes, which end at 44.
    const hostile cases[] = {
        {"version 49 on a secure session", hex("14 0B 31 00 01 04 01 01 00"), crypto::error::authentication_failed},
        {"L = 0", hex("14 0B 30 00 00 00 00 00 00 00 00 00 00"), error::invalid_header},
        {"L beyond the input", hex("14 0B 30 00 10 00 00 00 00 00 00 00 00"), serialization::error::unexpected_eof},
        {"N beyond L", box_too_long, serialization::error::unexpected_eof},
        {"box of 64 bytes", box64, crypto::error::authentication_failed},
        {"changed nonce byte", with_byte(14, good[14] ^ 1), crypto::error::authentication_failed},
        {"changed ciphertext byte", with_byte(50, good[50] ^ 0x80), crypto::error::authentication_failed},
        {"changed tag byte", with_byte(good.size() - 1, good.back() ^ 1), crypto::error::authentication_failed},
        {"wrong magic", with_byte(0, 0x15), error::invalid_header},
    };
    // The receive buffers are new in each round but the node's key state is shared, so a refusal
    // that changed it would show in the final decode.
    for (const auto& c : cases) {
        frame_buffers rx;
        input_span message;
        EXPECT_EQ(decode_frame(rx, test::span_of(c.wire), ch.node, limit, message), c.expected) << c.name;
    }
    // None of the refusals moved the replay record: the genuine frame opens.
    frame_buffers rx;
    input_span message;
    EXPECT_FALSE(decode_frame(rx, test::span_of(good), ch.node, limit, message));
}

} // namespace
} // namespace zdr::protocol
