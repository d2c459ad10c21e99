// The plain decimals of imported double cells: the texts read without the
// general parser and their doubles (the nearest, ties to even), the texts
// left to it. Expected doubles of the table are Python's float() of the
// text, as hexadecimal literals; the sweep compares with the standard
// library's from_chars, bit for bit.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "zdr/files/import_numbers.hpp"

namespace test_import_numbers {
namespace {

using zdr::files::read_plain_decimal;

std::uint64_t bits_of(double v)
{
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

TEST(PlainDecimals, NearestDoubleTiesToEven)
{
    const struct {
        const char* text;
        double expected;
    } cases[] = {
        {"9007199254740993", 0x1.0000000000000p+53}, // 2^53 + 1: the tie goes to the even 2^53
        {"9007199254740995", 0x1.0000000000002p+53},
        {"9007199254740993.0", 0x1.0000000000000p+53},
        {"18014398509481990", 0x1.0000000000002p+54},
        {"113.38766440125326", 0x1.c58cf7e594d32p+6},
        {"4.999999999999999", 0x1.3ffffffffffffp+2},
        {"0.1", 0x1.999999999999ap-4},
        {"0.3", 0x1.3333333333333p-2},
        {"-123.456", -0x1.edd2f1a9fbe77p+6},
        {"9999999999999999999", 0x1.158e460913d00p+63},
        {"1.7976931348623157", 0x1.cc359e067a348p+0},
        {"0.000000000000000001", 0x1.2725dd1d243acp-60},
        {"-100.00000000000001", -0x1.9000000000001p+6},
        {"2.2250738585072014", 0x1.1ccf385ebc8a0p+1},
        {"123456789.12345678", 0x1.d6f34547e6b74p+26},
        {"0.5", 0x1.0000000000000p-1},
        {"3", 0x1.8000000000000p+1},
        {"0", 0.0},
        {"-0", -0.0},
        {"-0.000", -0.0},
    };
    for (const auto& c : cases) {
        double v = 7;
        ASSERT_TRUE(read_plain_decimal(c.text, v)) << c.text;
        EXPECT_EQ(bits_of(v), bits_of(c.expected)) << c.text << " read as " << fmt::format("{}", v);
    }
}

TEST(PlainDecimals, OtherTextsAreLeftToTheGeneralParser)
{
    for (const char* text : {"",
                             "-",
                             ".",
                             "1e5",
                             "1E5",
                             "+1",
                             ".5",
                             "5.",
                             "-.5",
                             "inf",
                             "-inf",
                             "nan",
                             "1.5x",
                             "1,5",
                             " 1",
                             "1 ",
                             "1..5",
                             "--1",
                             "0x10",
                             "12345678901234567890",
                             "1234567890.1234567890",
                             "0.0000000000000000001",
                             "18446744073709551616"}) {
        double v = 7;
        EXPECT_FALSE(read_plain_decimal(text, v)) << text;
        EXPECT_EQ(v, 7) << text;
    }
}

// Shortest texts of random doubles of every magnitude, in the fixed form
// (as the file writers give them), and random digit strings with the point
// anywhere: every one read gives from_chars' double.
TEST(PlainDecimals, SameDoubleAsTheStandardParser)
{
    std::mt19937_64 random{20261228};
    std::uint64_t read = 0;
    const auto check = [&](const std::string& text) {
        double ours = 0;
        if (!read_plain_decimal(text, ours)) return;
        ++read;
        double theirs = 0;
        const auto r = std::from_chars(text.data(), text.data() + text.size(), theirs);
        ASSERT_TRUE(r.ec == std::errc{} && r.ptr == text.data() + text.size()) << text;
        ASSERT_EQ(bits_of(ours), bits_of(theirs)) << text;
    };
    char buffer[400];
    for (int i = 0; i < 300000; ++i) {
        const double v = std::ldexp(static_cast<double>(random() >> 11) / 9007199254740992.0,
                                    static_cast<int>(random() % 130) - 64) *
                         ((random() & 1) != 0 ? -1 : 1);
        auto e = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed);
        check(std::string(buffer, e.ptr));
        e = std::to_chars(buffer, buffer + sizeof buffer, v);
        check(std::string(buffer, e.ptr));
        const std::size_t digits = 1 + random() % 19;
        const std::size_t point = random() % (digits + 1);
        std::string text = (random() & 1) != 0 ? "-" : "";
        for (std::size_t k = 0; k < digits; ++k) {
            if (k == point && k > 0) text += '.';
            text += static_cast<char>('0' + random() % 10);
        }
        check(text);
        // Integers of 54 significant bits, the last one set, shifted below
        // 2^63: each lies exactly between two doubles.
        const std::uint64_t odd = ((std::uint64_t{1} << 52) | (random() & ((std::uint64_t{1} << 52) - 1))) * 2 + 1;
        const std::uint64_t tie = odd << (random() % 9);
        check(std::to_string(tie));
        check(std::to_string(tie).substr(0, 17) + ".00");
    }
    EXPECT_GT(read, 1000000u);
}

} // namespace
} // namespace test_import_numbers
