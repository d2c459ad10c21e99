// Tolerant double comparison, buffer order, operand-type rules and
// concatenation of the column operators.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zdr/query_results/kernels/executor/result_rules.hpp"
#include "zdr/query_results/kernels/value_rules.hpp"
#include "zdr/serialization/buffer_copy.hpp"
#include "zdr/sys/result_code.hpp"

namespace {

using namespace zdr::query;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// The length comes from the view, not from a terminator: a plain literal ends at its first zero
// byte, while a string made with the s suffix carries its embedded zeros into the buffer.
buffer_handle bytes(std::string_view s) { return zdr::make_shared_buffer_copy(s.data(), s.size()); }

// Copies size() bytes, zeros included, so a zero byte left at the end of a result makes the
// comparison with a plain literal fail. The handle is dereferenced and must not be null.
std::string text(const buffer_handle& b) { return {reinterpret_cast<const char*>(b->data()), b->size()}; }

TEST(ValueRules, DoubleAlmostEqual)
{
    const struct {
        double a, b;
        // NaN matches NaN, and an infinity matches itself but not the largest finite double. Above
        // 1.0 the limit lies between one and two steps: 1 + 2^-52 is equal, 1 + 2^-51 is not.
        bool equal;
    } cases[] = {
        {nan, nan, true},
        {nan, 0.0, false},
        {inf, inf, true},
        {inf, -inf, false},
        {inf, 1.7976931348623157e308, false},
        {1.7976931348623157e308, inf, false},
        {0.0, -0.0, true},
        {0.0, 4.9e-324, true},
        {0.0, -4.9e-324, true},
        {-1.0, 1.0, false},
        {1.0, 1.0 + std::ldexp(1.0, -52), true},
        {1.0, 1.0 + std::ldexp(1.0, -51), false},
        {1e-300, 1.0000000000000002e-300, true},
    };
    for (const auto& c : cases) EXPECT_EQ(double_almost_equal(c.a, c.b), c.equal) << c.a << " " << c.b;

    // The strict order shares the tolerance of equality, so one step above 1.0 is not yet greater.
    // NaN is neither less nor greater than a number, but <= and >= hold for two NaNs because those
    // count as equal.
    EXPECT_FALSE(double_less(1.0, 1.0 + std::ldexp(1.0, -52)));
    EXPECT_TRUE(double_less(1.0, 2.0));
    EXPECT_TRUE(double_less_equal(nan, nan));
    EXPECT_TRUE(double_greater_equal(nan, nan));
    EXPECT_FALSE(double_less(nan, 1.0));
    EXPECT_FALSE(double_greater(nan, 1.0));
}

TEST(ValueRules, BufferOrder)
{
    EXPECT_TRUE(buffer_equal(bytes(""), bytes("")));
    EXPECT_TRUE(buffer_less(bytes("ab"), bytes("abc")));
    EXPECT_FALSE(buffer_less(bytes("abc"), bytes("ab")));
    // The first differing byte decides before the length does.
    EXPECT_TRUE(buffer_greater(bytes("b"), bytes("abc")));
    EXPECT_TRUE(buffer_greater(bytes("\xff"), bytes("a"))); // unsigned bytes
    EXPECT_TRUE(buffer_greater_equal(bytes("ab"), bytes("ab")));
    EXPECT_TRUE(buffer_less_equal(bytes("ab"), bytes("ab")));
    EXPECT_FALSE(buffer_equal(bytes("ab"), bytes("ac")));
}

TEST(ValueRules, OperandTypes)
{
    using rule = std::int32_t (*)(std::int32_t, std::int32_t);
    // An operand type of -1 passes through arithmetic and concatenation as -1 (-1 with 7, -1 with
    // 2), whereas comparing -1 with -1 gives 2, as the other accepted comparisons do.
    const struct {
        rule f;
        std::int32_t left, right, result; // result -2: refused
    } cases[] = {
        {arithmetic_result_type, 2, 4, 2},   {arithmetic_result_type, 4, 2, 2},  {arithmetic_result_type, 0, 4, 0},
        {arithmetic_result_type, 2, 0, 0},   {arithmetic_result_type, 3, 3, 3},  {arithmetic_result_type, 3, 2, -2},
        {arithmetic_result_type, -1, 7, -1}, {arithmetic_result_type, 5, 2, -2}, {comparison_result_type, 4, 2, 2},
        {comparison_result_type, 2, 4, 2},   {comparison_result_type, 1, 5, 2},  {comparison_result_type, 3, 2, -2},
        {comparison_result_type, -1, -1, 2}, {comparison_result_type, 6, 7, -2}, {concat_result_type, 1, 1, 1},
        {concat_result_type, 1, 5, 5},       {concat_result_type, 2, 5, 5},      {concat_result_type, 2, 2, -2},
        {concat_result_type, -1, 2, -1},
    };
    for (const auto& c : cases) {
        if (c.result == -2) {
            // Caught by hand instead of with EXPECT_THROW because the error code is checked too;
            // the failure after the call is reached if nothing is thrown.
            try {
                (void)c.f(c.left, c.right);
                ADD_FAILURE() << c.left << " " << c.right << " accepted";
            } catch (const zdr::api_exception& e) {
                EXPECT_EQ(e.code(), zdr_e_incompatible_type);
            }
        } else {
            EXPECT_EQ(c.f(c.left, c.right), c.result) << c.left << " " << c.right;
        }
    }
    EXPECT_EQ(unary_math_result_type(4), 0);
    EXPECT_EQ(unary_math_result_type(-1), -1);
    EXPECT_THROW((void)unary_math_result_type(3), zdr::api_exception);
}

TEST(ValueRules, ConcatenationDropsOneTrailingZero)
{
    using namespace std::string_literals;
    EXPECT_EQ(text(concat_buffers(bytes("ab\0"s), bytes("c"))), "abc");
    // Of two trailing zeros one is dropped and the other stays as data, so the result has four
    // bytes and the expected text needs the s suffix.
    EXPECT_EQ(text(concat_buffers(bytes("ab\0\0"s), bytes("c"))), "ab\0c"s);
    EXPECT_EQ(text(concat_buffer_int64(bytes("x"), -12)), "x-12");
    EXPECT_EQ(text(concat_int64_buffer(0, bytes("y\0"s))), "0y");
    // A null operand gives an empty buffer, not a null handle.
    EXPECT_TRUE(concat_buffers(nullptr, bytes("c"))->empty());
}

// The rows of one call share their buffer objects' blocks: each row stays
// readable for as long as its own handle lives, after the call's other rows
// and the joiner are gone. 100 rows cross the first block sizes (16, 32).
TEST(ValueRules, ConcatenatedRowsOutliveTheirCall)
{
    using namespace std::string_literals;
    // Declared outside the block so that these handles outlive both the joiner and the vector of
    // all rows.
    std::vector<buffer_handle> kept;
    {
        concat_rows rows;
        std::vector<buffer_handle> all;
        for (int i = 0; i < 100; ++i) all.push_back(rows.join(bytes("r"), i));
        EXPECT_EQ(text(rows.join(bytes("ab\0"s), bytes("c\0"s))), "abc");
        EXPECT_EQ(text(rows.join(-5, bytes("x"))), "-5x");
        EXPECT_TRUE(rows.join(nullptr, bytes("c"))->empty());
        // With first blocks of 16 and 32 rows, row 15 ends the first block, 16 and 47 begin and
        // end the second, and 99 lies beyond both.
        kept = {all[0], all[15], all[16], all[47], all[99]};
    }
    std::vector<std::string> texts;
    for (const auto& b : kept) texts.push_back(text(b));
    EXPECT_EQ(texts, (std::vector<std::string>{"r0", "r15", "r16", "r47", "r99"}));
}

} // namespace
