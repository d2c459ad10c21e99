/*
 * Checks 64-bit and 32-bit integer helpers that wrap around at the ends of the range, where plain
 * signed arithmetic would be undefined. The extremes are tested together with ordinary values, to
 * show that those are unaffected.
 */
#include "zdr/time/wrapping.hpp"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace {

using zdr::time::abs_wrapping;
using zdr::time::magnitude;
using zdr::time::wrapping_add;
using zdr::time::wrapping_mul;
using zdr::time::wrapping_negate;
using zdr::time::wrapping_sub;

constexpr std::int64_t min64 = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t max64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int32_t min32 = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t max32 = std::numeric_limits<std::int32_t>::max();

// Expected values: two's complement modulo 2^64 (2^32), worked out by hand.
TEST(Wrapping, WrapsAtTheExtremes)
{
    EXPECT_EQ(wrapping_add(max64, 1), min64);
    EXPECT_EQ(wrapping_add(min64, -1), max64);
    EXPECT_EQ(wrapping_add(-7, 3), -4);
    EXPECT_EQ(wrapping_sub(min64, 1), max64);
    // 0 - min64 is 2^63, one more than max64, so it wraps back to min64.
    EXPECT_EQ(wrapping_sub(0, min64), min64);
    EXPECT_EQ(wrapping_sub(5, 9), -4);
    // 2 * (2^63 - 1) = 2^64 - 2, which is -2 modulo 2^64.
    EXPECT_EQ(wrapping_mul(max64, 2), -2);
    EXPECT_EQ(wrapping_mul(min64, -1), min64);
    EXPECT_EQ(wrapping_mul(std::int64_t{1} << 32, std::int64_t{1} << 32), 0);
    EXPECT_EQ(wrapping_mul(-3, 4), -12);
}

TEST(Wrapping, NegateAbsAndMagnitude)
{
    EXPECT_EQ(wrapping_negate(min64), min64);
    EXPECT_EQ(wrapping_negate(max64), min64 + 1);
    EXPECT_EQ(wrapping_negate(std::int64_t{-5}), 5);
    EXPECT_EQ(wrapping_negate(std::int64_t{0}), 0);
    // The 32-bit form wraps at its own width; a result widened to 64 bits would be +2^31 and fail
    // here.
    EXPECT_EQ(wrapping_negate(min32), min32);
    EXPECT_EQ(wrapping_negate(max32), min32 + 1);
    EXPECT_EQ(wrapping_negate(std::int32_t{12}), -12);

    EXPECT_EQ(abs_wrapping(min64), min64);
    EXPECT_EQ(abs_wrapping(-max64), max64);
    EXPECT_EQ(abs_wrapping(42), 42);
    EXPECT_EQ(abs_wrapping(-42), 42);

    // The result is unsigned, so it can hold 2^63, where abs_wrapping has to return min64
    // unchanged.
    EXPECT_EQ(magnitude(min64), std::uint64_t{1} << 63);
    EXPECT_EQ(magnitude(max64), (std::uint64_t{1} << 63) - 1);
    EXPECT_EQ(magnitude(-1), 1u);
    EXPECT_EQ(magnitude(0), 0u);
    // Fails at compile time if either function stops being usable in constant expressions.
    static_assert(wrapping_negate(std::int64_t{3}) == -3 && magnitude(-3) == 3u);
}

} // namespace
