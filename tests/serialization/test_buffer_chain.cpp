// Chunk sizes of the buffer chain and the stability of the pieces it hands out.
#include <cstdint>
#include <cstring>
#include <utility>

#include <gtest/gtest.h>

#include "zdr/serialization/buffer_chain.hpp"

namespace zdr {
namespace {

constexpr std::size_t mib4 = 0x400000;

TEST(BufferChain, SmallPiecesDoubleTheChunksUpToFourMebibytes)
{
    buffer_chain chain;
    EXPECT_EQ(chain.remaining(), 0u);
    std::uint8_t* first = chain.reserve(10);
    ASSERT_EQ(chain.chunk_count(), 1u);
    EXPECT_EQ(chain.chunk(0).size(), 1024u);
    EXPECT_EQ(first, chain.chunk(0).data());
    EXPECT_EQ(chain.remaining(), 1014u);

    // 1020 do not fit in the 1014 left: a new chunk of twice the size; the
    // rest of the first is never written.
    std::uint8_t* second = chain.reserve(1020);
    ASSERT_EQ(chain.chunk_count(), 2u);
    EXPECT_EQ(chain.chunk(1).size(), 2048u);
    EXPECT_EQ(second, chain.chunk(1).data());

    std::size_t expected = 2048;
    while (expected < mib4) {
        (void)chain.reserve(chain.remaining() + 1);
        expected *= 2;
        EXPECT_EQ(chain.chunk(chain.chunk_count() - 1).size(), std::min(expected, mib4));
    }
    // A full 4 MiB chunk is followed by another of 4 MiB.
    (void)chain.reserve(chain.remaining() + 1);
    EXPECT_EQ(chain.chunk(chain.chunk_count() - 1).size(), mib4);
}

TEST(BufferChain, OversizedPieceGetsItsOwnChunkAndIsNoBase)
{
    buffer_chain chain;
    (void)chain.reserve(5000000);
    ASSERT_EQ(chain.chunk_count(), 1u);
    EXPECT_EQ(chain.chunk(0).size(), 5000000u);
    EXPECT_EQ(chain.remaining(), 0u);
    (void)chain.reserve(1);
    ASSERT_EQ(chain.chunk_count(), 2u);
    EXPECT_EQ(chain.chunk(1).size(), 1024u);

    // An oversized chunk after small ones: the next size doubles the last
    // chunk of at most 4 MiB before it.
    (void)chain.reserve(6000000);
    (void)chain.reserve(1);
    EXPECT_EQ(chain.chunk(chain.chunk_count() - 1).size(), 2048u);
}

TEST(BufferChain, ZeroBytesNeedNoNewChunk)
{
    buffer_chain chain;
    std::uint8_t* p = chain.reserve(3);
    std::uint8_t* q = chain.reserve(0);
    EXPECT_EQ(q, p + 3);
    EXPECT_EQ(chain.chunk_count(), 1u);
}

TEST(BufferChain, PiecesStayPutAcrossGrowthAndMoves)
{
    buffer_chain chain;
    std::uint8_t* a = chain.reserve(4);
    std::memcpy(a, "abcd", 4);
    for (int i = 0; i < 100; ++i) (void)chain.reserve(500);
    buffer_chain moved{std::move(chain)};
    EXPECT_EQ(std::memcmp(a, "abcd", 4), 0);
    EXPECT_EQ(chain.chunk_count(), 0u);
    EXPECT_EQ(chain.remaining(), 0u);
    EXPECT_GT(moved.chunk_count(), 1u);
}

TEST(BufferChain, PlainSharedBufferIsEmpty)
{
    auto b = make_shared_buffer_plain();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->size(), 0u);
    b->resize(3);
    EXPECT_EQ(b->size(), 3u);
}

} // namespace
} // namespace zdr
