/*
 * Checks how a log record becomes bytes: the timestamp, the tab-separated text line, the JSON line
 * with its escaping and context fields, and delivery through the different sinks. Records are
 * built by hand with a fixed time, process and thread, so whole lines can be compared literally.
 * Much of the weight lies on input too large for the line buffer, where the text line must keep
 * its line feed and the JSON line must still parse.
 */
#include <cstdio>
#include <string>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "zdr/log/sink.hpp"

namespace zl = zdr::log;
using zl::level;

namespace {

// The fixed seconds value is 2024-06-10T06:13:20 UTC, the stamp repeated in the expected lines
// below. The message is appended by length, so it may contain NUL bytes.
zl::record make_record(std::string_view message, level lvl = level::info)
{
    zl::record r;
    r.seconds = 1718000000;
    r.nanoseconds = 123456789;
    r.lvl = lvl;
    r.process_id = 4242;
    r.thread_id = 77;
    r.buffer.append(message.data(), message.data() + message.size());
    return r;
}

std::string text_line(const zl::record& r)
{
    // The formatter writes into caller memory and returns the length used; the second resize trims
    // the string to that.
    std::string buf(zl::line_buffer_size, '\0');
    buf.resize(zl::format_text_line(buf.data(), buf.size(), r));
    return buf;
}

std::string json_line(const zl::record& r)
{
    std::string buf(zl::line_buffer_size, '\0');
    buf.resize(zl::format_json_line(buf.data(), buf.size(), r));
    return buf;
}

std::string escaped(std::string_view s)
{
    std::string out(s.size() * 12, '\0');
    out.resize(zl::json_escape(s, out.data(), out.size()));
    return out;
}

TEST(LineFormats, Timestamps)
{
    char buf[zl::timestamp_size];
    // Covers zero padding of the nanoseconds to nine digits, the leap day of 2000 (a century year
    // that is a leap year), and the last second that has a four-digit year.
    struct {
        std::int64_t s, ns;
        const char* text;
    } cases[] = {
        {0, 100, "1970-01-01T00:00:00.000000100Z"},
        {1718000000, 123456789, "2024-06-10T06:13:20.123456789Z"},
        {951782400, 0, "2000-02-29T00:00:00.000000000Z"},
        {253402300799, 999999999, "9999-12-31T23:59:59.999999999Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(std::string(buf, zl::format_timestamp(buf, c.s, c.ns)), c.text);
    }
}

TEST(LineFormats, TextLine)
{
    // The tab inside the message passes through unescaped, although tabs also separate the fields.
    EXPECT_EQ(text_line(make_record("hello\tworld")), "2024-06-10T06:13:20.123456789Z\t4242\t77\tinfo\thello\tworld\n");
    // The index is the numeric level; 6 and 7 lie past the last named level and must print as
    // "unknown" rather than read outside a name table.
    const char* names[] = {"detailed", "debug", "info", "warning", "error", "panic", "unknown", "unknown"};
    for (int lvl = 0; lvl < 8; ++lvl) {
        const std::string line = text_line(make_record("m", static_cast<level>(lvl)));
        EXPECT_NE(line.find(std::string("\t") + names[lvl] + "\tm\n"), std::string::npos) << line;
    }
}

TEST(LineFormats, LongTextLineIsCutAndKeepsItsLineFeed)
{
    // The message alone has 65000 bytes, so with the fields in front of it the line cannot fit.
    // The cut has to come out of the message's end, leaving the last byte for the line feed.
    const std::string line = text_line(make_record(std::string(65000, 'a')));
    ASSERT_EQ(line.size(), 65000u);
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(line[line.size() - 2], 'a');
}

TEST(LineFormats, ConsoleSinkWritesTheTextLine)
{
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    {
        // The stream stays usable after the sink is gone: the test rewinds, reads and closes it
        // itself.
        zl::sink s{std::in_place_type<zl::console_sink>, f};
        auto r = make_record("to the console", level::warning);
        zl::record* batch[] = {&r};
        EXPECT_TRUE(zl::deliver_to_sink(batch, s));
        zl::flush_sink(s);
    }
    std::rewind(f);
    char buf[256] = {};
    const std::size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    EXPECT_EQ(std::string(buf, n), "2024-06-10T06:13:20.123456789Z\t4242\t77\twarning\tto the console\n");
}

TEST(LineFormats, JsonEscaping)
{
    // Inputs are std::string so that one can carry an embedded NUL. Non-ASCII text becomes UTF-16
    // escapes: U+1F600 minus 0x10000 is 0xF600, whose upper ten bits give d83d and lower ten de00.
    // Malformed UTF-8 is dropped without a replacement character.
    struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"a\"b\\c\t", "a\\\"b\\\\c\\t"},
        {"\b\f\n\r", "\\b\\f\\n\\r"},
        {"\xc3\xa9", "\\u00e9"},                // U+00E9
        {"\xf0\x9f\x98\x80", "\\ud83d\\ude00"}, // U+1F600
        {"\x7f", "\\u007f"},
        {std::string("\x01\x00", 2), "\\u0001\\u0000"},
        {"\xc3\x41", ""},         // a truncated sequence swallows the next byte
        {"x\xc3", "x"},           // incomplete at the end
        {"\xc0\xaf", ""},         // overlong form
        {"\xed\xa0\x80z", "z"},   // surrogate (the byte after the bad one starts afresh)
        {"\xf4\x90\x80\x80", ""}, // beyond U+10FFFF
        {"\x80ok", "ok"},         // stray continuation byte
        {"\xe2\x82\xac", "\\u20ac"},
    };
    for (const auto& c : cases) EXPECT_EQ(escaped(c.in), c.out) << c.in;
}

TEST(LineFormats, JsonEscapeNeverWritesAPartialEscape)
{
    char buf[8];
    // 2 + 6 = 8 bytes are needed and 7 are offered, so output stops after "ab".
    EXPECT_EQ(zl::json_escape("ab\xc3\xa9", buf, 7), 2u);       // "ab" fits, "\u00e9" (6) does not
    // One half of the pair would fit in 8 bytes, but a lone surrogate must not be written.
    EXPECT_EQ(zl::json_escape("\xf0\x9f\x98\x80", buf, 8), 0u); // a pair needs 12
}

TEST(LineFormats, JsonLine)
{
    auto r = make_record("hi \"there\"");
    EXPECT_EQ(json_line(r), "{\"timestamp\":\"2024-06-10T06:13:20.123456789Z\",\"process_id\":4242,\"thread_id\":77,"
                            "\"level\":\"info\",\"message\":\"hi \\\"there\\\"\"}\n");

    // With this flag the message is taken as ready JSON and embedded without quotes or escaping.
    // The buffer is cleared first because it still holds the earlier message.
    r.flags = zl::record_flag_json_message;
    r.buffer.clear();
    const std::string raw = "{\"a\":[1,2]}";
    r.buffer.append(raw.data(), raw.data() + raw.size());
    EXPECT_EQ(json_line(r), "{\"timestamp\":\"2024-06-10T06:13:20.123456789Z\",\"process_id\":4242,\"thread_id\":77,"
                            "\"level\":\"info\",\"message\":{\"a\":[1,2]}}\n");
}

TEST(LineFormats, JsonContextFields)
{
    auto r = make_record("m");
    // A field with an empty key is left out; other keys get the prefix "client_".
    r.context = {{"", "skipped"}, {"k", "v"}};
    EXPECT_EQ(json_line(r), "{\"timestamp\":\"2024-06-10T06:13:20.123456789Z\",\"process_id\":4242,\"thread_id\":77,"
                            "\"level\":\"info\",\"message\":\"m\",\"client_k\":\"v\"}\n");
    // For a key starting with "$" the prefix goes after that sign, so "$peer" becomes
    // "$client_peer".
    r.context = {{"$peer", "10.0.0.1"}, {"node", "a\"b"}};
    const auto doc = boost::json::parse(json_line(r)).as_object();
    EXPECT_EQ(doc.at("$client_peer").as_string(), "10.0.0.1");
    EXPECT_EQ(doc.at("client_node").as_string(), "a\"b");
}

// A line that would not fit the buffer keeps its envelope: it is still one
// valid JSON object ending with "}" and a line feed.
TEST(LineFormats, OversizedJsonLineStaysValid)
{
    struct {
        std::string message;
        bool raw;
        std::string context_value;
    } cases[] = {
        {std::string(65000, 'x'), false, ""},
        {std::string(65000, '\x01'), false, "ctx"}, // each byte escapes to 6
        {[] {
             std::string s;
             while (s.size() < 65000) s += "\xf0\x9f\x98\x80";
             // 65000 is a multiple of 4, so the text ends on a whole character. Each one grows
             // from 4 to 12 bytes, about 195000 in total.
             return s.substr(0, 65000);
         }(),
         false, ""},
        {"[" + std::string(64990, '1') + "]", true, ""}, // raw JSON that does not fit
        {"short", false, std::string(70000, '\x02')},    // a huge context value
    };
    for (const auto& c : cases) {
        auto r = make_record(c.message);
        if (c.raw) r.flags = zl::record_flag_json_message;
        if (!c.context_value.empty()) r.context = {{"node", c.context_value}};
        const std::string line = json_line(r);
        ASSERT_LE(line.size(), zl::line_buffer_size);
        ASSERT_GE(line.size(), 2u);
        EXPECT_EQ(line.substr(line.size() - 2), "}\n");
        boost::system::error_code ec;
        const auto v = boost::json::parse(std::string_view(line).substr(0, line.size() - 1), ec);
        ASSERT_FALSE(ec) << ec.message() << " " << line.substr(0, 200);
        const auto& obj = v.as_object();
        EXPECT_EQ(obj.at("level").as_string(), "info");
        // Only the key is required: what remains of an oversized message, above all a raw JSON one
        // that cannot be cut at any byte, is left open here.
        ASSERT_TRUE(obj.contains("message"));
    }
}

TEST(LineFormats, FittingContextIsKeptWhenTheMessageIsCut)
{
    // The message alone exceeds the line, yet both small context fields must survive. The lower
    // bound of 60000 makes sure that the message is shortened, not thrown away.
    auto r = make_record(std::string(70000, 'x'));
    r.context = {{"node", "n1"}, {"$peer", "p"}};
    const auto obj = boost::json::parse(json_line(r)).as_object();
    EXPECT_EQ(obj.at("client_node").as_string(), "n1");
    EXPECT_EQ(obj.at("$client_peer").as_string(), "p");
    EXPECT_GT(obj.at("message").as_string().size(), 60000u);
}

TEST(LineFormats, OtherOutputs)
{
    auto r = make_record("m");
    zl::record* batch[] = {&r};
    // Delivery to the syslog sink reports false, whereas the callback sink reports true and hands
    // its user pointer to the function, once for the single record in the batch.
    zl::sink syslog{zl::syslog_sink{}};
    EXPECT_FALSE(zl::deliver_to_sink(batch, syslog));
    int calls = 0;
    zl::sink cb{zl::callback_sink{[](const zl::record&, void* p) { ++*static_cast<int*>(p); }, &calls}};
    EXPECT_TRUE(zl::deliver_to_sink(batch, cb));
    EXPECT_EQ(calls, 1);
}

} // namespace
