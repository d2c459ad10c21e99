// Sealed replies opened in place while their bytes arrive: for every way the
// reads may cut the frame the decoded reply is the one the whole-frame
// opening gives, and a frame with any byte changed fails as it does there.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/node/node_wire.hpp"
#include "zdr/chord/wire.hpp"
#include "zdr/network/reply_decoding.hpp"
#include "zdr/network/session.hpp"
#include "zdr/util/error_categories.hpp"

namespace {

using namespace zdr;
using bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t max_size = 1 << 20;

// A reply long enough to span many cipher blocks even compressed (letters
// of a simple generator); its text is the expected value of every decoding
// below.
std::string reason_text()
{
    std::string s;
    std::uint32_t x = 12345;
    while (s.size() < 300) {
        x = x * 1103515245u + 12345u;
        s += static_cast<char>('a' + (x >> 16) % 26);
    }
    return s;
}

struct channel {
    test::node::channel_keys node;
    crypto::key_state client;
    channel()
    {
        for (std::size_t i = 0; i < 32; ++i) {
            node.send_key[i] = static_cast<std::uint8_t>(7 * i + 3);
            client.receive_key[i] = static_cast<std::uint8_t>(7 * i + 3);
        }
        node.secure = client.secure = true;
    }
};

// Offset of the box's nonce: after the 12-byte header and the varint box size.
std::size_t nonce_at(const bytes& frame)
{
    std::size_t at = 12;
    while (frame[at] & 0x80) ++at;
    return at + 1;
}

struct decoded {
    boost::system::error_code error;
    std::string reason; // the decoded reply's text
    bool opened_on_arrival = false;
};

// Feeds the frame to a reader that opens it on arrival, each read ending at
// the next of `cuts` (or where the reader's room ends), then decodes it.
decoded arrive(const bytes& frame, const std::vector<std::size_t>& cuts, crypto::key_state& keys)
{
    network::frame_reader reader{max_size};
    reader.open_on_arrival(keys);
    std::size_t at = 0;
    std::size_t next_cut = 0;
    while (at < frame.size() && !reader.done()) {
        while (next_cut < cuts.size() && cuts[next_cut] <= at) ++next_cut;
        const std::size_t end = next_cut < cuts.size() ? cuts[next_cut] : frame.size();
        auto [p, room] = reader.next_read();
        const std::size_t n = std::min(room, end - at);
        std::memcpy(p, frame.data() + at, n);
        at += n;
        if (auto ec = reader.on_bytes(n)) return {ec, {}, false};
    }
    EXPECT_TRUE(reader.done());
    protocol::frame_buffers bufs;
    chord::chord_message out;
    const protocol::arrival_record record = reader.arrival();
    const network::decoded_reply r =
        network::decode_reply_frame(reader.frame(), &keys, bufs, max_size, out, nullptr, record);
    decoded d{r.error, {}, record.frame != nullptr};
    if (!r.error) {
        EXPECT_TRUE(r.buffer);
        if (const auto* stop = std::get_if<chord::chord_request_node_stop>(&out)) d.reason = stop->reason;
    }
    return d;
}

// Today's decoding of the whole frame at once.
decoded whole(const bytes& frame, crypto::key_state& keys)
{
    auto received = make_shared_buffer();
    received->append(frame.data(), frame.size());
    protocol::frame_buffers bufs;
    chord::chord_message out;
    const network::decoded_reply r = network::decode_reply_frame(received, &keys, bufs, max_size, out);
    decoded d{r.error, {}, false};
    if (!r.error)
        if (const auto* stop = std::get_if<chord::chord_request_node_stop>(&out)) d.reason = stop->reason;
    return d;
}

// Stored (the message opened in place is read where it lies), Zstandard and
// LZ4 (decompressed out of it).
constexpr std::uint8_t kinds[] = {4, 3, 2};

TEST(sealed_arrival, EverySplitDecodesAsTheWholeFrame)
{
    const std::string reason = reason_text();
    const bytes message = test::node::encode_message(chord::chord_request_node_stop{reason});
    for (const std::uint8_t kind : kinds) {
        channel ch;
        const bytes frame = test::node::pack_frame(message, kind, &ch.node);
        ASSERT_GT(frame.size(), 300u);
        // One cut anywhere: inside the frame header, the varint, the nonce,
        // the cipher text and the tag.
        for (std::size_t cut = 1; cut < frame.size(); ++cut) {
            crypto::key_state keys;
            keys.receive_key = ch.client.receive_key;
            keys.secure = true;
            const decoded d = arrive(frame, {cut}, keys);
            ASSERT_FALSE(d.error) << "kind " << int{kind} << " cut " << cut << ": " << d.error.message();
            EXPECT_TRUE(d.opened_on_arrival) << "kind " << int{kind} << " cut " << cut;
            EXPECT_EQ(d.reason, reason) << "kind " << int{kind} << " cut " << cut;
            EXPECT_TRUE(keys.received_any);
            EXPECT_TRUE(std::equal(keys.last_received_nonce.begin(), keys.last_received_nonce.end(),
                                   frame.begin() + static_cast<std::ptrdiff_t>(nonce_at(frame))))
                << "the accepted nonce is the box's";
        }
        // Reads of every size from 1 to 70 bytes, cuts everywhere at once.
        for (std::size_t piece = 1; piece <= 70; ++piece) {
            std::vector<std::size_t> cuts;
            for (std::size_t c = piece; c < frame.size(); c += piece) cuts.push_back(c);
            crypto::key_state keys;
            keys.receive_key = ch.client.receive_key;
            keys.secure = true;
            const decoded d = arrive(frame, cuts, keys);
            ASSERT_FALSE(d.error) << "kind " << int{kind} << " piece " << piece << ": " << d.error.message();
            EXPECT_EQ(d.reason, reason) << "kind " << int{kind} << " piece " << piece;
        }
        // The whole-frame opening agrees.
        crypto::key_state keys;
        keys.receive_key = ch.client.receive_key;
        keys.secure = true;
        EXPECT_EQ(whole(frame, keys).reason, reason);
    }
}

TEST(sealed_arrival, AnyChangedByteFailsAsTheWholeFrameDoes)
{
    const std::string reason = reason_text();
    const bytes message = test::node::encode_message(chord::chord_request_node_stop{reason});
    channel ch;
    const bytes frame = test::node::pack_frame(message, 4, &ch.node);
    // The length field (bytes 4 to 11) is left alone: a changed one announces
    // another frame, which the reader waits for or cuts.
    for (std::size_t at = 0; at < frame.size(); ++at) {
        if (at >= 4 && at < 12) continue;
        bytes changed = frame;
        changed[at] ^= 0x20;
        crypto::key_state today;
        today.receive_key = ch.client.receive_key;
        today.secure = true;
        const decoded expected = whole(changed, today);
        ASSERT_TRUE(expected.error) << "byte " << at;
        // From the nonce on every change is an authentication failure (a
        // changed varint gives a box that does not fit the body).
        if (at >= nonce_at(frame)) {
            EXPECT_EQ(expected.error, crypto::error::authentication_failed) << "byte " << at;
        }
        // In one piece, cut just before and just after the changed byte, and
        // in 7-byte reads.
        std::vector<std::size_t> sevens;
        for (std::size_t c = 7; c < changed.size(); c += 7) sevens.push_back(c);
        const std::vector<std::vector<std::size_t>> splits = {{}, {at}, {at + 1}, sevens};
        for (const auto& cuts : splits) {
            crypto::key_state keys;
            keys.receive_key = ch.client.receive_key;
            keys.secure = true;
            const decoded d = arrive(changed, cuts, keys);
            EXPECT_EQ(d.error, expected.error) << "byte " << at << ": " << d.error.message();
            EXPECT_TRUE(d.reason.empty()) << "byte " << at;
            EXPECT_FALSE(keys.received_any) << "byte " << at << ": a refused box moves no record";
        }
    }
}

TEST(sealed_arrival, ReplayedBoxIsRefused)
{
    const bytes message = test::node::encode_message(chord::chord_request_node_stop{reason_text()});
    channel ch;
    const bytes first = test::node::pack_frame(message, 4, &ch.node);
    const bytes second = test::node::pack_frame(message, 4, &ch.node);
    crypto::key_state keys;
    keys.receive_key = ch.client.receive_key;
    keys.secure = true;
    ASSERT_FALSE(arrive(first, {100}, keys).error);
    ASSERT_FALSE(arrive(second, {100}, keys).error);
    // Both again, on the same record: neither nonce is above the last.
    EXPECT_EQ(arrive(first, {100}, keys).error, crypto::error::authentication_failed);
    EXPECT_EQ(arrive(second, {100}, keys).error, crypto::error::authentication_failed);
}

} // namespace
