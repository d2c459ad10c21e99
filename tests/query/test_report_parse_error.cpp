// The syntax-error report: line, expected item, the offending line, caret.
#include <string>
#include <vector>

#include <boost/spirit/home/support/info.hpp>
#include <gtest/gtest.h>

#include "zdr/query/grammar/lexical/report_parse_error.hpp"

namespace test_report_parse_error {

namespace {

using boost::spirit::info;
using zdr::query::grammar::report_parse_error;

// One case: position is a byte offset into text, and expected is the whole report, including the
// caret line.
struct report_case {
    std::string text;
    std::size_t position;
    std::string expected;
};

TEST(ReportParseError, LineAndCaret)
{
    const std::vector<report_case> cases = {
        {"SELECT x", 0, "At line 1: expected L.\nSELECT x\n^"},
        {"SELECT x", 8, "At line 1: expected L.\nSELECT x\n        ^"},
        {"a\nbb\nccc d", 8, "At line 3: expected L.\nccc d\n   ^"},
        {"a\r\nbb x\r\nc", 6, "At line 2: expected L.\nbb x\n   ^"},
        {"a\r\nbb\r\nc", 5, "At line 2: expected L.\nbb\n  ^"}, // at the carriage return
        {"abc\n", 3, "At line 1: expected L.\nabc\n   ^"},      // at the line feed
        {"abc\n", 4, "At line 2: expected L.\n\n^"},            // after the last line feed
        {"", 0, "At line 1: expected L.\n\n^"},
        {"\tx y", 3, "At line 1: expected L.\n\tx y\n   ^"},                 // a tab is one column
        {"'\xc3\xa9' x", 5, "At line 1: expected L.\n'\xc3\xa9' x\n     ^"}, // columns are bytes
    };
    for (const auto& c : cases) {
        // The old content must be gone afterwards: the report replaces the string and does not
        // append to it.
        std::string message = "earlier text";
        const char* begin = c.text.data();
        // With the label "L" set, the info argument has no influence on the text.
        report_parse_error(message, "L", begin, begin + c.text.size(), begin + c.position, info("unused"));
        EXPECT_EQ(message, c.expected) << c.text;
    }
}

TEST(ReportParseError, DescriptionWhenNoLabelIsSet)
{
    const std::string text = "x";
    const auto report = [&](const info& what) {
        std::string message;
        // An empty label makes the report describe the info instead. A bare tag is printed in
        // angle brackets, a string value in quotes without its tag, and a sequence as its tag
        // followed by its parts with nothing between them.
        report_parse_error(message, {}, text.data(), text.data() + 1, text.data(), what);
        return message;
    };
    EXPECT_EQ(report(info("unnamed-rule")), "At line 1: expected <unnamed-rule>.\nx\n^");
    EXPECT_EQ(report(info("literal-char", std::string(";"))), "At line 1: expected \";\".\nx\n^");
    std::list<info> parts{info("unnamed-rule"), info("literal-string", std::string("AS"))};
    EXPECT_EQ(report(info("sequence", parts)), "At line 1: expected <sequence><unnamed-rule>\"AS\".\nx\n^");
}

TEST(ReportParseError, PositionOutsideTheText)
{
    const std::string text = "abc";
    std::string message;
    report_parse_error(message, "L", text.data(), text.data() + 1, text.data() + 2, info("x"));
    EXPECT_EQ(message, "At line 0: expected L.\n\n^");
}

} // namespace

} // namespace test_report_parse_error
