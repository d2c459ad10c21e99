// The range of a sub-select, and the grouped range and time point list of
// ORDERBOOK.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/query/grammar/time/time_grammar_test.hpp"
#include "zdr/query/grammar/time/sub_time_range_rules.hpp"

namespace test_sub_time_ranges {

namespace {

using zdr::query::grouped_time_interval;
using zdr::query::identifier;
using zdr::query::sub_time_interval;
using zdr::query::grammar::error_context;
using zdr::test::run_grammar;
using zdr::test::run_labelled;
using zdr::test::utc;

zdr::time::duration make(std::int32_t y, std::int32_t mon, std::int32_t d, std::int64_t s = 0, std::int64_t ns = 0)
{
    zdr::time::duration value;
    value.years = y;
    value.months = mon;
    value.days = d;
    value.exact = zdr::timespec{s, ns};
    return value;
}

TEST(SubTimeRange, BoundsAsWritten)
{
    const zdr::query::grammar::sub_time_range_rule rule;
    const std::vector<std::pair<std::string, sub_time_interval>> cases = {
        {"RANGE($timestamp, +1h)", {identifier("$timestamp"), make(0, 0, 0, 3'600)}},
        {"RANGE($TIMESTAMP, + 1h)", {identifier("$timestamp"), make(0, 0, 0, 3'600)}},
        {"RANGE(t.$timestamp, -90min)", {identifier("t", "$timestamp"), make(0, 0, 0, -5'400)}},
        {"RANGE(now, now)", {identifier("now"), identifier("now")}},
        {"RANGE(now, -1h)", {identifier("now"), make(0, 0, 0, -3'600)}},
        {"RANGE(t.ts, 2020-01-01)", {identifier("t", "ts"), utc(2020, 1, 1)}},
        {"(2020-01-01, +90min)", {utc(2020, 1, 1), make(0, 0, 0, 5'400)}},
        {"RANGE(2021-01-01, 2021-02-01)", {utc(2021, 1, 1), utc(2021, 2, 1)}},
        {"(2021-02-01, 2021-01-01)", {utc(2021, 2, 1), utc(2021, 1, 1)}}, // not swapped
        {"RANGE(x, -1mon)", {identifier("x"), make(0, -1, 0)}},
        {"RANGE(x, +-1d)", {identifier("x"), make(0, 0, -1)}},
        // "-" negates every field: -1500ms moves a point back 1.5 s once added.
        {"RANGE(x, -1500ms)", {identifier("x"), make(0, 0, 0, -1, -500'000'000)}},
        {"RANGE(t.ts, -500ms)", {identifier("t", "ts"), make(0, 0, 0, 0, -500'000'000)}},
        // The most negative count has no positive twin: negation wraps to itself.
        {"RANGE(x, --2147483648y)", {identifier("x"), make(INT32_MIN, 0, 0)}},
        {"RANGE(\"my col\", 2021-01-01)", {identifier("my col"), utc(2021, 1, 1)}},
    };
    for (const auto& [text, expected] : cases) {
        sub_time_interval value;
        const auto run = run_grammar(rule, text, value);
        ASSERT_TRUE(run.matched) << text << run.error;
        EXPECT_EQ(value, expected) << text;
        EXPECT_EQ(run.rest, "") << text;
    }

    // A bound is an identifier before it is a time point: in DATE '...' the
    // word DATE is taken as a name, and the quoted date that follows it
    // stands where ")" belongs.
    for (const std::string text :
         {"RANGE(x)", "RANGE x, +1h", "RANGE(x, 1h)", "RANGE(x, y", "RANGE(\"my col\", DATE '2021-01-01')"}) {
        error_context context;
        sub_time_interval value;
        EXPECT_EQ(run_labelled(rule, text, value, context).error, "At line 1: expected preset.\n" + text + "\n     ^")
            << text;
    }
}

TEST(GroupedTimeRange, OrderedRangeAndGroupingDuration)
{
    const zdr::query::grammar::grouped_time_range_rule rule;
    const zdr::time::interval day{utc(2021, 1, 1), utc(2021, 1, 2)};
    const std::vector<std::pair<std::string, grouped_time_interval>> cases = {
        {"2021-01-01, 2021-01-02, 1h", {day, make(0, 0, 0, 3'600)}},
        {"2021-01-02, -1d, $timestamp", {day, make(0, 0, 0)}},
        {"2021-01-02, 2021-01-01, $TIMESTAMP", {day, make(0, 0, 0)}},
        {"2021-01-01, +1d, -1h", {day, make(0, 0, 0, -3'600)}}, // a negative grouping is kept
        {"2020-01-02, -1d, $timestamp", {{utc(2020, 1, 1), utc(2020, 1, 2)}, make(0, 0, 0)}},
    };
    for (const auto& [text, expected] : cases) {
        grouped_time_interval value;
        const auto run = run_grammar(rule, text, value);
        ASSERT_TRUE(run.matched) << text << run.error;
        EXPECT_EQ(value, expected) << text;
    }
    // Plain sequences: a mismatch is quiet and consumes nothing.
    for (const std::string text : {"2021-01-01, 2021-01-02", "2021-01-01, 2021-01-02, $timestampx",
                                   "2021-01-01, 1d, 1h", "(2021-01-01, 2021-01-02, 1h)"}) {
        grouped_time_interval value;
        const auto run = run_grammar(rule, text, value);
        EXPECT_FALSE(run.matched) << text;
        EXPECT_EQ(run.error, "") << text;
        EXPECT_EQ(run.rest, text) << text;
    }
}

TEST(TimePointsList, PointsInTheOrderWritten)
{
    const zdr::query::grammar::time_points_list_rule rule;
    std::vector<zdr::timespec> points;
    ASSERT_TRUE(run_grammar(rule, "(2021-01-02, 2021-01-01, 2021-01-02)", points).matched);
    EXPECT_EQ(points, (std::vector<zdr::timespec>{utc(2021, 1, 2), utc(2021, 1, 1), utc(2021, 1, 2)}));
    ASSERT_TRUE(run_grammar(rule, " ( epoch )", points).matched);
    EXPECT_EQ(points, (std::vector<zdr::timespec>{utc(1970, 1, 1)}));
    // A list that fails leaves the caller's value as it was.
    for (const std::string text : {"()", "2021-01-01", "(2021-01-01,)", "(2021-01-01"}) {
        const auto run = run_grammar(rule, text, points);
        EXPECT_FALSE(run.matched) << text;
        EXPECT_EQ(run.rest, text) << text;
        EXPECT_EQ(points, (std::vector<zdr::timespec>{utc(1970, 1, 1)})) << text;
    }
}

} // namespace

} // namespace test_sub_time_ranges
