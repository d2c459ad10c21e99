/*
 * Pins down the JSON helpers layered on Boost.JSON: the error category, kind names, parsing into
 * an existing value, and the compact, indented and plain-text output forms. Most tests run a table
 * of inputs against exact expected strings, so a change of a message or of the layout shows up
 * here. Expected values are often built with Boost.JSON itself, which makes its parser the
 * reference for the wrapper.
 */
#include "zdr/json/json.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "zdr/json/error.hpp"

namespace {

namespace bj = boost::json;

TEST(JsonCategory, NameAndMessages)
{
    const auto& category = zdr::json::json_category();
    EXPECT_STREQ(category.name(), "json");
    // The known codes run from 0x10001 to 0x1000b. The neighbours 0x10000 and 0x1000c, a small
    // positive value and a negative one must fall back to the unknown text, yet still count as
    // failures, since only 0 is success.
    const struct {
        int value;
        std::string_view message;
    } rows[] = {
        {0, "No error"},
        {0x10001, "Expected null"},
        {0x10002, "Expected a JSON object"},
        {0x10003, "Expected a JSON array"},
        {0x10004, "Expected a string"},
        {0x10005, "Expected a boolean"},
        {0x10006, "Expected a number"},
        {0x10007, "Expected an integer number"},
        {0x10008, "Expected a time point"},
        {0x10009, "Expected an id"},
        {0x1000a, "Expected an endpoint"},
        {0x1000b, "Expected a log level"},
        {12, "Unknown error code"},
        {0x10000, "Unknown error code"},
        {0x1000c, "Unknown error code"},
        {-1, "Unknown error code"},
    };
    for (const auto& row : rows) {
        const boost::system::error_code ec{row.value, category};
        EXPECT_EQ(ec.message(), row.message) << std::hex << row.value;
        EXPECT_EQ(ec.failed(), row.value != 0);
    }
    // The enumerator converts implicitly to an error_code, which must pick up both the value and
    // this category.
    const boost::system::error_code ec = zdr::json::error::expected_log_level;
    EXPECT_EQ(ec.value(), 0x1000b);
    EXPECT_EQ(ec.category(), category);
}

TEST(JsonKindName, EveryKind)
{
    // Boost.JSON stores double, int64 and uint64 as separate kinds; the three share the name
    // "number". The uint64 maximum is used because it cannot be held as int64.
    const struct {
        bj::value v;
        std::string_view name;
    } rows[] = {
        {nullptr, "null"},
        {true, "boolean"},
        {1.5, "number"},
        {std::int64_t{-3}, "number"},
        {std::numeric_limits<std::uint64_t>::max(), "number"},
        {"text", "string"},
        {bj::array{}, "JSON array"},
        {bj::object{}, "JSON object"},
    };
    for (const auto& row : rows) EXPECT_EQ(zdr::json::kind_name(row.v), row.name) << bj::serialize(row.v);
}

TEST(JsonParse, WholeTextIntoTheDestination)
{
    // Starts with a value of another kind, so the comparison also shows that the old content is
    // replaced.
    bj::value out = "previous";
    const std::string_view text = R"({"a": [1, 2.5, "x"], "b": null})";
    ASSERT_FALSE(zdr::json::parse(text, out));
    EXPECT_EQ(out, bj::parse(text));

    // Pointer and length: the text need not end with a NUL.
    const std::string buffer = "[true]garbage";
    // Length 6 covers exactly "[true]"; reading one byte further would meet "g" and fail as extra
    // text.
    ASSERT_FALSE(zdr::json::parse(buffer.data(), 6, out));
    EXPECT_EQ(out, bj::value(bj::array{true}));
}

TEST(JsonParse, MalformedTextLeavesNullAndTheParserError)
{
    // Nesting of 32 arrays is the deepest accepted; the table below holds the same text with 33
    // and must fail.
    const std::string deep_ok = std::string(32, '[') + std::string(32, ']');
    ASSERT_FALSE([&] {
        bj::value v;
        return zdr::json::parse(deep_ok, v);
    }());

    // In order: a missing member value, empty text, a trailing comma, a comment, a second value
    // after the first, an unclosed object, and one nesting level too many.
    const std::string bad[] = {
        R"({"a": })", "", "[1, 2,]", "// comment\n1", "1 2", "{\"a\": 1", std::string(33, '[') + std::string(33, ']'),
    };
    for (const auto& text : bad) {
        // Filled beforehand so that a null afterwards proves the failed parse reset the
        // destination instead of leaving it untouched.
        bj::value out = bj::array{1, 2};
        const auto ec = zdr::json::parse(text, out);
        EXPECT_TRUE(ec.failed()) << text;
        EXPECT_NE(ec.category(), zdr::json::json_category());
        EXPECT_TRUE(out.is_null()) << text;
    }
}

TEST(JsonToString, CompactSerialisation)
{
    EXPECT_EQ(zdr::json::to_string(bj::parse(R"({ "a" : [ 1 , true ] })")), R"({"a":[1,true]})");
    // Doubles are written in Boost.JSON's exponent form, so 1.5 does not come out as "1.5".
    EXPECT_EQ(zdr::json::to_string(1.5), "1.5E0");
}

TEST(JsonPrettyPrint, Layout)
{
    // Empty containers stay on one line at any depth, and an indent of 0 drops the spaces but
    // keeps the line breaks.
    const struct {
        std::string_view json;
        std::size_t indent;
        std::string_view expected;
    } rows[] = {
        {R"({"a":1,"b":[true]})", 4, "{\n    \"a\": 1,\n    \"b\": [\n        true\n    ]\n}"},
        {"[1,2]", 4, "[\n    1,\n    2\n]"},
        {"{}", 4, "{}"},
        {"[]", 4, "[]"},
        {R"({"a":{},"b":[],"c":[{}]})", 2, "{\n  \"a\": {},\n  \"b\": [],\n  \"c\": [\n    {}\n  ]\n}"},
        {R"([[1]])", 0, "[\n[\n1\n]\n]"},
        {R"({"q\"k":"v\n"})", 1, "{\n \"q\\\"k\": \"v\\n\"\n}"},
        {"\"text\"", 4, "\"text\""},
        {"null", 4, "null"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(zdr::json::pretty_print(bj::parse(row.json), row.indent), row.expected) << row.json;
}

TEST(JsonPrettyPrint, KeepsMemberOrderAndRoundTrips)
{
    const bj::value v = bj::parse(R"({"z":1,"a":[{"y":null,"b":"s"}],"m":-2.5})");
    const std::string text = zdr::json::pretty_print(v, 3);
    // Equality of Boost.JSON objects ignores member order, so the order needs these position
    // checks besides the round trip.
    EXPECT_LT(text.find("\"z\""), text.find("\"a\""));
    EXPECT_LT(text.find("\"y\""), text.find("\"b\""));
    EXPECT_EQ(bj::parse(text), v);
}

TEST(JsonToText, StringsLoseTheirQuotesOnly)
{
    // Only a string at the top level loses its quotes, and its escapes stay: a tab becomes a
    // backslash and "t". Strings inside an array or object keep their quotes.
    const struct {
        bj::value v;
        std::string_view text;
    } rows[] = {
        {"abc", "abc"},
        {"", ""},
        {"a\tb", "a\\tb"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {std::int64_t{12}, "12"},
        {nullptr, "null"},
        {false, "false"},
        {bj::array{1, "x"}, "[1,\"x\"]"},
        {bj::object{{"k", "v"}}, "{\"k\":\"v\"}"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(zdr::json::to_text(row.v), row.text) << bj::serialize(row.v);
        const auto buffer = zdr::json::to_buffer(row.v);
        // Holds for the empty string too: it yields a buffer of size 0, not a null pointer.
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(buffer->data()), buffer->size()), row.text);
    }
}

} // namespace
