#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <boost/spirit/home/qi/detail/expectation_failure.hpp>
#include <gtest/gtest.h>

#include "zdr/query/grammar/time/relative_time_symbols.hpp"
#include "zdr/query/grammar/time/time_of_day_rule.hpp"
#include "zdr/query/grammar/time/timespec_parser.hpp"

namespace test_timespec_parser {

namespace {

using zdr::timespec;
using expectation_failure = boost::spirit::qi::expectation_failure<const char*>;

// One parse: the value, what was left unread, or the failure's description.
struct outcome {
    bool matched = false;
    timespec value{};
    std::string rest;
};

outcome parse_time_point(const zdr::query::timespec_parser& parser, const std::string& text)
{
    const char* first = text.data();
    outcome o;
    o.matched = parser.parse(first, text.data() + text.size(), o.value);
    o.rest = first;
    return o;
}

class TimespecParser : public ::testing::Test {
protected:
    zdr::query::timespec_parser parser;
};

struct accepted_case {
    std::string text;
    timespec value;
    std::string rest;
};

TEST_F(TimespecParser, AcceptedForms)
{
    const std::vector<accepted_case> cases = {
        // Dates.
        {"2021-06-01", {1'622'505'600, 0}, ""},
        {"2021-6-1", {1'622'505'600, 0}, ""},
        {"2024-02-29", {1'709'164'800, 0}, ""},
        {"2000-02-29", {951'782'400, 0}, ""},
        {"1969-12-31", {-86'400, 0}, ""},
        // Dates and times.
        {"2021-06-01T10:30:00.25Z", {1'622'543'400, 250'000'000}, ""},
        {"2021-06-01t10:30z", {1'622'543'400, 0}, ""},
        {"2024-1-5T10:30Z", {1'704'450'600, 0}, ""},
        {"2021-01-01T25:00", {1'609'549'200, 0}, ""}, // 2021-01-02T01:00:00Z
        {"2021-06-01T1:2:3.000000001", {1'622'509'323, 1}, ""},
        {"2021-06-01T99:99:99", {1'622'505'600 + 362'439, 0}, ""},
        // Years.
        {"2021", {1'609'459'200, 0}, ""},
        {"2024", {1'704'067'200, 0}, ""},
        {"0000", {-62'167'219'200, 0}, ""},
        // Keywords with fixed values.
        {"epoch", {0, 0}, ""},
        {"EPOCH()", {0, 0}, ""},
        {"end_of_time", {95'617'584'000, 0}, ""},
        {"End_Of_Time", {95'617'584'000, 0}, ""},
    };
    for (const auto& c : cases) {
        const outcome o = parse_time_point(parser, c.text);
        ASSERT_TRUE(o.matched) << c.text;
        EXPECT_EQ(o.value, c.value) << c.text << ": got (" << o.value.tv_sec << ", " << o.value.tv_nsec << ")";
        EXPECT_EQ(o.rest, c.rest) << c.text;
    }
}

TEST_F(TimespecParser, LeavesTheRestUnread)
{
    const std::vector<accepted_case> cases = {
        // An incomplete date, or one not written YYYY-MM-DD, falls back to
        // its year.
        {"2021-2-30", {1'609'459'200, 0}, "-2-30"},
        {"2021-13-1", {1'609'459'200, 0}, "-13-1"},
        {"2021-06", {1'609'459'200, 0}, "-06"},
        {"20210601", {1'609'459'200, 0}, "0601"},
        {"2021-06-001", {1'609'459'200, 0}, "-06-001"}, // day "00"
        // A time that does not complete leaves the date alone.
        {"2021-06-01 10:30:00", {1'622'505'600, 0}, " 10:30:00"},
        {"2024-01-05 10:30", {1'704'412'800, 0}, " 10:30"},
        {"2021-06-01T10", {1'622'505'600, 0}, "T10"},
        {"2021-06-01T", {1'622'505'600, 0}, "T"},
        // Only "z" ends a time; offsets are not read.
        {"2021-06-01T10:30:00+02:00", {1'622'543'400, 0}, "+02:00"},
        {"2021-06-01T10:30:", {1'622'543'400, 0}, ":"},
        {"2021-06-01T10:345", {1'622'543'640, 0}, "5"},
        {"2021-06-01T10:30zz", {1'622'543'400, 0}, "z"},
        // Keywords have no word boundary; "()" is taken only whole.
        {"epochs", {0, 0}, "s"},
        {"epoch(", {0, 0}, "("},
        {"epoch ()", {0, 0}, " ()"},
        {"end_of_time_x", {95'617'584'000, 0}, "_x"},
    };
    for (const auto& c : cases) {
        const outcome o = parse_time_point(parser, c.text);
        ASSERT_TRUE(o.matched) << c.text;
        EXPECT_EQ(o.value, c.value) << c.text << ": got (" << o.value.tv_sec << ", " << o.value.tv_nsec << ")";
        EXPECT_EQ(o.rest, c.rest) << c.text;
    }
}

TEST_F(TimespecParser, RefusedForms)
{
    for (const std::string text :
         {"", "202", "21-06-01", " 2021-06-01", "+2021", "-2021", "T10:30", "10:30", "yes", "\xc3\x89poch",
          "ep\xc3\xb6"
          "ch",
          "\x80\xff"}) {
        timespec value{7, 7};
        const char* first = text.data();
        EXPECT_FALSE(parser.parse(first, text.data() + text.size(), value)) << text;
        EXPECT_EQ(first, text.data()) << text << ": a refused text must not be consumed";
    }
}

// A token written exactly YYYY-MM-DD that names no day is a syntax error at
// its first digit, not its year followed by "-02-30".
TEST_F(TimespecParser, ImpossibleDateShapedTokenRaisesExpectationFailure)
{
    for (const std::string text : {"2023-02-29", "2021-02-29", "2021-02-30", "2021-13-01", "2021-00-10", "2021-04-31",
                                   "1900-02-29", "2021-02-30T10:00", "2021-02-30 x", "0000-00-00"}) {
        timespec value{};
        const char* first = text.data();
        try {
            parser.parse(first, text.data() + text.size(), value);
            ADD_FAILURE() << text << ": no expectation failure";
        } catch (const expectation_failure& e) {
            EXPECT_EQ(e.what_.tag, "valid date") << text;
            EXPECT_EQ(e.first, text.data()) << text;
        }
    }
    // Leap days that exist, and a day run of three digits (not date-shaped).
    for (const std::string text : {"2024-02-29", "2000-02-29", "2021-06-001"}) {
        timespec value{};
        const char* first = text.data();
        EXPECT_TRUE(parser.parse(first, text.data() + text.size(), value)) << text;
    }
}

TEST_F(TimespecParser, MalformedFractionRaisesExpectationFailure)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"2021-06-01T10:30:00.1234567890", "1234567890"},
        {"2021-06-01T10:30:00.", ""},
        {"2021-06-01T10:30:00. ", " "},
        {"2021-06-01T10:30:00.Z", "Z"},
        {"2021-06-01T10:30:00.00000000000000000001", "00000000000000000001"},
    };
    for (const auto& [text, at] : cases) {
        timespec value{};
        const char* first = text.data();
        try {
            parser.parse(first, text.data() + text.size(), value);
            ADD_FAILURE() << text << ": no expectation failure";
        } catch (const expectation_failure& e) {
            EXPECT_EQ(e.what_.tag, "fraction uint") << text;
            EXPECT_EQ(std::string(e.first, e.last), at) << text;
        }
    }
}

TEST_F(TimespecParser, ClockKeywordsReadTheClockWhenParsed)
{
    using namespace std::chrono;
    const auto to_ns = [](const timespec& t) { return t.tv_sec * 1'000'000'000 + t.tv_nsec; };
    const auto clock_ns = [] { return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count(); };

    for (const std::string text : {"now", "NOW", "Now()", "now()"}) {
        const auto before = clock_ns();
        const outcome o = parse_time_point(parser, text);
        const auto after = clock_ns();
        ASSERT_TRUE(o.matched) << text;
        EXPECT_EQ(o.rest, "") << text;
        EXPECT_GE(to_ns(o.value), before) << text;
        EXPECT_LE(to_ns(o.value), after) << text;
        EXPECT_GE(o.value.tv_nsec, 0);
        EXPECT_LT(o.value.tv_nsec, 1'000'000'000);
    }
    EXPECT_EQ(parse_time_point(parser, "nowhere").rest, "here");
    EXPECT_EQ(parse_time_point(parser, "now (").rest, " (");

    const std::vector<std::pair<std::string, std::int64_t>> days = {
        {"yesterday", -1}, {"today", 0}, {"tomorrow", 1}, {"TODAY()", 0}, {"Tomorrow", 1}};
    for (const auto& [text, offset] : days) {
        const auto day_before = floor<std::chrono::days>(system_clock::now()).time_since_epoch().count();
        const outcome o = parse_time_point(parser, text);
        const auto day_after = floor<std::chrono::days>(system_clock::now()).time_since_epoch().count();
        ASSERT_TRUE(o.matched) << text;
        EXPECT_EQ(o.value.tv_nsec, 0);
        EXPECT_EQ(o.value.tv_sec % 86'400, 0) << text;
        EXPECT_GE(o.value.tv_sec, (day_before + offset) * 86'400) << text;
        EXPECT_LE(o.value.tv_sec, (day_after + offset) * 86'400) << text;
    }
    EXPECT_EQ(parse_time_point(parser, "todayx").rest, "x");
}

// The day keywords at fixed instants: the day of an instant is the floor
// of its seconds over 86,400, before 1970 too.
TEST(RelativeTime, DayStartsAtFixedInstants)
{
    using zdr::query::grammar::day_start;
    struct row {
        timespec now;
        std::int64_t yesterday, today, tomorrow;
    };
    const std::vector<row> rows = {
        {{0, 500'000'000}, -86'400, 0, 86'400},                            // 1970-01-01T00:00:00.5Z
        {{86'400, 0}, 0, 86'400, 172'800},                                 // exact midnight: its own day
        {{86'399, 999'999'999}, -86'400, 0, 86'400},                       // the last instant of day 0
        {{-1, 500'000'000}, -172'800, -86'400, 0},                         // 1969-12-31T23:59:59.5Z
        {{1'622'543'400, 0}, 1'622'419'200, 1'622'505'600, 1'622'592'000}, // 2021-06-01T10:30Z
    };
    for (const auto& r : rows) {
        EXPECT_EQ(day_start(r.now, -1), (timespec{r.yesterday, 0})) << r.now.tv_sec;
        EXPECT_EQ(day_start(r.now, 0), (timespec{r.today, 0})) << r.now.tv_sec;
        EXPECT_EQ(day_start(r.now, 1), (timespec{r.tomorrow, 0})) << r.now.tv_sec;
    }
}

TEST_F(TimespecParser, IsNamedTimespecAndCanBeReused)
{
    EXPECT_EQ(parser.name(), "timespec");
    EXPECT_EQ(parser.time.name(), "time");
    // Read-only while parsing: the same object parses again and again.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(parse_time_point(parser, "2021-06-01").value, (timespec{1'622'505'600, 0}));
}

struct time_of_day_case {
    std::string text;
    std::optional<std::int64_t> nanoseconds; // empty: no match
    std::string rest;
};

TEST(TimeOfDayRule, Cases)
{
    const zdr::query::grammar::time_of_day_rule rule;
    const std::vector<time_of_day_case> cases = {
        {"12:30", 45'000'000'000'000, ""},
        {"9:5", 32'700'000'000'000, ""},
        {"9:05", 32'700'000'000'000, ""},
        {"12:30:45.5", 45'045'500'000'000, ""},
        {"1:2:3.000000001", 3'723'000'000'001, ""},
        {"23:59:59.5", 86'399'500'000'000, ""},
        {"12:00:00.000000001", 43'200'000'000'001, ""},
        {"12:30:45.05", 45'045'050'000'000, ""},
        {"12:30:45.999999999", 45'045'999'999'999, ""},
        {"99:99:99", 362'439'000'000'000, ""},
        {"12:30:x", 45'000'000'000'000, ":x"},
        {"12:00:", 43'200'000'000'000, ":"},
        {"12:345", 45'240'000'000'000, "5"},
        {"12:30:456", 45'045'000'000'000, "6"},
        {"12:30 ", 45'000'000'000'000, " "},
        {"123:00", std::nullopt, "123:00"},
        {"12", std::nullopt, "12"},
        {":30", std::nullopt, ":30"},
        {"12:", std::nullopt, "12:"},
    };
    for (const auto& c : cases) {
        const char* first = c.text.data();
        std::chrono::nanoseconds value{-1};
        const bool matched = rule.parse(first, c.text.data() + c.text.size(), value);
        EXPECT_EQ(matched, c.nanoseconds.has_value()) << c.text;
        if (matched && c.nanoseconds) {
            EXPECT_EQ(value.count(), *c.nanoseconds) << c.text;
        }
        EXPECT_EQ(std::string(first), c.rest) << c.text;
    }
}

TEST(TimeOfDayRule, FractionCommitsAfterThePoint)
{
    const zdr::query::grammar::time_of_day_rule rule;
    for (const std::string text : {"12:30:45.", "12:30:45. ", "12:30:45.1234567890", "12:00:00.x"}) {
        const char* first = text.data();
        std::chrono::nanoseconds value{};
        EXPECT_THROW(rule.parse(first, text.data() + text.size(), value), expectation_failure) << text;
    }
}

} // namespace

} // namespace test_timespec_parser
