// The chunk copies that a read lays its rows out from: the same reply bytes
// as the chunk reader reads, the values written out by hand from the reply
// layout, the reader's refusals, and the arrays a destroyed read leaves to
// the next one.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/hex_bytes.hpp"
#include "zdr/query/distributed/kept_chunks.hpp"
#include "zdr/query/distributed/table_readers.hpp"
#include "zdr/serialization/errors.hpp"

namespace test_kept_chunks {

namespace {

using zdr::test::concat;
using zdr::test::le64;
namespace ser = zdr::serialization;
using zdr::query::kept_chunk;

// Gives a plain copy, so the result stays valid whatever happens to the chunk. An absent column
// and a column without values both come back empty. Strings are not read through here: their
// column is a plain std::vector<std::string>.
template <typename T>
std::vector<T> values_of(const kept_chunk& c, std::uint64_t index)
{
    const auto* values = c.find(index);
    if (values == nullptr) return {};
    // std::get throws if the column holds another kind, so each call checks the column's type as
    // well as its values.
    const auto& held = std::get<zdr::query::column_vector<T>>(*values);
    return {held.begin(), held.end()};
}

// Reads one hand-written reply, checks both chunks value by value, then feeds every proper prefix
// of it to both readers and compares their refusals.
TEST(KeptChunks, ReplyBytesAsTheChunkReaderReadsThem)
{
    // Chunk base 20: rows at offsets 3 and 4 ns, doubles 1.5 and 2.5 (index
    // 1), byte strings "ab" and "" (index 2), timestamps {5, 6} and {-1, 9}
    // (index 3), then index 1 again as int64 (the first one is kept); chunk
    // base 10: one row at offset 7, int64 -2 (index 1). The chunks come out
    // by base.
    const auto f64 = [](double v) { return le64(std::bit_cast<std::uint64_t>(v)); };
    const auto i64 = [](std::int64_t v) { return le64(static_cast<std::uint64_t>(v)); };
    // Layout: chunk count, then per chunk its base, row count, offsets, column count and columns.
    // A column is index, kind, value count, values, so {4, 1, 1, 2} means four columns, the first
    // with index 1, kind 1 (double) and two values. Kind 0 is byte strings, each after its length,
    // 2 is int64 and 3 is timestamps.
    const std::vector<std::uint8_t> good = concat({{2, 20, 2},
                                                   le64(3),
                                                   le64(4),
                                                   {4, 1, 1, 2},
                                                   f64(1.5),
                                                   f64(2.5),
                                                   {2, 0, 2, 2, 'a', 'b', 0},
                                                   {3, 3, 2},
                                                   le64(5),
                                                   le64(6),
                                                   i64(-1),
                                                   le64(9),
                                                   {1, 2, 2},
                                                   le64(11),
                                                   le64(12),
                                                   {10, 1},
                                                   le64(7),
                                                   {1, 1, 2, 1},
                                                   i64(-2)});
    ser::input_span in{good.data(), good.size()};
    std::vector<kept_chunk> chunks;
    ASSERT_FALSE(zdr::query::read_kept_chunks(in, chunks));
    // The reader moves the span forward, so size 0 means that the whole reply was consumed, the
    // passed-over repeat of index 1 included.
    EXPECT_EQ(in.size, 0u);
    ASSERT_EQ(chunks.size(), 2u);

    EXPECT_EQ(chunks[0].base_ms, 10);
    EXPECT_EQ(std::vector<std::int64_t>(chunks[0].offsets_ns.begin(), chunks[0].offsets_ns.end()),
              (std::vector<std::int64_t>{7}));
    EXPECT_EQ(values_of<std::int64_t>(chunks[0], 1), (std::vector<std::int64_t>{-2}));
    // 10 ms and 7 ns.
    EXPECT_EQ(chunks[0].row_time(0), (zdr::timespec{0, 10'000'007}));

    const kept_chunk& second = chunks[1];
    EXPECT_EQ(second.base_ms, 20);
    EXPECT_EQ(std::vector<std::int64_t>(second.offsets_ns.begin(), second.offsets_ns.end()),
              (std::vector<std::int64_t>{3, 4}));
    // Four columns were sent, but the repeat of index 1 adds none.
    ASSERT_EQ(second.columns.size(), 3u);
    // Had the later int64 column {11, 12} replaced the first, values_of<double> would throw here.
    EXPECT_EQ(values_of<double>(second, 1), (std::vector<double>{1.5, 2.5}));
    ASSERT_NE(second.find(2), nullptr);
    EXPECT_EQ(std::get<std::vector<std::string>>(*second.find(2)), (std::vector<std::string>{"ab", ""}));
    EXPECT_EQ(values_of<zdr::timespec>(second, 3), (std::vector<zdr::timespec>{{5, 6}, {-1, 9}}));
    EXPECT_EQ(second.find(4), nullptr);
    // Each kind in the place the chunk reader gives it.
    for (const auto& [index, values] : second.columns)
        EXPECT_EQ(values.index(), index == 1 ? 1u : index == 2 ? 0u : 3u) << index;

    // Every shorter prefix is refused, as the chunk reader refuses it.
    for (std::size_t n = 0; n < good.size(); ++n) {
        SCOPED_TRACE(n);
        ser::input_span cut_kept{good.data(), n};
        ser::input_span cut_copies{good.data(), n};
        // Starts with one element so that the size check below can tell a refused read that leaves
        // the caller's vector at its size from one that clears or extends it.
        std::vector<kept_chunk> k(1);
        std::vector<zdr::query::bulk_chunk> c;
        const auto refused = zdr::query::read_kept_chunks(cut_kept, k);
        EXPECT_TRUE(refused);
        // The error codes must be equal; it is not enough that both readers fail. Each reader has
        // its own span because reading advances it.
        EXPECT_EQ(zdr::query::read_bulk_chunks(cut_copies, c), refused);
        EXPECT_EQ(k.size(), 1u);
    }
}

// One chunk of `rows` rows: offsets 2r + 1, int64 values 3r - 7 (index 1),
// doubles r / 4 (index 2), timestamps {r, 1000 - r} (index 3).
std::vector<std::uint8_t> one_chunk(std::uint64_t rows)
{
    std::vector<std::uint8_t> out{1, 5};
    // Seven bits a byte, lowest first, with the high bit set on all but the last: 12345 becomes
    // 0xB9 0x60 (57 + 96 * 128).
    const auto varint = [&](std::uint64_t v) {
        for (; v >= 0x80; v >>= 7) out.push_back(static_cast<std::uint8_t>(v | 0x80));
        out.push_back(static_cast<std::uint8_t>(v));
    };
    const auto put = [&](std::uint64_t v) {
        const auto b = le64(v);
        out.insert(out.end(), b.begin(), b.end());
    };
    varint(rows);
    for (std::uint64_t r = 0; r < rows; ++r) put(2 * r + 1);
    out.push_back(3);
    out.insert(out.end(), {1, 2});
    varint(rows);
    // Computed as signed, then stored as the same 64 bits: row 0 gives -7.
    for (std::uint64_t r = 0; r < rows; ++r) put(static_cast<std::uint64_t>(3 * static_cast<std::int64_t>(r) - 7));
    out.insert(out.end(), {2, 1});
    varint(rows);
    // Quarters are exact in binary, so the test can compare the doubles with plain equality.
    for (std::uint64_t r = 0; r < rows; ++r) put(std::bit_cast<std::uint64_t>(static_cast<double>(r) / 4));
    out.insert(out.end(), {3, 3});
    varint(rows);
    for (std::uint64_t r = 0; r < rows; ++r) {
        put(r);
        // Wraps for r above 1000, which yields the bytes of the negative int64: row 1234 is read
        // back as -234.
        put(1000 - r);
    }
    return out;
}

TEST(KeptChunks, ArraysOfADestroyedReadAreTheNextReadsStorage)
{
    constexpr std::size_t rows = 12345; // arrays of some 100 and 200 KB: kept
    const std::vector<std::uint8_t> reply = one_chunk(rows);
    // Checks sizes before it indexes, then samples every 1234th row, 0 to 12340. It is run on both
    // reads, so reused storage must hold the new values too.
    const auto read = [&](std::vector<kept_chunk>& chunks) {
        ser::input_span in{reply.data(), reply.size()};
        ASSERT_FALSE(zdr::query::read_kept_chunks(in, chunks));
        ASSERT_EQ(chunks.size(), 1u);
        const kept_chunk& c = chunks[0];
        ASSERT_EQ(c.offsets_ns.size(), rows);
        const auto ints = values_of<std::int64_t>(c, 1);
        const auto doubles = values_of<double>(c, 2);
        const auto times = values_of<zdr::timespec>(c, 3);
        ASSERT_EQ(ints.size(), rows);
        ASSERT_EQ(doubles.size(), rows);
        ASSERT_EQ(times.size(), rows);
        for (std::size_t r = 0; r < rows; r += 1234) {
            EXPECT_EQ(c.offsets_ns[r], static_cast<std::int64_t>(2 * r + 1));
            EXPECT_EQ(ints[r], 3 * static_cast<std::int64_t>(r) - 7);
            EXPECT_EQ(doubles[r], static_cast<double>(r) / 4);
            EXPECT_EQ(times[r], (zdr::timespec{static_cast<std::int64_t>(r), 1000 - static_cast<std::int64_t>(r)}));
        }
    };
    // Addresses of the offsets array and of each column's array, four for a chunk of one_chunk.
    const auto arrays = [](const kept_chunk& c) {
        std::vector<const void*> out{c.offsets_ns.data()};
        for (const auto& [index, values] : c.columns)
            std::visit([&out](const auto& v) { out.push_back(v.data()); }, values);
        return out;
    };

    std::vector<kept_chunk> first;
    read(first);
    // Taken while the chunk is alive; after the clear they are only compared, never followed.
    const std::vector<const void*> given = arrays(first[0]);
    // The bin outlives a single read and may already hold arrays, so the checks use differences
    // from this count.
    const std::size_t before = zdr::query::kept_chunk_bin_bytes();
    first.clear();
    // 12345 rows of offset, int64, double and 16-byte timestamp: 493,800 bytes.
    const std::size_t array_bytes = rows * (8 + 8 + 8 + 16);
    EXPECT_GE(zdr::query::kept_chunk_bin_bytes(), before + array_bytes);

    std::vector<kept_chunk> second;
    read(second);
    // Any of the earlier arrays will do, in any order: offsets, int64 values and doubles take the
    // same number of bytes and may swap places.
    for (const void* p : arrays(second[0]))
        EXPECT_NE(std::find(given.begin(), given.end(), p), given.end()) << "an array not taken from the bin";
    // Back to the exact earlier count: all four arrays left the bin, none stayed behind.
    EXPECT_EQ(zdr::query::kept_chunk_bin_bytes(), before);

    // A small read's arrays are not kept.
    const std::size_t kept_now = zdr::query::kept_chunk_bin_bytes();
    {
        // Ten rows make arrays of 80 and 160 bytes. The inner scope destroys the chunks before the
        // bin is measured again.
        const std::vector<std::uint8_t> small = one_chunk(10);
        ser::input_span in{small.data(), small.size()};
        std::vector<kept_chunk> chunks;
        ASSERT_FALSE(zdr::query::read_kept_chunks(in, chunks));
    }
    EXPECT_EQ(zdr::query::kept_chunk_bin_bytes(), kept_now);
}

} // namespace

} // namespace test_kept_chunks
