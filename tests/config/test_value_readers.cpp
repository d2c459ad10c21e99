/*
 * Tests the functions that turn one JSON value into one typed configuration value. Each reader
 * takes the value and an output reference and returns an error code that is false on success. The
 * tables pair JSON text with the expected result, and their outputs start from a recognisable
 * value so that an unwanted write can show. Narrow integer readers share the acceptance rule of
 * the 64-bit one and then keep only the low bits.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include <boost/json/parse.hpp>

#include "zdr/config/value_readers.hpp"
#include "zdr/json/error.hpp"

namespace {

using zdr::json::error;
namespace cfg = zdr::config;

// Parses one short literal; Boost.JSON throws on bad text, which fails the test.
boost::json::value js(const char* text) { return boost::json::parse(text); }

// Unsigned readers: the value, or the expected failure.
struct unsigned_case {
    const char* json;
    // Empty means that all three readers refuse. When it is set, the narrower two must be set as
    // well, because the loop dereferences them on its strength.
    std::optional<std::uint64_t> as64;
    std::optional<std::uint32_t> as32;
    std::optional<std::uint16_t> as16;
};

TEST(ConfigValueReaders, UnsignedNumbers)
{
    // Wrapping happens only to values that fit in 64 bits: 65537 is 2^16 + 1 and becomes 1 in 16
    // bits, 4294967297 is 2^32 + 1 and becomes 1 in 32. Negative numbers, fractions and doubles of
    // 2^64 or more fail for every width.
    const unsigned_case cases[] = {
        {"3", 3, 3, 3},
        {"3.0", 3, 3, 3},
        {"0", 0, 0, 0},
        {"65537", 65537, 65537, 1},
        {"4294967297", 4294967297ull, 1, 1},
        {"18446744073709551615", 18446744073709551615ull, 0xffffffffu, 0xffff},
        {"1e3", 1000, 1000, 1000},
        {"3.5", {}, {}, {}},
        {"-1", {}, {}, {}},
        {"-1.0", {}, {}, {}},
        {"1e300", {}, {}, {}},
        {"18446744073709551616.0", {}, {}, {}},
        {"\"3\"", {}, {}, {}},
        {"true", {}, {}, {}},
        {"null", {}, {}, {}},
        {"[1]", {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        std::uint64_t u64 = 77;
        std::uint32_t u32 = 77;
        std::uint16_t u16 = 77;
        const auto e64 = cfg::read_uint64(js(c.json), u64);
        const auto e32 = cfg::read_uint32(js(c.json), u32);
        const auto e16 = cfg::read_uint16(js(c.json), u16);
        if (c.as64) {
            ASSERT_FALSE(e64);
            EXPECT_EQ(u64, *c.as64);
            EXPECT_EQ(u32, *c.as32);
            EXPECT_EQ(u16, *c.as16);
        } else {
            EXPECT_EQ(e64, error::expected_number);
            EXPECT_EQ(e32, error::expected_number);
            EXPECT_EQ(e16, error::expected_number);
            EXPECT_EQ(u64, 77u);
        }
    }
}

struct signed_case {
    const char* json;
    std::optional<std::int64_t> as64;
    std::optional<std::int32_t> as32;
};

TEST(ConfigValueReaders, SignedNumbers)
{
    // The narrow result is the low 32 bits read as signed: 2^63 - 1 ends in 32 ones, which is -1,
    // and -2^63 ends in 32 zeros, which is 0. As an integer -2^63 is accepted, but written with a
    // point it becomes a double and falls on the excluded bound.
    const signed_case cases[] = {
        {"-1", -1, -1},
        {"4.0", 4, 4},
        {"1e3", 1000, 1000},
        {"4294967299", 4294967299ll, 3}, // 2^32 + 3: the low 32 bits
        {"9223372036854775807", 9223372036854775807ll, -1},
        {"-9223372036854775808", INT64_MIN, 0},
        {"9223372036854775808", {}, {}}, // 2^63 as an unsigned integer
        {"9223372036854775808.0", {}, {}},
        {"-9223372036854775808.0", {}, {}}, // the bound itself is excluded
        {"2.5", {}, {}},
        {"1.5", {}, {}},
        {"\"2\"", {}, {}},
        {"true", {}, {}},
        {"null", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        std::int64_t i64 = 77;
        std::int32_t i32 = 77;
        const auto e64 = cfg::read_int64(js(c.json), i64);
        const auto e32 = cfg::read_int32(js(c.json), i32);
        if (c.as64) {
            ASSERT_FALSE(e64);
            ASSERT_FALSE(e32);
            EXPECT_EQ(i64, *c.as64);
            EXPECT_EQ(i32, *c.as32);
        } else {
            EXPECT_EQ(e64, error::expected_integer);
            EXPECT_EQ(e32, error::expected_integer);
        }
    }
}

TEST(ConfigValueReaders, DoubleAcceptsEveryNumberKind)
{
    double d = 0;
    ASSERT_FALSE(cfg::read_double(js("1"), d));
    EXPECT_EQ(d, 1.0);
    ASSERT_FALSE(cfg::read_double(js("18446744073709551615"), d));
    // A double cannot hold 2^64 - 1; both the conversion and this literal round to 2^64.
    EXPECT_EQ(d, 18446744073709551615.0);
    ASSERT_FALSE(cfg::read_double(js("-0.25"), d));
    EXPECT_EQ(d, -0.25);
    EXPECT_EQ(cfg::read_double(js("\"1\""), d), error::expected_number);
    EXPECT_EQ(cfg::read_double(js("null"), d), error::expected_number);
}

TEST(ConfigValueReaders, LogLevelTexts)
{
    struct level_case {
        const char* json;
        std::optional<int> level;
        error failure = error::expected_log_level;
    };
    // Texts are names or decimal numbers. A number is read up to the first character that does not
    // belong, so "3x" is 3, and is then cut to a byte: 300 - 256 is 44 and -1 is 255. Names have
    // to match exactly, including case and blanks. A JSON number is refused because the reader
    // wants a string.
    const level_case cases[] = {
        {R"("detailed")", 0},
        {R"("debug")", 1},
        {R"("info")", 2},
        {R"("warning")", 3},
        {R"("error")", 4},
        {R"("panic")", 5},
        {R"("3")", 3},
        {R"("3x")", 3},
        {R"("-1")", 255},
        {R"("300")", 44},
        {R"("+4")", 4},
        {R"("99999999999")", 255}, // clamped to 2^31 - 1, low byte 0xff
        {R"("Warning")", {}},
        {R"(" info")", {}},
        {R"("info ")", {}},
        {R"("info debug")", {}},
        {R"("")", {}},
        {R"("verbose")", {}},
        {R"("-")", {}},
        {"3", {}, error::expected_string},
        {"null", {}, error::expected_string},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto out = zdr::log::level::panic;
        const auto ec = cfg::read_log_level(js(c.json), out);
        if (c.level) {
            ASSERT_FALSE(ec);
            EXPECT_EQ(static_cast<int>(out), *c.level);
        } else {
            EXPECT_EQ(ec, c.failure);
            EXPECT_EQ(out, zdr::log::level::panic); // untouched on failure
        }
    }
}

TEST(ConfigValueReaders, EndpointsAndIds)
{
    boost::asio::ip::tcp::endpoint e;
    ASSERT_FALSE(cfg::read_endpoint(js(R"("10.0.0.7:2836")"), e));
    EXPECT_EQ(e.address().to_string(), "10.0.0.7");
    EXPECT_EQ(e.port(), 2836);
    ASSERT_FALSE(cfg::read_endpoint(js(R"("[::1]:3000")"), e));
    EXPECT_TRUE(e.address().is_v6());
    EXPECT_EQ(cfg::read_endpoint(js(R"("10.0.0.7")"), e), error::expected_endpoint);
    // Unlike in the number readers, a port above 65535 is refused and not wrapped.
    EXPECT_EQ(cfg::read_endpoint(js(R"("10.0.0.7:99999")"), e), error::expected_endpoint);
    EXPECT_EQ(cfg::read_endpoint(js("5"), e), error::expected_string);

    zdr::id id;
    ASSERT_FALSE(cfg::read_node_id(js(R"("53a8e7cbfb16e009-7f2cec35713dbfa9-e11b12b843e2cc29-5715303dcb4d87b6")"), id));
    EXPECT_EQ(zdr::id_to_text(id), "53a8e7cbfb16e009-7f2cec35713dbfa9-e11b12b843e2cc29-5715303dcb4d87b6");
    EXPECT_EQ(cfg::read_node_id(js(R"("not an id")"), id), error::expected_id);
    EXPECT_EQ(cfg::read_node_id(js("12"), id), error::expected_string);
}

TEST(ConfigValueReaders, EndpointListIsResizedToTheArray)
{
    // Starts longer than the array, so the size check proves that old entries are dropped.
    std::vector<boost::asio::ip::tcp::endpoint> list(5);
    ASSERT_FALSE(cfg::read_endpoint_list(js(R"(["10.0.0.1:1", "10.0.0.2:2"])"), list));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].port(), 2);
    ASSERT_FALSE(cfg::read_endpoint_list(js("[]"), list));
    EXPECT_TRUE(list.empty());
    // The element's own error is passed on; expected_array is kept for a value that is no array at
    // all.
    EXPECT_EQ(cfg::read_endpoint_list(js(R"(["10.0.0.1:1", 7])"), list), error::expected_string);
    EXPECT_EQ(cfg::read_endpoint_list(js("null"), list), error::expected_array);
}

} // namespace
