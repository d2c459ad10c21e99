// Keys, hashes, digest sizes and the double to 128-bit conversions.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "zdr/aggregation/state/aggregation_values.hpp"

namespace test_aggregation_values {

namespace {

using namespace zdr::aggregation;

// The cast keeps the value modulo 2^64, so low and high split a 128-bit number into halves the
// tests can compare as plain 64-bit integers.
std::uint64_t low(uint128 v) { return static_cast<std::uint64_t>(v); }
std::uint64_t high(uint128 v) { return static_cast<std::uint64_t>(v >> 64); }

TEST(AggregationKeys, ByteRangesAndRecords)
{
    const std::uint8_t a[] = {1, 2, 3};
    const std::uint8_t b[] = {1, 2, 3};
    // An empty range may be written in several ways: {nullptr, a} is expected to equal {nullptr,
    // nullptr} although its end is not null, and so is {a, a}, whose ends meet.
    EXPECT_TRUE(byte_ranges_equal({nullptr, nullptr}, {nullptr, a}));
    EXPECT_TRUE(byte_ranges_equal({nullptr, nullptr}, {a, a}));
    EXPECT_TRUE(byte_ranges_equal({a, a + 3}, {b, b + 3}));
    EXPECT_FALSE(byte_ranges_equal({a, a + 3}, {b, b + 2}));

    struct record {
        std::uint32_t size;
        std::uint8_t body[4];
    };
    // The size counts its own four bytes, so 8 means a body of four. r3 differs from r1 in the
    // last body byte, r4 in the size alone.
    const record r1{8, {1, 2, 3, 4}}, r2{8, {1, 2, 3, 4}}, r3{8, {1, 2, 3, 5}}, r4{6, {1, 2, 3, 4}};
    EXPECT_TRUE(size_prefixed_equal(&r1, &r2));
    EXPECT_FALSE(size_prefixed_equal(&r1, &r3));
    EXPECT_FALSE(size_prefixed_equal(&r1, &r4));
    EXPECT_TRUE(size_prefixed_equal(nullptr, nullptr));
}

TEST(AggregationKeys, TwoWordHash)
{
    EXPECT_EQ(fnv1a_word(0), 0xa8c7f832281a39c5ull);
    // Fixed results pin the hash exactly, so a change to its constants or mixing steps fails here.
    // The next check needs the order of the two words to matter.
    EXPECT_EQ(hash_two_words(0, 0), 0xac3ffafb7efc8aeaull);
    EXPECT_NE(hash_two_words(1, 2), hash_two_words(2, 1));
    EXPECT_TRUE(is_null_timestamp(zdr::null_timespec));
    // The smallest seconds value alone does not make a timestamp null; the nanoseconds count too.
    EXPECT_FALSE(is_null_timestamp({std::numeric_limits<std::int64_t>::min(), 0}));
}

TEST(DigestStates, SizesFollowTheRange)
{
    digest_state<double> d;
    EXPECT_EQ(d.range_size, 1);
    EXPECT_EQ(d.tree_size, 1u);
    EXPECT_TRUE(d.cells.empty());
    // Steps of 0.01 from 0 to 1 give 100 intervals and so 101 slots; the tree size is the next
    // power of two, 128.
    d.set_range(0.0, 1.0);
    EXPECT_EQ(d.range_size, 101);
    EXPECT_EQ(d.tree_size, 128u);

    digest_state<std::int64_t> i;
    EXPECT_EQ(i.range_size, 1);
    i.set_range(-5, 5);
    EXPECT_EQ(i.range_size, 11);
    EXPECT_EQ(i.tree_size, 16u);
    EXPECT_EQ(i.offset, -5);

    const int128 big = (int128{1} << 64) + 1;
    EXPECT_EQ(digest_tree_size(big), uint128{1} << 65);

    // A double range of more steps than 128 bits hold (its width no finite
    // double, or beyond 2^127 steps of 0.01) saturates instead of
    // overflowing; the tree of the largest size still has a size.
    const int128 largest = static_cast<int128>(~uint128{0} >> 1);
    // The width from -most to most overflows a double to infinity, which must be caught before it
    // is turned into an integer.
    const double most = std::numeric_limits<double>::max();
    EXPECT_EQ(digest_range_size(-most, most), largest);
    EXPECT_EQ(digest_range_size(-1e300, 1e300), largest);
    EXPECT_EQ(digest_range_size(0.0, 0x1p127 * 0.01), largest);
    // 2^127 is one more than the largest int128, which is why tree sizes are unsigned.
    EXPECT_EQ(digest_tree_size(largest), uint128{1} << 127);
    // Just inside: 2^120 steps and one.
    EXPECT_EQ(digest_range_size(0.0, 0x1p120 * 0.01), (int128{1} << 120) + 1);
}

TEST(DigestStates, MoveLeavesAnEmptyUsableSource)
{
    digest_state<std::int64_t> a;
    a.set_range(3, 10);
    a.cells[5] = 2;
    a.counter = 4;
    digest_state<std::int64_t> b{std::move(a)};
    EXPECT_EQ(b.cells.size(), 1u);
    EXPECT_EQ(b.offset, 3);
    EXPECT_EQ(b.range_size, 8);
    EXPECT_EQ(b.counter, 4u);
    EXPECT_TRUE(a.cells.empty());
    // Writing to the moved-from map shows that the source can be filled again, not just destroyed.
    a.cells[1] = 1;
    digest_state<std::int64_t> c;
    c = std::move(b);
    EXPECT_EQ(c.cells.size(), 1u);
    EXPECT_EQ(c.cells.at(5), 2u);
}

TEST(Conversions, DoubleTo128)
{
    EXPECT_EQ(double_to_int128(-0.5), 0);
    EXPECT_EQ(double_to_int128(0.5), 0);
    EXPECT_EQ(double_to_int128(-1.9), -1);
    const uint128 p64 = double_to_uint128(18446744073709551616.0);
    EXPECT_EQ(high(p64), 1u);
    EXPECT_EQ(low(p64), 0u);
    // Doubles are 4096 apart just above 2^64, so this is the next one up and must convert without
    // loss.
    const uint128 p64b = double_to_uint128(18446744073709551616.0 + 4096.0);
    EXPECT_EQ(high(p64b), 1u);
    EXPECT_EQ(low(p64b), 4096u);
    // In two's complement -2^64 has a low half of zeros and a high half of ones.
    const int128 m64 = double_to_int128(-18446744073709551616.0);
    EXPECT_EQ(low(static_cast<uint128>(m64)), 0u);
    EXPECT_EQ(high(static_cast<uint128>(m64)), ~0ull);
    EXPECT_EQ(low(double_to_uint128(9223372036854775808.0)), 1ull << 63);
    // Outside the defined range: no undefined behaviour, a fixed answer.
    EXPECT_EQ(double_to_int128(std::nan("")), 0);
}

TEST(Conversions, BlobValues)
{
    auto make = [](std::initializer_list<std::uint8_t> b) {
        auto p = std::make_shared<zdr::buffer>();
        for (auto v : b) p->append(&v, 1);
        return p;
    };
    EXPECT_TRUE(blob_values_equal(make({1, 2}), make({1, 2})));
    EXPECT_FALSE(blob_values_equal(make({1, 2}), make({1, 2, 3})));
    // An empty blob is a value and a null pointer is the lack of one, so the two differ.
    EXPECT_FALSE(blob_values_equal(make({}), nullptr));
    EXPECT_TRUE(blob_values_equal(nullptr, nullptr));
    EXPECT_TRUE(blob_values_equal(make({}), make({})));
}

} // namespace

} // namespace test_aggregation_values
