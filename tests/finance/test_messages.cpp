/*
 * Checks how exchange text becomes numbers, times, record types and table names. Number parsing
 * gets the closest look: fixed tables cover accepted, saturating and refused texts, and a seeded
 * random run compares results bit for bit with strtod. The JSON member reader is then checked to
 * give NaN for whatever it cannot read as a numeric string. The remaining tests pin the fallback
 * values for unreadable times and unknown record types, and the spelling of product keys. Each
 * test stands alone and shares no state.
 */
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "zdr/finance/crypto/coinbase/messages.hpp"
#include "zdr/finance/crypto/coinbase/names.hpp"

namespace zdr::finance::coinbase {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

TEST(NumberFromText, AcceptedTexts)
{
    struct row {
        const char* text;
        double value;
    };
    // Reading stops at the first character that cannot continue the number: "0x10" gives 0 and
    // "0.5.5" gives 0.5. Exponents too large for an integer type still resolve, to infinity or,
    // with a zero mantissa, to 0.
    const row rows[] = {
        {"0.00001234", 1.234e-05},
        {"1e400", inf},
        {"-1e400", -inf},
        {"1e99999999999999999999", inf},
        {"0e99999999999999999999", 0.0},
        {"12.5x", 12.5},
        {"0", 0.0},
        {"413.65", 413.65},
        {"0.1", 0.1},
        {"1E+2", 100.0},
        {"25e-1", 2.5},
        {"0.5.5", 0.5},
        {"0x10", 0.0},
        {"123456789012345678901234567890", 0x1.8ee90ff6c373ep+96},
        {"2.2250738585072011e-308", 2.225073858507201e-308},
        {"4.9406564584124654e-324", 4.9406564584124654e-324},
        {"9007199254740993", 9007199254740992.0}, // tie: rounds to even
        {"1.7976931348623157e308", 1.7976931348623157e308},
    };
    // The comparison is exact, so a result one unit off in the last place fails.
    for (const auto& r : rows) EXPECT_EQ(number_from_text(r.text), r.value) << r.text;
}

// -0.0 == 0.0 holds, so the sign of a zero shows only through signbit.
TEST(NumberFromText, SignedZerosAndUnderflow)
{
    const double minus_zero = number_from_text("-0");
    EXPECT_EQ(minus_zero, 0.0);
    EXPECT_TRUE(std::signbit(minus_zero));
    const double tiny = number_from_text("1e-400");
    EXPECT_EQ(tiny, 0.0);
    EXPECT_FALSE(std::signbit(tiny));
    const double minus_tiny = number_from_text("-1e-400");
    EXPECT_EQ(minus_tiny, 0.0);
    EXPECT_TRUE(std::signbit(minus_tiny));
}

TEST(NumberFromText, RefusedTextsGiveNaN)
{
    // A point or an exponent mark must be followed by a digit, so "1." is refused as a whole,
    // although junk after a complete number is ignored.
    for (const char* text : {"007", "01", "-01", "+1", " 1", "inf", "nan", "NaN", "Infinity", "1.", "1.e5", ".5", "-",
                             "", "1e", "1e+", "-.5", "x1"})
        EXPECT_TRUE(std::isnan(number_from_text(text))) << '"' << text << '"';
}

// Random decimal texts against the C library's correctly rounded strtod.
TEST(NumberFromText, MatchesStrtodOnRandomDecimals)
{
    std::mt19937_64 rng(2024);
    std::uniform_int_distribution<int> digit(0, 9), ndigits(1, 25), exp(-340, 320), coin(0, 3);
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        if (coin(rng) == 0) text += '-';
        // The first digit is 1 to 9 (a drawn 9 gives 9 % 9 = 0, hence '1'). A leading zero would
        // make number_from_text return NaN where strtod reads a value.
        text += static_cast<char>('1' + digit(rng) % 9);
        for (int k = ndigits(rng); k > 0; --k) text += static_cast<char>('0' + digit(rng));
        if (coin(rng) != 0) {
            text += '.';
            for (int k = ndigits(rng); k > 0; --k) text += static_cast<char>('0' + digit(rng));
        }
        // With up to 26 digits before the point, these exponents reach past both ends of the
        // double range, so overflow, subnormals and underflow all turn up.
        if (coin(rng) != 0) text += "e" + std::to_string(exp(rng));
        const double want = std::strtod(text.c_str(), nullptr);
        const double got = number_from_text(text);
        ASSERT_EQ(got, want) << text;
        ASSERT_EQ(std::signbit(got), std::signbit(want)) << text;
    }
}

TEST(ParseDouble, MembersOfObjects)
{
    const auto v = boost::json::parse(R"({"price":"413.65","size":null,"n":1.5,"s":"x"})");
    EXPECT_EQ(parse_double(v, "price"), 413.65);
    EXPECT_TRUE(std::isnan(parse_double(v, "size")));    // null
    EXPECT_TRUE(std::isnan(parse_double(v, "missing"))); // absent
    EXPECT_TRUE(std::isnan(parse_double(v, "n")));       // a number, not a string
    EXPECT_TRUE(std::isnan(parse_double(v, "s")));       // not a number
    EXPECT_TRUE(std::isnan(parse_double(boost::json::parse("[1]"), "price")));
    EXPECT_TRUE(std::isnan(parse_double(boost::json::value(nullptr), "price")));
}

TEST(ParseTime, ExchangeTimes)
{
    const zdr::timespec t = parse_time("2016-03-12T05:08:36.803603Z");
    EXPECT_EQ(t.tv_sec, 1457759316);
    // Six fractional digits are microseconds: 803603 * 1000 = 803603000 ns.
    EXPECT_EQ(t.tv_nsec, 803603000);
    // Failure yields the epoch itself, so a caller cannot tell the two apart.
    EXPECT_EQ(parse_time("not a time"), (zdr::timespec{0, 0}));
    EXPECT_EQ(parse_time(""), (zdr::timespec{0, 0}));
}

TEST(OrderRecordType, ExactTypeTexts)
{
    struct row {
        const char* text;
        int code;
    };
    // Matching is exact: a capital letter or a trailing space already gives -1.
    const row rows[] = {{"received", 0}, {"open", 1}, {"done", 2},   {"match", 3},  {"change", 4},
                        {"activate", 5}, {"stop", 6}, {"limit", 7},  {"market", 8}, {"Open", -1},
                        {"open ", -1},   {"", -1},    {"ticker", -1}};
    for (const auto& r : rows) EXPECT_EQ(static_cast<int>(order_record_type_of(r.text)), r.code) << r.text;
}

TEST(ProductNames, KeysAndTableNames)
{
    EXPECT_EQ(normalize_product("BTC-USD"), "btc_usd");
    EXPECT_EQ(product_key("Eth-Btc-X"), "eth_btc_x");
    EXPECT_EQ(normalize_product(""), "");
    // Only the product part is rewritten, to lower case with dashes as underscores; the table part
    // is appended as given.
    EXPECT_EQ(make_table_name("BTC-USD", "orders_buy"), "coinbase/btc_usd/orders_buy");
    EXPECT_EQ(make_table_name("ltc-eur", "ticker"), "coinbase/ltc_eur/ticker");
}

} // namespace
} // namespace zdr::finance::coinbase
