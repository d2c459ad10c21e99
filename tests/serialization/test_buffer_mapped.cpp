// Buffers whose storage is a mapping of their own: growth keeps every byte
// (the mapping grows in place or moves, nothing is copied by us), the room
// is whole pages of exactly what reserve asks, and copies, moves and swaps
// treat the storage as any buffer's.
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <unistd.h>

#include "zdr/serialization/buffer.hpp"

namespace test_buffer_mapped {

namespace {

constexpr std::size_t mib = 1024 * 1024;

// Bytes no shift of a whole page or MiB reproduces.
std::uint8_t pattern(std::size_t i) noexcept { return static_cast<std::uint8_t>(i * 7 + (i >> 12) * 13 + (i >> 20)); }

void fill(zdr::buffer& b, std::size_t from, std::size_t to)
{
    for (std::size_t i = from; i < to; ++i) b.data()[i] = pattern(i);
}

// The first index whose byte is not the pattern's, or n.
std::size_t first_wrong(const zdr::buffer& b, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (b.data()[i] != pattern(i)) return i;
    return n;
}

TEST(MappedBuffer, GrowsKeepingItsBytesToTheRoomAsked)
{
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    zdr::buffer b = zdr::buffer::mapped(3000);
    ASSERT_TRUE(b.is_mapped());
    EXPECT_EQ(b.size(), 0u);
    EXPECT_EQ(b.capacity(), page); // whole pages, no more
    b.resize(3000);
    fill(b, 0, 3000);

    // Steps of odd sizes, past MiB and huge-page bounds, up to 40 MiB: each
    // a growth the system may meet in place or by moving the pages.
    std::size_t have = 3000;
    for (const std::size_t to : {page + 1, 5 * page - 3, mib + 17, 2 * mib, 7 * mib + 4095, 40 * mib}) {
        SCOPED_TRACE(to);
        b.reserve(to);
        EXPECT_TRUE(b.is_mapped());
        EXPECT_EQ(b.size(), have); // reserve leaves the size
        EXPECT_EQ(b.capacity(), (to + page - 1) / page * page);
        ASSERT_EQ(first_wrong(b, have), have);
        b.resize(to);
        fill(b, have, to);
        have = to;
    }
    // Shrinking keeps the room; resize past it grows by half, as any buffer.
    const std::size_t room = b.capacity();
    b.resize(10);
    EXPECT_EQ(b.capacity(), room);
    b.resize(room + 1);
    EXPECT_GE(b.capacity(), room + room / 2);
    EXPECT_EQ(first_wrong(b, 10), 10u);
}

TEST(MappedBuffer, CopiesMovesAndSwapsOwnTheirStorage)
{
    zdr::buffer b = zdr::buffer::mapped(2 * mib);
    b.resize(2 * mib + 5); // grows past the mapping
    fill(b, 0, b.size());

    const zdr::buffer copy{b}; // an ordinary buffer with the same bytes
    EXPECT_FALSE(copy.is_mapped());
    ASSERT_EQ(copy.size(), b.size());
    EXPECT_EQ(std::memcmp(copy.data(), b.data(), b.size()), 0);

    const std::uint8_t* storage = b.data();
    zdr::buffer moved{std::move(b)};
    EXPECT_TRUE(moved.is_mapped());
    EXPECT_EQ(moved.data(), storage);
    EXPECT_FALSE(b.is_mapped()); // NOLINT(bugprone-use-after-move): moved from is empty
    EXPECT_EQ(b.capacity(), 0u);

    zdr::buffer other(100);
    other.swap(moved);
    EXPECT_TRUE(other.is_mapped());
    EXPECT_FALSE(moved.is_mapped());
    EXPECT_EQ(first_wrong(other, other.size()), other.size());

    // Copying into a mapped buffer grows its mapping.
    zdr::buffer target = zdr::buffer::mapped(10);
    target.append("abc", 3);
    target = copy;
    EXPECT_TRUE(target.is_mapped());
    EXPECT_EQ(target.size(), copy.size());
    EXPECT_EQ(first_wrong(target, target.size()), target.size());
    other.release();
    EXPECT_FALSE(other.is_mapped());
    EXPECT_EQ(other.data(), nullptr);
}

} // namespace

} // namespace test_buffer_mapped
