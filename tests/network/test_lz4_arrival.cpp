// The node double undoes an LZ4 body while its frame arrives. Whatever way
// the bytes are cut into reads, the message must be the one the whole
// frame unpacks to, and a body the whole-frame unpacking refuses must never
// be taken from the arrival path.
#include <optional>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <lz4.h>

#include "tests/support/node/node_wire.hpp"

namespace test_lz4_arrival {
namespace {

using namespace zdr;
using bytes = std::vector<std::uint8_t>;
namespace node = zdr::test::node;

constexpr std::uint64_t max_size = 64ull << 20;

// A message that compresses into several blocks: runs of repeated bytes
// between noise, so that the blocks refer back into earlier ones.
bytes message_of(std::size_t n, std::uint32_t seed)
{
    std::mt19937 random{seed};
    bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = (i / 97) % 3 == 0 ? static_cast<std::uint8_t>(random()) : 'a' + i % 7;
    return b;
}

void put_varint(bytes& out, std::uint64_t v)
{
    while (v >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(v));
}

// A version-49 frame whose body is the message as one LZ4 stream cut into
// blocks of `block` input bytes, each a u32 size and the block.
bytes lz4_frame(const bytes& message, std::size_t block)
{
    bytes blocks;
    LZ4_stream_t stream;
    LZ4_initStream(&stream, sizeof stream);
    for (std::size_t at = 0; at < message.size(); at += block) {
        const int n = static_cast<int>(std::min(block, message.size() - at));
        const std::size_t size_at = blocks.size();
        blocks.resize(size_at + 4 + static_cast<std::size_t>(LZ4_compressBound(n)));
        const int written = LZ4_compress_fast_continue(&stream, reinterpret_cast<const char*>(message.data() + at),
                                                       reinterpret_cast<char*>(blocks.data() + size_at + 4), n,
                                                       LZ4_compressBound(n), 1);
        for (int i = 0; i < 4; ++i) blocks[size_at + i] = static_cast<std::uint8_t>(written >> (8 * i));
        blocks.resize(size_at + 4 + static_cast<std::size_t>(written));
    }
    bytes frame{0x14, 0x0B, 49, 0, 1, 2};
    put_varint(frame, blocks.size());
    put_varint(frame, message.size());
    frame.insert(frame.end(), blocks.begin(), blocks.end());
    return frame;
}

// The body of a version-49 frame (after its four header bytes).
node::byte_view body_of(const bytes& frame) { return node::byte_view{frame}.subspan(4); }

// Gives the body to the arrival in reads of random sizes (at most `step`).
std::optional<node::unpacked> arrive(node::lz4_arrival& arrival, node::byte_view body, std::size_t step,
                                     std::uint32_t seed)
{
    std::mt19937 random{seed};
    arrival.reset();
    std::size_t have = 0;
    while (have < body.size()) {
        have = std::min(body.size(), have + 1 + random() % step);
        arrival.advance(body.first(have), body.size(), max_size);
    }
    return arrival.result(body.size());
}

std::optional<bytes> whole(const bytes& frame)
{
    const auto f = node::split_frame(frame);
    if (!f) return std::nullopt;
    const auto u = node::unpack_frame(*f, nullptr, max_size);
    if (!u) return std::nullopt;
    return bytes(u->message().begin(), u->message().end());
}

TEST(lz4_arrival, every_split_decodes_as_the_whole_frame)
{
    node::lz4_arrival arrival; // one per connection: reused from frame to frame
    for (const std::size_t size : {std::size_t{1024}, std::size_t{5000}, std::size_t{200000}, std::size_t{3} << 20}) {
        const bytes message = message_of(size, static_cast<std::uint32_t>(size));
        // One block as the double itself writes, and blocks of 64 KiB and
        // 1000 bytes as a client's stream may cut them.
        for (const std::size_t block : {size, std::size_t{65536}, std::size_t{1000}}) {
            const bytes frame = block == size ? node::pack_frame(message, 2, nullptr) : lz4_frame(message, block);
            ASSERT_EQ(whole(frame), message);
            for (const std::size_t step : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{1} << 20}) {
                if (step == 1 && size > 200000) continue; // a byte per read: long enough at the smaller sizes
                SCOPED_TRACE(testing::Message()
                             << size << " bytes, blocks of " << block << ", reads of up to " << step);
                const auto u = arrive(arrival, body_of(frame), step, static_cast<std::uint32_t>(step));
                ASSERT_TRUE(u.has_value());
                EXPECT_TRUE(u->is_in_place);
                EXPECT_EQ(u->kind, 2);
                EXPECT_EQ(bytes(u->message().begin(), u->message().end()), message);
            }
        }
    }
}

TEST(lz4_arrival, bodies_it_does_not_undo_are_left_to_the_whole_frame)
{
    node::lz4_arrival arrival;
    const bytes message = message_of(800, 3); // under 1024 bytes: travels as it is
    for (const std::uint8_t kind : {2, 3, 4}) {
        const bytes frame = node::pack_frame(kind == 2 ? message : message_of(5000, 4), kind, nullptr);
        EXPECT_FALSE(arrive(arrival, body_of(frame), 100, kind).has_value()) << int{kind};
    }
}

// Any one byte of the body changed: the arrival gives nothing, or exactly
// what the whole frame unpacks to; never a message the whole frame refuses.
TEST(lz4_arrival, a_changed_byte_is_never_taken_where_the_whole_frame_refuses_it)
{
    node::lz4_arrival arrival;
    const bytes message = message_of(70000, 5);
    const bytes frame = lz4_frame(message, 5000);
    std::mt19937 random{11};
    std::size_t refused = 0;
    for (std::size_t at = 4; at < frame.size(); at += 1 + random() % 61) {
        for (const std::uint8_t change : {0x01, 0x80, 0xff}) {
            bytes changed = frame;
            changed[at] ^= change;
            const std::optional<bytes> expected = whole(changed);
            const auto u = arrive(arrival, body_of(changed), 3000, static_cast<std::uint32_t>(at));
            if (!u) {
                refused += !expected.has_value();
                continue;
            }
            ASSERT_TRUE(expected.has_value()) << "byte " << at << " ^ " << int{change};
            EXPECT_EQ(bytes(u->message().begin(), u->message().end()), *expected) << "byte " << at;
        }
    }
    EXPECT_GT(refused, 0u);
    // Cut short, or one byte longer than its header says: refused either way.
    for (const std::size_t cut : {std::size_t{1}, std::size_t{5}, std::size_t{1000}}) {
        bytes shorter(frame.begin(), frame.end() - static_cast<std::ptrdiff_t>(cut));
        EXPECT_FALSE(arrive(arrival, body_of(shorter), 500, 1).has_value()) << cut;
    }
    bytes longer = frame;
    longer.push_back(0);
    EXPECT_FALSE(arrive(arrival, body_of(longer), 500, 2).has_value());
}

} // namespace
} // namespace test_lz4_arrival
