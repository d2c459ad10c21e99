// The node double sends an answer's long byte fields where they lie, as
// spans. The frame it writes must be the frame of the whole answer, byte for
// byte, and the client must read the fields back from it, in every body mode,
// clear and sealed, with fields either side of the length where spans start.
#include <gtest/gtest.h>

#include "tests/support/node/node_wire.hpp"
#include "zdr/network/reply_decoding.hpp"

namespace {

using namespace zdr;
using bytes = std::vector<std::uint8_t>;

bytes filled(std::size_t n, std::uint8_t seed)
{
    bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 131 + (i >> 9));
    return b;
}

// Two replies, so that two long fields (or one, or none) sit between the
// answer's own bytes.
chord::chord_message answer_of(const bytes& first, const bytes& second)
{
    chord::carrier_replies replies(2);
    replies[0].index = 0;
    replies[0].result.content = zdr::slice{first.data(), first.size()};
    replies[0].result.value = 7;
    replies[1].index = 1;
    replies[1].result.content = zdr::slice{second.data(), second.size()};
    replies[1].result.node_text = "after the field";
    return replies;
}

bytes joined(const std::vector<test::node::byte_view>& wire)
{
    bytes out;
    for (const auto& w : wire) out.insert(out.end(), w.begin(), w.end());
    return out;
}

TEST(node_frames, spans_frame_the_whole_answer_in_every_mode)
{
    const std::size_t sizes[][2] = {{0, 10}, {4095, 4096}, {4096, 70000}, {300000, 1}};
    for (const std::uint8_t kind : {1, 2, 3, 4}) {
        for (const bool sealed : {false, true}) {
            for (const auto& [a, b] : sizes) {
                SCOPED_TRACE(testing::Message()
                             << "kind " << int{kind} << (sealed ? " sealed " : " clear ") << a << "+" << b);
                const bytes first = filled(a, 1), second = filled(b, 2);
                const chord::chord_message answer = answer_of(first, second);

                // Copies of one channel's keys: every frame takes the same nonce.
                test::node::channel_keys whole_keys, span_keys, piece_keys;
                crypto::key_state client_keys;
                for (std::size_t i = 0; i < 32; ++i) {
                    whole_keys.send_key[i] = span_keys.send_key[i] = piece_keys.send_key[i] =
                        static_cast<std::uint8_t>(3 * i + 1);
                    client_keys.receive_key[i] = static_cast<std::uint8_t>(3 * i + 1);
                }
                whole_keys.secure = span_keys.secure = piece_keys.secure = client_keys.secure = sealed;

                const bytes whole =
                    test::node::pack_frame(test::node::encode_message(answer), kind, sealed ? &whole_keys : nullptr);
                test::node::message_spans spans;
                test::node::encode_message_spans(answer, spans);
                EXPECT_EQ(spans.long_fields.size(), std::size_t{a >= 4096} + std::size_t{b >= 4096});
                bytes head;
                std::vector<test::node::byte_view> wire;
                test::node::pack_frame_spans(spans, kind, sealed ? &span_keys : nullptr, head, wire);
                const bytes sent = joined(wire);
                ASSERT_EQ(sent, whole);
                if (sealed) {
                    // Sealed piece by piece (64 KiB) and sent as it goes: the
                    // same frame, and more than one piece once the answer is long.
                    std::vector<bytes> pieces;
                    bytes scratch;
                    const auto size = test::node::send_sealed_spans(
                        spans, kind, piece_keys, scratch,
                        [&pieces](test::node::byte_view p) {
                            pieces.emplace_back(p.begin(), p.end());
                            return true;
                        },
                        64 * 1024);
                    ASSERT_TRUE(size.has_value());
                    EXPECT_EQ(*size, whole.size());
                    bytes streamed;
                    for (const bytes& p : pieces) streamed.insert(streamed.end(), p.begin(), p.end());
                    EXPECT_EQ(streamed, whole);
                    if ((kind == 1 || kind == 4) && a + b > 200000) {
                        EXPECT_GT(pieces.size(), 2u);
                    }
                    EXPECT_FALSE(test::node::send_sealed_spans(spans, kind, piece_keys, scratch,
                                                               [](test::node::byte_view) { return false; }));
                }

                // The client's own decoder reads the fields back.
                auto received = make_shared_buffer();
                received->append(sent.data(), sent.size());
                protocol::frame_buffers bufs;
                chord::chord_message out;
                const auto decoded =
                    network::decode_reply_frame(received, sealed ? &client_keys : nullptr, bufs, 1 << 24, out);
                ASSERT_FALSE(decoded.error) << decoded.error.message();
                const auto& replies = std::get<chord::carrier_replies>(out);
                ASSERT_EQ(replies.size(), 2u);
                const auto content = [](const chord::chord_carrier_reply& r) {
                    return bytes(r.result.content.data(), r.result.content.data() + r.result.content.size());
                };
                EXPECT_EQ(content(replies[0]), first);
                EXPECT_EQ(content(replies[1]), second);
                EXPECT_EQ(replies[0].result.value, 7);
                EXPECT_EQ(replies[1].result.node_text, "after the field");
            }
        }
    }
}

} // namespace
