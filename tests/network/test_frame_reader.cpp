// Reading one frame: the header is parsed only from bytes that arrived, the
// size limit is checked on the announced length, and the buffer grows with
// the bytes that actually arrive.
#include <algorithm>
#include <cstring>
#include <memory>

#include <sys/mman.h>

#include <gtest/gtest.h>

#include "tests/network/frame_feed.hpp"
#include "zdr/network/page_populate.hpp"
#include "zdr/network/receive_pool.hpp"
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

// A frame longer than whole_room_limit, sent in reads of uneven sizes: its
// room never runs more than two reads ahead of the bytes, and every byte
// lands where it belongs although the storage grows (and may move) under
// it. With a receive pool, the storage the frame leaves serves the next
// long frame as it is, and one that is only announced gets no more room
// than that storage already had.
std::uint8_t body_byte(std::size_t i) noexcept { return static_cast<std::uint8_t>(i * 11 + (i >> 12) * 5 + (i >> 20)); }

struct long_frame_result {
    bool equal = false;         // every byte of the frame as sent
    bool room_followed = true;  // room within received + 2 reads at every step (no kept storage)
    std::size_t first_room = 0; // room once the header was in
    const std::uint8_t* at = nullptr;
    std::size_t capacity = 0;
};

// Sends `sent` bytes of a frame announcing a body of `body` bytes, in reads
// cycling through odd sizes, then lets the frame go.
long_frame_result receive_long(std::uint64_t body, std::size_t sent, std::shared_ptr<network::receive_pool> pool)
{
    network::frame_reader r{network::default_max_input_size, std::move(pool)};
    const bytes header = v48_header(body);
    const std::size_t pieces[] = {7, 1500, 65536 + 3, network::max_read_size, 300000};
    long_frame_result out;
    std::size_t at = 0;
    for (std::size_t k = 0; at < sent && !r.done(); ++k) {
        auto [p, room] = r.next_read();
        const std::size_t n = std::min({room, pieces[k % 5], sent - at});
        for (std::size_t i = 0; i < n; ++i) p[i] = at + i < header.size() ? header[at + i] : body_byte(at + i);
        at += n;
        EXPECT_FALSE(r.on_bytes(n));
        if (out.first_room == 0 && at >= header.size()) out.first_room = r.frame()->capacity();
        if (r.frame()->capacity() > r.received() + 2 * network::max_read_size) out.room_followed = false;
    }
    const buffer& f = *r.frame();
    const std::size_t got = r.received();
    out.equal = got == std::min<std::size_t>(sent, header.size() + body) && (!r.done() || f.size() == got);
    for (std::size_t i = 0; out.equal && i < got; ++i)
        out.equal = f.data()[i] == (i < header.size() ? header[i] : body_byte(i));
    out.at = f.data();
    out.capacity = f.capacity();
    return out;
}

TEST(frame_reader, LongFrameRoomFollowsItsBytesWithoutCopies)
{
    const std::uint64_t body = network::whole_room_limit + 3 * network::max_read_size + 77;
    const std::size_t whole = static_cast<std::size_t>(body) + 12;

    const long_frame_result alone = receive_long(body, whole, nullptr);
    EXPECT_TRUE(alone.equal);
    EXPECT_TRUE(alone.room_followed);
    EXPECT_LE(alone.first_room, 1500 + 2 * network::max_read_size);

    auto pool = network::receive_pool::make();
    const long_frame_result first = receive_long(body, whole, pool);
    EXPECT_TRUE(first.equal);
    EXPECT_TRUE(first.room_followed);
    ASSERT_EQ(pool->kept(), 1u); // its storage came back
    EXPECT_LE(pool->kept_bytes(), whole + 2 * network::max_read_size);

    // The next long frame lands in that storage without growing it.
    const long_frame_result second = receive_long(body - 5000, whole - 5000, pool);
    EXPECT_TRUE(second.equal);
    EXPECT_EQ(second.at, first.at);
    EXPECT_EQ(second.capacity, first.capacity);

    // 200 MiB announced, 3000 bytes sent: the kept storage, nothing more.
    const long_frame_result announced = receive_long(200u << 20, 3000, pool);
    EXPECT_TRUE(announced.equal);
    EXPECT_EQ(announced.at, first.at);
    EXPECT_EQ(announced.capacity, first.capacity);
    EXPECT_EQ(pool->kept(), 1u);
}

// Populating pages faults them in without changing a byte that is there:
// pages written before keep their bytes, fresh ones read as zero, and every
// page of the range (widened to whole pages) is present afterwards.
TEST(page_populate, FaultsPagesInAndKeepsTheirBytes)
{
    constexpr std::size_t page = network::populate_page;
    constexpr std::size_t pages = 64;
    void* mapped = ::mmap(nullptr, pages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto* m = static_cast<std::uint8_t*>(mapped);
    EXPECT_FALSE(network::page_present(m));
    // Pages 3 and 40 written before; the range starts and ends inside pages.
    std::memset(m + 3 * page, 0x5A, page);
    std::memset(m + 40 * page + 100, 0xA5, 200);
    ASSERT_TRUE(network::populate_pages(m + 2 * page + 17, 50 * page - 30));
    for (std::size_t k = 2; k < 52; ++k) EXPECT_TRUE(network::page_present(m + k * page + page - 1)) << k;
    EXPECT_FALSE(network::page_present(m + 52 * page));
    for (std::size_t i = 0; i < 52 * page; ++i) {
        const bool first_written = i >= 3 * page && i < 4 * page;
        const bool second_written = i >= 40 * page + 100 && i < 40 * page + 300;
        const std::uint8_t want = first_written ? 0x5A : second_written ? 0xA5 : 0;
        if (m[i] != want) {
            ADD_FAILURE() << "byte " << i << " is " << int{m[i]};
            break;
        }
    }
    ::munmap(mapped, pages * page);
}

// A large frame received into fresh storage has the room of each read
// faulted in before the read (the copy out of the socket then lands in
// pages that are there), and its bytes arrive as sent.
TEST(frame_reader, FreshRoomOfALargeFrameIsThereBeforeEachRead)
{
    const std::uint64_t body = 6 * network::max_read_size + 333;
    const std::size_t whole = static_cast<std::size_t>(body) + 12;
    network::frame_reader r{network::default_max_input_size, network::receive_pool::make()};
    const bytes header = v48_header(body);
    std::size_t at = 0;
    std::size_t checked = 0;
    while (!r.done()) {
        auto [p, room] = r.next_read();
        ASSERT_GT(room, 0u);
        const std::size_t n = std::min(room, whole - at);
        // Past the header and the first read, whose room came before the
        // frame's length was known.
        if (at >= header.size() && n >= 64 * 1024) {
            EXPECT_TRUE(network::page_present(p + n - 1)) << at;
            ++checked;
        }
        for (std::size_t i = 0; i < n; ++i) p[i] = at + i < header.size() ? header[at + i] : body_byte(at + i);
        at += n;
        ASSERT_FALSE(r.on_bytes(n));
    }
    EXPECT_GE(checked, 5u);
    const buffer& f = *r.frame();
    ASSERT_EQ(f.size(), whole);
    for (std::size_t i = header.size(); i < whole; ++i)
        if (f.data()[i] != body_byte(i)) {
            ADD_FAILURE() << "byte " << i;
            break;
        }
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
