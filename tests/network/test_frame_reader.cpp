// Reading one frame: the header is parsed only from bytes that arrived, the
// size limit is checked on the announced length, and the buffer grows with
// the bytes that actually arrive.
#include <cstring>

#include <gtest/gtest.h>

#include "tests/network/frame_feed.hpp"
#include "zdr/network/session.hpp"
#include "zdr/util/error_categories.hpp"

namespace {

using namespace zdr;
using bytes = std::vector<std::uint8_t>;

bytes v48_header(std::uint64_t body)
{
    bytes h{0x14, 0x0B, 0x30, 0x00};
    for (int i = 0; i < 8; ++i) h.push_back(static_cast<std::uint8_t>(body >> (8 * i)));
    return h;
}

using zdr::test::feed;

TEST(frame_reader, BufferFollowsTheBytesThatArrive)
{
    // A peer announces 200 MiB (within the limit) and sends 3000 bytes.
    network::frame_reader r{network::default_max_input_size};
    bytes data = v48_header(200u << 20);
    data.resize(3000, 0x11);
    ASSERT_FALSE(feed(r, data, 1000));
    EXPECT_FALSE(r.done());
    EXPECT_EQ(r.received(), 3000u);
    // Room for at most one more 1 MiB read, not for the announced length.
    EXPECT_LE(r.frame()->capacity(), 3000u + 2 * network::max_read_size);
    auto [p, room] = r.next_read();
    EXPECT_EQ(room, network::max_read_size);
}

TEST(frame_reader, HeaderInPiecesAndExtraBytes)
{
    bytes data = v48_header(5);
    for (std::uint8_t b : {1, 2, 3, 4, 5}) data.push_back(b);
    const bytes frame = data;
    data.resize(data.size() + 40, 0xEE); // the start of a next frame
    for (std::size_t piece : {1u, 3u, 11u, 1500u}) {
        network::frame_reader r{1 << 20};
        ASSERT_FALSE(feed(r, data, piece)) << piece;
        ASSERT_TRUE(r.done());
        EXPECT_EQ(bytes(r.frame()->begin(), r.frame()->end()), frame) << piece;
    }
}

TEST(frame_reader, LimitIsInclusive)
{
    const bytes exact = v48_header(100 - 12);
    network::frame_reader ok{100};
    EXPECT_FALSE(feed(ok, exact, 12));
    network::frame_reader over{99};
    EXPECT_EQ(feed(over, exact, 12), zdr::network::error::input_buffer_too_small);

    // Version 49: the compressed size decides.
    const bytes v49{0x14, 0x0B, 0x31, 0x00, 1, 3, 0x80, 0x01, 0x05};
    network::frame_reader compressed{4 + 2 + 2 + 1 + 127};
    EXPECT_EQ(feed(compressed, v49, 1), zdr::network::error::input_buffer_too_small);
}

TEST(frame_reader, BadMagicFailsAfterTwoBytes)
{
    network::frame_reader r{1 << 20};
    EXPECT_EQ(feed(r, bytes{0x15, 0x0B}, 1), zdr::protocol::error::invalid_header);
}

} // namespace
