// Decoding of received frames, typed and raw, from bytes built by hand.
#include <gtest/gtest.h>

#include "tests/support/node/node_wire.hpp"
#include "zdr/chord/wire.hpp"
#include "zdr/network/reply_decoding.hpp"
#include "zdr/util/error_categories.hpp"

namespace {

using namespace zdr;
using bytes = std::vector<std::uint8_t>;

// Copies the bytes into a shared buffer of its own, so the caller's vector stays unchanged and one
// frame can be decoded twice, as the sealed test does.
std::shared_ptr<const buffer> as_buffer(const bytes& b)
{
    auto out = make_shared_buffer();
    out->append(b.data(), b.size());
    return out;
}

// Builds a plain frame: four fixed bytes, the body size as eight bytes with the lowest first, then
// the body. The size is taken from the body itself, so a test that damages the message still gets
// a header that fits it. A body of 300 bytes gives 2C 01 and six zeros.
bytes v48(const bytes& body)
{
    bytes f{0x14, 0x0B, 0x30, 0x00};
    for (int i = 0; i < 8; ++i) f.push_back(static_cast<std::uint8_t>(body.size() >> (8 * i)));
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

const chord::chord_message sample = chord::arc{};

TEST(reply_decoding, PlainFrames)
{
    protocol::frame_buffers bufs;
    const bytes message = test::node::encode_message(sample);

    chord::chord_message out;
    auto ok = network::decode_reply_frame(as_buffer(v48(message)), nullptr, bufs, 1 << 20, out);
    ASSERT_FALSE(ok.error);
    EXPECT_TRUE(std::holds_alternative<chord::arc>(out));
    EXPECT_TRUE(ok.buffer);

    // A zero body length is an invalid header.
    auto zero = network::decode_reply_frame(as_buffer(v48({})), nullptr, bufs, 1 << 20, out);
    EXPECT_EQ(zero.error, zdr::protocol::error::invalid_header);

    // Three bytes after the message: spurious data, counted.
    bytes padded = message;
    // The bytes are added before v48 measures the body, so the frame length is right and the
    // surplus shows up after the message has been decoded.
    padded.insert(padded.end(), {1, 2, 3});
    auto spurious = network::decode_reply_frame(as_buffer(v48(padded)), nullptr, bufs, 1 << 20, out);
    EXPECT_EQ(spurious.error, zdr::network::error::spurious_data);
    EXPECT_EQ(spurious.spurious, 3u);
    EXPECT_FALSE(spurious.buffer);

    // A compressed frame decodes into a buffer of its own.
    const bytes zstd = test::node::pack_frame(message, 3, nullptr);
    auto compressed = network::decode_reply_frame(as_buffer(zstd), nullptr, bufs, 1 << 20, out);
    ASSERT_FALSE(compressed.error);
    EXPECT_TRUE(std::holds_alternative<chord::arc>(out));

    // An undefined alternative.
    auto undefined = network::decode_reply_frame(as_buffer(v48({17})), nullptr, bufs, 1 << 20, out);
    // The braces make a body of one byte with the value 17, not seventeen zero bytes.
    EXPECT_EQ(undefined.error, zdr::serialization::error::inconsistent_result);
}

TEST(reply_decoding, RawFrames)
{
    bytes payload(248, 0x42);
    const bytes message = test::node::payload_message(payload);
    auto ok = network::decode_raw_frame(as_buffer(v48(message)), 1 << 20);
    ASSERT_FALSE(ok.error);
    EXPECT_EQ(ok.payload.size(), 248u);

    bytes longer = message;
    longer.push_back(0);
    auto spurious = network::decode_raw_frame(as_buffer(v48(longer)), 1 << 20);
    EXPECT_EQ(spurious.error, zdr::network::error::spurious_data);
    EXPECT_EQ(spurious.spurious, 1u);

    bytes cut = message;
    // The frame length matches the shortened body, so the error comes from the message, which ends
    // one byte before its 248-byte payload does.
    cut.pop_back();
    EXPECT_EQ(network::decode_raw_frame(as_buffer(v48(cut)), 1 << 20).error, zdr::serialization::error::unexpected_eof);

    const bytes lz4 = test::node::pack_frame(message, 2, nullptr);
    auto compressed = network::decode_raw_frame(as_buffer(lz4), 1 << 20);
    ASSERT_FALSE(compressed.error);
    EXPECT_EQ(bytes(compressed.payload.begin(), compressed.payload.end()), payload);
}

// client_keys carries the last accepted nonce from one decoding to the next, so the order of the
// steps matters: the first box has to be accepted before its repetition can be refused.
TEST(reply_decoding, SealedFrames)
{
    // Node side and client side of one channel.
    test::node::channel_keys node_keys;
    crypto::key_state client_keys;
    for (std::size_t i = 0; i < 32; ++i) {
        // One direction is enough here: what the node sends with, the client must receive with.
        node_keys.send_key[i] = static_cast<std::uint8_t>(i);
        client_keys.receive_key[i] = static_cast<std::uint8_t>(i);
    }
    node_keys.secure = true;
    client_keys.secure = true;
    protocol::frame_buffers bufs;
    const bytes message = test::node::encode_message(sample);

    chord::chord_message out;
    const bytes sealed = test::node::pack_frame(message, 4, &node_keys);
    auto ok = network::decode_reply_frame(as_buffer(sealed), &client_keys, bufs, 1 << 20, out);
    ASSERT_FALSE(ok.error) << ok.error.message();
    EXPECT_TRUE(std::holds_alternative<chord::arc>(out));

    // The same box again is refused (its nonce is not new).
    EXPECT_EQ(network::decode_reply_frame(as_buffer(sealed), &client_keys, bufs, 1 << 20, out).error,
              zdr::crypto::error::authentication_failed);

    // A flipped ciphertext byte.
    bytes flipped = test::node::pack_frame(message, 3, &node_keys);
    // This is a newly packed box, so the replay check cannot be what refuses it. The index counts
    // from the end because the compressed size is not fixed in the test.
    flipped[flipped.size() - 40] ^= 1;
    EXPECT_EQ(network::decode_reply_frame(as_buffer(flipped), &client_keys, bufs, 1 << 20, out).error,
              zdr::crypto::error::authentication_failed);

    // A plain frame where a sealed one is due.
    EXPECT_TRUE(network::decode_reply_frame(as_buffer(v48(message)), &client_keys, bufs, 1 << 20, out).error);
}

} // namespace
