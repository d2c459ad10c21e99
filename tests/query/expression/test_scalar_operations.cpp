/*
 * Checks two groups of scalar operations on single values: the ordering of doubles, where a NaN
 * stands for null, and the joining of integers and strings into text. The ordering cases go
 * through one table that gives the expected result of both comparisons for each pair. The joining
 * cases are written out singly and include the ends of the int64 range and strings with bytes that
 * are not text.
 */
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "zdr/query/expression/scalar_operations.hpp"

namespace test_scalar_operations {

namespace {

using zdr::query::scalar::concat_values;
using zdr::query::scalar::double_less;
using zdr::query::scalar::double_less_equal;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

struct ordering_case {
    double left;
    double right;
    bool less;
    bool less_equal;
};

TEST(ScalarOperations, DoubleOrderingIgnoresNullsAndUsesNoTolerance)
{
    // Each pair of unequal numbers tests that no tolerance is applied, and each row with a NaN
    // expects false twice, so less_equal cannot be computed as the negation of a swapped less.
    const ordering_case cases[] = {
        {1.0, 2.0, true, true},
        {2.0, 2.0, false, true},
        {2.0, 1.0, false, false},
        {-0.0, 0.0, false, true},
        {0.0, -0.0, false, true},
        // Equal under the tolerant equality of doubles, yet ordered here.
        {1.0, 1.0000000000000002, true, true},
        {-inf, inf, true, true},
        {inf, inf, false, true},
        {nan, 1.0, false, false},
        {1.0, nan, false, false},
        {nan, nan, false, false},
        {nan, inf, false, false},
        {-inf, nan, false, false},
    };
    for (const ordering_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.left << " vs " << c.right);
        EXPECT_EQ(double_less{}(c.left, c.right), c.less);
        EXPECT_EQ(double_less_equal{}(c.left, c.right), c.less_equal);
    }
}

TEST(ScalarOperations, ConcatenationWritesNumbersInPlainDecimal)
{
    constexpr std::int64_t smallest = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
    const concat_values concat;

    EXPECT_EQ(concat(std::int64_t{12}, std::int64_t{34}), "1234");
    EXPECT_EQ(concat(std::int64_t{-5}, std::int64_t{0}), "-50");
    EXPECT_EQ(concat(std::int64_t{7}, std::string("abc")), "7abc");
    EXPECT_EQ(concat(std::string("abc"), std::int64_t{-7}), "abc-7");
    EXPECT_EQ(concat(std::string(), std::int64_t{0}), "0");
    EXPECT_EQ(concat(std::int64_t{0}, std::string()), "0");
    // The int64 null is an ordinary number here: no null test of its own,
    // and its magnitude does not fit an int64.
    EXPECT_EQ(concat(smallest, std::int64_t{1}), "-92233720368547758081");
    EXPECT_EQ(concat(largest, smallest), "9223372036854775807-9223372036854775808");
    // The string's bytes are copied unchanged, zero bytes and all.
    const std::string bytes("a\0\xff", 3);
    // The literal is split because a hex escape takes all hex digits that follow it: "\xff1" would
    // be one escape. The explicit length 4 keeps the zero byte from ending the string.
    EXPECT_EQ(concat(bytes, std::int64_t{1}), std::string("a\0\xff"
                                                          "1",
                                                          4));
    EXPECT_EQ(concat(std::int64_t{-1}, bytes), std::string("-1a\0\xff", 5));
}

} // namespace

} // namespace test_scalar_operations
