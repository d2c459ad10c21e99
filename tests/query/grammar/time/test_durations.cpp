// Durations: count glued to unit, lists of terms, calendar and clock parts.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/query/grammar_runner.hpp"
#include "zdr/query/grammar/time/duration_conversions.hpp"
#include "zdr/query/grammar/time/duration_parsers.hpp"

namespace test_durations {

namespace {

using zdr::test::run_grammar;
using zdr::time::duration;

// Runs duration parsers over tables of literals and compares the match flag, the parsed value and
// the unread rest, then converts durations to plain seconds and milliseconds. Expected values are
// built here field by field: years, months and days stay separate, while the clock units share one
// timespec. Its nanoseconds count upward from the second below, so -1500ms is written as -2 s plus
// 500'000'000 ns. Overflow has two outcomes: parsing keeps the low bits of a field, whereas
// conversion stops at the limits of the 64-bit range.
duration make(std::int32_t y, std::int32_t mon, std::int32_t d, std::int64_t s, std::int64_t ns = 0)
{
    duration value;
    value.years = y;
    value.months = mon;
    value.days = d;
    value.exact = zdr::timespec{s, ns};
    return value;
}

// One row of a table. In a row that must not match, rest repeats the whole text, since a failed
// parse consumes nothing, and value is not compared.
struct duration_case {
    std::string text;
    bool matched;
    duration value;
    std::string rest;
};

TEST(DatetimeDurationParser, TermsListsAndUnits)
{
    const zdr::query::datetime_duration_parser parser;
    // Calendar terms come before clock terms, so 1d 3h 2d stops after 3h and leaves the last term
    // together with its leading blank. Terms add up within their field and are not carried over:
    // 1d 2d 3h gives 3 days and 10'800 s, 1y 13mon keeps 13 months, and 2w 3d is 14 + 3 = 17 days.
    // A count of 2^63 - 1 is still accepted; one more refuses the text.
    const std::vector<duration_case> cases = {
        {"4h", true, make(0, 0, 0, 14'400), ""},
        {"4 h", false, {}, "4 h"},
        {"90MIN", true, make(0, 0, 0, 5'400), ""},
        {"90Min", true, make(0, 0, 0, 5'400), ""},
        {"1hour", true, make(0, 0, 0, 3'600), ""},
        {"1hours", false, {}, "1hours"},
        {"2days", true, make(0, 0, 2, 0), ""},
        {"1h 30min", true, make(0, 0, 0, 5'400), ""},
        {"1h   \t30min", true, make(0, 0, 0, 5'400), ""},
        {"1h30min", false, {}, "1h30min"},
        {"1m", false, {}, "1m"},
        {"1mo", false, {}, "1mo"},
        {"1sec", false, {}, "1sec"},
        {"1mon", true, make(0, 1, 0, 0), ""},
        {"1min", true, make(0, 0, 0, 60), ""},
        {"1ms", true, make(0, 0, 0, 0, 1'000'000), ""},
        {"1y 13mon", true, make(1, 13, 0, 0), ""},
        {"2w 3d", true, make(0, 0, 17, 0), ""},
        {"1d 12h", true, make(0, 0, 1, 43'200), ""},
        {"12h 1d", true, make(0, 0, 0, 43'200), " 1d"},
        {"1d 3h 2d", true, make(0, 0, 1, 10'800), " 2d"},
        {"1d 2d 3h", true, make(0, 0, 3, 10'800), ""},
        {"-1500ms", true, make(0, 0, 0, -2, 500'000'000), ""},
        {"-1d", true, make(0, 0, -1, 0), ""},
        {"+5s", true, make(0, 0, 0, 5), ""},
        {"1d 12h ", true, make(0, 0, 1, 43'200), " "},
        {"1d+2h", true, make(0, 0, 1, 0), "+2h"},
        {"9223372036854775807ns", true, make(0, 0, 0, 9'223'372'036, 854'775'807), ""},
        {"9223372036854775808ns", false, {}, "9223372036854775808ns"},
        {"1d -2h", true, make(0, 0, 1, -7'200), ""},
        {"0h", true, make(0, 0, 0, 0), ""},
        {"5min,", true, make(0, 0, 0, 300), ","},
        {"4h\xc2\xa0", true, make(0, 0, 0, 14'400), "\xc2\xa0"}, // a byte >= 0x80 ends the word
        {"1d_", false, {}, "1d_"},
        {"h", false, {}, "h"},
    };
    for (const auto& c : cases) {
        duration value;
        const auto run = run_grammar(parser, c.text, value);
        EXPECT_EQ(run.matched, c.matched) << c.text;
        // For a refused text only the flag and the rest are checked, so the table makes no promise
        // about what the output holds then.
        if (c.matched) {
            EXPECT_EQ(value, c.value) << c.text;
        }
        EXPECT_EQ(run.rest, c.rest) << c.text;
    }
}

TEST(DatetimeDurationParser, UnsignedFormRefusesSigns)
{
    // A leading sign is a mismatch for this parser, but lists of terms work as in the signed form.
    // The count 2^63 is refused here too, so dropping the sign does not widen the range.
    const zdr::query::unsigned_datetime_duration_parser parser;
    duration value;
    EXPECT_FALSE(run_grammar(parser, "-1d", value).matched);
    EXPECT_FALSE(run_grammar(parser, "+1d", value).matched);
    EXPECT_TRUE(run_grammar(parser, "1d 2h", value).matched);
    EXPECT_EQ(value, make(0, 0, 1, 7'200));
    EXPECT_FALSE(run_grammar(parser, "9223372036854775808s", value).matched);
}

TEST(TimeDurationParser, ClockUnitsOnly)
{
    // The result is one signed nanosecond count and not a split timespec, so -1500ms is simply
    // -1'500'000'000.
    const zdr::query::time_duration_parser parser;
    struct row {
        std::string text;
        bool matched;
        std::int64_t ns;
        std::string rest;
    };
    const std::vector<row> rows = {
        {"-1500ms", true, -1'500'000'000, ""},
        {"1h 30min", true, 5'400'000'000'000, ""},
        {"1d", false, 0, "1d"},
        {"2us 3ns", true, 2'003, ""},
    };
    for (const auto& r : rows) {
        std::int64_t ns = 0;
        const auto run = run_grammar(parser, r.text, ns);
        EXPECT_EQ(run.matched, r.matched) << r.text;
        if (r.matched) {
            EXPECT_EQ(ns, r.ns) << r.text;
        }
        EXPECT_EQ(run.rest, r.rest) << r.text;
    }
}

// Counts that overflow their fields keep the low bits (two's complement);
// the expected values are computed with Python's unbounded integers reduced
// modulo 2^64 and 2^32.
TEST(DatetimeDurationParser, OverflowingCountsWrap)
{
    const zdr::query::datetime_duration_parser parser;
    // The factor 3600e9 is even, so 2^63 times it vanishes modulo 2^64 and -3600e9 ns remain,
    // which is -3'600 s. 4294967297 is 2^32 + 1 and leaves 1 in 32 bits. 7 x 306783379 is 2^31 +
    // 5, which reads as -2^31 + 5.
    const std::vector<duration_case> cases = {
        {"9223372036854775807h", true, make(0, 0, 0, -3'600), ""}, // (2^63 - 1) x 3600e9 mod 2^64
        {"4294967297d", true, make(0, 0, 1, 0), ""},
        {"-4294967297d", true, make(0, 0, -1, 0), ""},
        {"306783379w", true, make(0, 0, -2'147'483'643, 0), ""}, // 7 x count in 32 bits
        {"2147483647d 1d", true, make(0, 0, INT32_MIN, 0), ""},
        {"2147483647mon 1mon", true, make(0, INT32_MIN, 0, 0), ""},
    };
    for (const auto& c : cases) {
        duration value;
        const auto run = run_grammar(parser, c.text, value);
        // An overflowing field is still a match, unlike a count that does not fit 64 bits itself.
        ASSERT_TRUE(run.matched) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
    const zdr::query::time_duration_parser clock;
    std::int64_t ns = 0;
    ASSERT_TRUE(run_grammar(clock, "9223372036854775807h", ns).matched);
    EXPECT_EQ(ns, -3'600'000'000'000);
    // The sum of the terms wraps as well: 2^63 - 1 plus 1 is -2^63. The variable still holds the
    // previous result, so the check also proves that a parse overwrites its output instead of
    // adding to it.
    ASSERT_TRUE(run_grammar(clock, "9223372036854775807ns 1ns", ns).matched);
    EXPECT_EQ(ns, INT64_MIN);
}

TEST(DurationConversions, FixedLengthsOfCalendarUnits)
{
    using zdr::query::grammar::duration_to_milliseconds;
    using zdr::query::grammar::duration_to_seconds;
    EXPECT_EQ(duration_to_milliseconds(make(0, 0, 0, 14'400)).count(), 14'400'000);
    EXPECT_EQ(duration_to_milliseconds(make(0, 0, 0, 300)).count(), 300'000);
    EXPECT_EQ(duration_to_milliseconds(make(0, 0, 1, 0)).count(), 86'400'000);
    // A month is a twelfth of 365.2425 days: 31'556'952 s / 12 = 2'629'746 s. It is therefore
    // longer than the 30 days checked below.
    EXPECT_EQ(duration_to_seconds(make(0, 1, 0, 0)).count(), 2'629'746);
    EXPECT_EQ(duration_to_seconds(make(1, 0, 0, 0)).count(), 12 * 2'629'746);
    EXPECT_EQ(duration_to_seconds(make(0, 0, 30, 0)).count(), 2'592'000);
    EXPECT_EQ(duration_to_seconds(make(0, 0, 0, 1, 500'000'000)).count(), 1);   // truncated
    // Both parts of the timespec form -1.5 s before the cut; taking the seconds field alone would
    // give -2.
    EXPECT_EQ(duration_to_seconds(make(0, 0, 0, -2, 500'000'000)).count(), -1); // toward zero
    // Far beyond the 64-bit range: saturated, never wrapped.
    EXPECT_EQ(duration_to_milliseconds(make(0, 0, 0, INT64_MAX, 0)).count(), INT64_MAX);
    EXPECT_EQ(duration_to_milliseconds(make(0, 0, 0, INT64_MIN, 0)).count(), INT64_MIN);
}

} // namespace

} // namespace test_durations
