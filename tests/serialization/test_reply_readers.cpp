// Byte-string readers, string column pieces and fixed-size arrays of replies:
// valid inputs, every truncation, and counts a peer may claim.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zdr/serialization/fixed_arrays.hpp"
#include "zdr/serialization/string_pieces.hpp"

namespace zdr::serialization {
namespace test_reply_readers {

using bytes = std::vector<std::uint8_t>;

const error_code eof = error::unexpected_eof;

input_span span_of(const bytes& b) { return {b.data(), b.size()}; }

TEST(ByteStringReaders, ViewCopyAndWordListOnValidInput)
{
    const bytes in{0x02, 'h', 'i', 0x7F};
    input_span s = span_of(in);
    byte_span view;
    ASSERT_FALSE(read_byte_view(s, view));
    EXPECT_EQ(view.data(), in.data() + 1);
    EXPECT_EQ(view.size(), 2u);
    EXPECT_EQ(s.size, 1u);

    input_span c = span_of(in);
    buffer copy;
    ASSERT_FALSE(read_byte_copy(c, copy));
    EXPECT_EQ(std::string(copy.begin(), copy.end()), "hi");

    const bytes words{0x02, 1, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
    input_span w = span_of(words);
    std::vector<std::int64_t> out;
    ASSERT_FALSE(read_word_list(w, out));
    EXPECT_EQ(out, (std::vector<std::int64_t>{1, INT64_MAX}));
    EXPECT_TRUE(w.empty());
}

TEST(ByteStringReaders, ShortInputLeavesTheDestinationUntouched)
{
    const bytes in{0x05, 'a', 'b'};
    {
        input_span s = span_of(in);
        byte_span view{in.data(), 1};
        EXPECT_EQ(read_byte_view(s, view), eof);
        EXPECT_EQ(view.size(), 1u);
        EXPECT_EQ(error_code(eof).message(), "unexpected end of input stream during unmarshaling");
    }
    {
        input_span s = span_of(in);
        buffer copy;
        copy.append("zz", 2);
        EXPECT_EQ(read_byte_copy(s, copy), eof);
        EXPECT_EQ(std::string(copy.begin(), copy.end()), "zz");
    }
    {
        // Two words announced, one and a half present: refused before the resize.
        const bytes words{0x02, 1, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3};
        input_span s = span_of(words);
        std::vector<std::uint64_t> out{42};
        EXPECT_EQ(read_word_list(s, out), eof);
        EXPECT_EQ(out, std::vector<std::uint64_t>{42});
    }
    {
        // A count whose byte size would wrap a 64-bit product.
        const bytes words{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0, 0, 0, 0, 0, 0, 0, 0};
        input_span s = span_of(words);
        std::vector<std::uint64_t> out;
        EXPECT_EQ(read_word_list(s, out), eof);
        EXPECT_TRUE(out.empty());
    }
}

TEST(StringColumnPiece, AllPresentValuesWithAnEmptyOne)
{
    // leading 7, base 1000 ms, offsets {5, 6}, count all ones, then the list a, "", bc.
    bytes in{0x07, 0xE8, 0x07, 0x02, 5, 0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 9; ++i) in.push_back(0xFF);
    in.push_back(0x01);
    const bytes tail{0x03, 0x01, 'a', 0x00, 0x02, 'b', 'c'};
    in.insert(in.end(), tail.begin(), tail.end());

    string_column_piece piece;
    input_span s = span_of(in);
    ASSERT_FALSE(read_string_column_piece(s, piece));
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(piece.leading_word, 7u);
    EXPECT_EQ(piece.base_time_ms, 1000);
    EXPECT_EQ(piece.row_offsets_ns, (std::vector<std::int64_t>{5, 6}));
    ASSERT_EQ(piece.values.size(), 3u);
    EXPECT_EQ(piece.values[0].text(), "a");
    EXPECT_TRUE(piece.values[1].is_null());
    EXPECT_EQ(piece.values[2].text(), "bc");
    EXPECT_EQ(piece.chain.chunk_count(), 1u);
    EXPECT_EQ(piece.chain.chunk(0).size() - piece.chain.remaining(), 3u);
    // The values live in the piece's chain, not in the input.
    EXPECT_EQ(piece.values[0].begin, piece.chain.chunk(0).data());

    // Moving the piece keeps the spans valid and empties the source.
    string_column_piece moved{std::move(piece)};
    EXPECT_EQ(moved.values[2].text(), "bc");
    EXPECT_TRUE(piece.values.empty());
    EXPECT_TRUE(piece.row_offsets_ns.empty());
}

TEST(StringColumnPiece, OptionalValues)
{
    // count 2: a null (0x80), then 0x04 and the string x.
    const bytes in{0x00, 0x00, 0x00, 0x02, 0x80, 0x04, 0x01, 'x'};
    string_column_piece piece;
    input_span s = span_of(in);
    ASSERT_FALSE(read_string_column_piece(s, piece));
    ASSERT_EQ(piece.values.size(), 2u);
    EXPECT_TRUE(piece.values[0].is_null());
    EXPECT_EQ(piece.values[1].text(), "x");

    const bytes bad_flag{0x00, 0x00, 0x00, 0x01, 0x05};
    string_column_piece other;
    input_span b = span_of(bad_flag);
    EXPECT_EQ(read_string_column_piece(b, other), error_code(error::unexpected_byte));
}

TEST(StringColumnPiece, EveryTruncationFailsWithoutReadingPastTheEnd)
{
    const bytes full{0x01, 0x02, 0x01, 9, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x04, 0x02, 'h', 'i', 0x80};
    {
        string_column_piece piece;
        input_span s = span_of(full);
        ASSERT_FALSE(read_string_column_piece(s, piece));
        ASSERT_EQ(piece.values.size(), 2u);
    }
    for (std::size_t n = 0; n < full.size(); ++n) {
        SCOPED_TRACE(n);
        const bytes prefix(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
        string_column_piece piece;
        input_span s = span_of(prefix);
        EXPECT_EQ(read_string_column_piece(s, piece), eof);
    }
}

TEST(StringColumnPiece, HugeClaimedCountDoesNotReserveForIt)
{
    // A value count of 2^62 with two bytes of input: the reader runs out of
    // input (code 2) instead of reserving room for the claim.
    const bytes in{0x00, 0x00, 0x00, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x40, 0x80, 0x80};
    string_column_piece piece;
    input_span s = span_of(in);
    EXPECT_EQ(read_string_column_piece(s, piece), eof);
    EXPECT_EQ(piece.values.size(), 2u);
    EXPECT_LT(piece.values.capacity(), 1024u);

    const bytes list{0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                     0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00};
    string_column_piece other;
    input_span t = span_of(list);
    EXPECT_EQ(read_string_column_piece(t, other), eof);
    EXPECT_LT(other.values.capacity(), 1024u);
}

struct pair16 {
    std::uint64_t a;
    std::uint64_t b;
};

TEST(FixedArrays, EightAndSixteenByteElements)
{
    bytes two{0x02};
    for (int i = 0; i < 16; ++i) two.push_back(static_cast<std::uint8_t>(i + 1));
    {
        input_span s = span_of(two);
        std::vector<std::uint64_t> out;
        ASSERT_FALSE(read_array8(s, out));
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[0], 0x0807060504030201u);
        EXPECT_TRUE(s.empty());
    }
    {
        input_span s = span_of(two);
        std::vector<double> out;
        ASSERT_FALSE(read_array8_column(s, out));
        EXPECT_EQ(out.size(), 2u);
    }
    {
        bytes one{0x01};
        one.insert(one.end(), two.begin() + 1, two.end());
        input_span s = span_of(one);
        std::vector<pair16> out;
        ASSERT_FALSE(read_array16_column(s, out));
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].a, 0x0807060504030201u);
        EXPECT_EQ(out[0].b, 0x100F0E0D0C0B0A09u);
        input_span t = span_of(one);
        std::vector<pair16> bulk;
        ASSERT_FALSE(read_array16_bulk(t, bulk));
        EXPECT_EQ(bulk.size(), 1u);
    }
    {
        const bytes zero{0x00, 0x55};
        input_span s = span_of(zero);
        std::vector<std::uint64_t> out{9, 9};
        ASSERT_FALSE(read_array8(s, out));
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(s.size, 1u);
    }
}

TEST(FixedArrays, ShortOrOverflowingCountsAreRefused)
{
    bytes three{0x03};
    for (int i = 0; i < 16; ++i) three.push_back(0);
    input_span s = span_of(three);
    std::vector<std::uint64_t> out{7};
    EXPECT_EQ(read_array8(s, out), eof);
    EXPECT_EQ(out, std::vector<std::uint64_t>{7});
    EXPECT_EQ(s.size, 16u); // only the count was consumed

    // 2^60 elements of 16 bytes: the product is beyond 2^64.
    const bytes huge{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x10, 0, 0};
    input_span h = span_of(huge);
    std::vector<pair16> big;
    EXPECT_EQ(read_array16_column(h, big), eof);
    EXPECT_TRUE(big.empty());

    const bytes truncated_count{0x80};
    input_span t = span_of(truncated_count);
    EXPECT_EQ(read_array8(t, out), eof);
}

} // namespace test_reply_readers
} // namespace zdr::serialization
