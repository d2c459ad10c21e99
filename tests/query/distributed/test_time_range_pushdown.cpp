// `$timestamp` comparisons under the top-level ANDs of a read's condition
// narrow the read's time ranges and leave the condition as true; everything
// else stays for the nodes. Expected ranges worked out by hand.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zdr/query/common/time_range_pushdown.hpp"
#include "zdr/query/expression/factories.hpp"

namespace test_time_range_pushdown {

namespace {

using namespace zdr::query;
using zdr::time::time_range;
using cond = conditional_expression;

const cond ts{identifier{"$timestamp"}};
const cond price{identifier{"price"}};
constexpr zdr::timespec far_end{95'617'584'000, 0};

cond at(std::int64_t s, std::int64_t ns = 0) { return cond{zdr::timespec{s, ns}}; }

TEST(TimeRangePushdown, ComparisonsNarrowEveryRange)
{
    const std::vector<time_range> two = {{{0, 0}, {100, 0}}, {{200, 0}, {300, 0}}};
    struct row {
        const char* what;
        cond c;
        std::vector<time_range> expected;
    };
    const row rows[] = {
        {"$timestamp >= 50",
         make_conditional_greater_equal_node(ts, at(50)),
         {{{50, 0}, {100, 0}}, {{200, 0}, {300, 0}}}},
        {"$timestamp > 50", make_conditional_greater_node(ts, at(50)), {{{50, 1}, {100, 0}}, {{200, 0}, {300, 0}}}},
        {"$timestamp < 250", make_conditional_less_node(ts, at(250)), {{{0, 0}, {100, 0}}, {{200, 0}, {250, 0}}}},
        {"$timestamp <= 250",
         make_conditional_less_equal_node(ts, at(250)),
         {{{0, 0}, {100, 0}}, {{200, 0}, {250, 1}}}},
        {"$timestamp = 250", make_conditional_equal_node(ts, at(250)), {{{250, 0}, {250, 0}}, {{250, 0}, {250, 1}}}},
        // The literal on the left mirrors the operator.
        {"250 > $timestamp", make_conditional_greater_node(at(250), ts), {{{0, 0}, {100, 0}}, {{200, 0}, {250, 0}}}},
        {"50 <= $timestamp", make_conditional_less_equal_node(at(50), ts), {{{50, 0}, {100, 0}}, {{200, 0}, {300, 0}}}},
        // A window disjoint from a range empties it (begin = end) but keeps it.
        {"$timestamp >= 150 AND $timestamp < 160",
         make_conditional_and_node(make_conditional_greater_equal_node(ts, at(150)),
                                   make_conditional_less_node(ts, at(160))),
         {{{150, 0}, {150, 0}}, {{200, 0}, {200, 0}}}},
        // A carry into the seconds.
        {"$timestamp > 99.999999999",
         make_conditional_greater_node(ts, at(99, 999'999'999)),
         {{{100, 0}, {100, 0}}, {{200, 0}, {300, 0}}}},
    };
    for (const row& r : rows) {
        std::vector<time_range> ranges = two;
        const cond sent = push_down_time_ranges(ranges, r.c);
        EXPECT_EQ(ranges, r.expected) << r.what;
        // Every comparison became true; an AND of two stays an AND of trues.
        const cond expected_sent =
            r.c.tag() == 14 ? cond{make_conditional_and_node(cond{true}, cond{true})} : cond{true};
        EXPECT_EQ(sent, expected_sent) << r.what;
    }
}

TEST(TimeRangePushdown, OnlyTopLevelTimestampComparisonsAreFolded)
{
    // $timestamp >= 10 AND price > 3 AND $timestamp < 20: both time
    // comparisons become true, the price test stays where it was.
    const cond price_test = make_conditional_greater_node(price, cond{std::int64_t{3}});
    const cond original = make_conditional_and_node(
        make_conditional_and_node(make_conditional_greater_equal_node(ts, at(10)), price_test),
        make_conditional_less_node(ts, at(20)));
    const cond copy_before = original;
    std::vector<time_range> ranges = {{{0, 0}, {100, 0}}};
    const cond sent = push_down_time_ranges(ranges, original);
    EXPECT_EQ(ranges, (std::vector<time_range>{{{10, 0}, {20, 0}}}));
    EXPECT_EQ(sent, make_conditional_and_node(make_conditional_and_node(cond{true}, price_test), cond{true}));
    // The caller's tree (and every holder of its nodes) keeps its comparisons.
    EXPECT_EQ(original, copy_before);
    EXPECT_NE(original, sent);

    // Left alone: under OR, under NOT, a qualified `$timestamp`, another
    // column compared with a time, `$timestamp` against a non-literal, and
    // not-equal.
    const cond kept[] = {
        make_conditional_or_node(make_conditional_less_node(ts, at(5)), price_test),
        make_conditional_not_node(make_conditional_less_node(ts, at(5))),
        make_conditional_less_node(cond{identifier{"t", "$timestamp"}}, at(5)),
        make_conditional_less_node(cond{identifier{"at"}}, at(5)),
        make_conditional_less_node(ts, cond{identifier{"at"}}),
        make_conditional_not_equal_node(ts, at(5)),
    };
    for (const cond& c : kept) {
        std::vector<time_range> r = {{{0, 0}, {100, 0}}};
        EXPECT_EQ(push_down_time_ranges(r, c), c);
        EXPECT_EQ(r, (std::vector<time_range>{{{0, 0}, {100, 0}}}));
    }
}

TEST(TimeRangePushdown, RangesAreNormalisedAndUpperBoundsStartAtTheEpoch)
{
    // Unsorted, touching and empty ranges: merged and sorted, the empty one
    // dropped, before anything is narrowed.
    std::vector<time_range> ranges = {{{50, 0}, {60, 0}}, {{5, 0}, {5, 0}}, {{-100, 0}, {50, 0}}};
    EXPECT_EQ(push_down_time_ranges(ranges, cond{true}), cond{true});
    EXPECT_EQ(ranges, (std::vector<time_range>{{{-100, 0}, {60, 0}}}));

    // An upper bound starts the range at the epoch: the part before 1970
    // goes, and a bound before the epoch leaves an empty range.
    ranges = {{{-1000, 0}, {1000, 0}}};
    (void)push_down_time_ranges(ranges, make_conditional_less_node(ts, at(500)));
    EXPECT_EQ(ranges, (std::vector<time_range>{{{0, 0}, {500, 0}}}));
    ranges = {{{-1000, 0}, {1000, 0}}};
    (void)push_down_time_ranges(ranges, make_conditional_less_equal_node(ts, at(-10)));
    EXPECT_EQ(ranges, (std::vector<time_range>{{{0, 0}, {0, 0}}}));
    // A lower bound and an equality keep the time as written.
    ranges = {{{-1000, 0}, far_end}};
    (void)push_down_time_ranges(ranges, make_conditional_greater_equal_node(ts, at(-20)));
    EXPECT_EQ(ranges, (std::vector<time_range>{{{-20, 0}, far_end}}));
    ranges = {{{-1000, 0}, {1000, 0}}};
    (void)push_down_time_ranges(ranges, make_conditional_equal_node(ts, at(-20)));
    EXPECT_EQ(ranges, (std::vector<time_range>{{{-20, 0}, {-20, 1}}}));
}

TEST(TimeRangePushdown, ZonedTimestampComparisonsNarrowByTheZonesOffsets)
{
    // Times are UTC seconds (worked out with Python's zoneinfo): Paris is
    // +1 h in January; on 2024-03-31 at 01:00 UTC (1711846800) it goes from
    // +1 h to +2 h. L = 2024-03-31T02:30:00 read as UTC is 1711852200.
    const cond paris = make_conditional_at_time_zone_node(ts, "Europe/Paris");
    constexpr std::int64_t january = 1705320000; // 2024-01-15T12:00:00
    constexpr std::int64_t spring = 1711852200;
    const std::vector<time_range> all = {{{0, 0}, far_end}};
    struct row {
        const char* what;
        cond c;
        std::vector<time_range> expected;
        bool kept = false; // the comparison stays in the condition
    };
    const row rows[] = {
        {"January <", make_conditional_less_node(paris, at(january)), {{{0, 0}, {january - 3600, 0}}}},
        {"January >=", make_conditional_greater_equal_node(paris, at(january)), {{{january - 3600, 0}, far_end}}},
        {"January =", make_conditional_equal_node(paris, at(january)), {{{january - 3600, 0}, {january - 3600, 1}}}},
        {"January, literal first", make_conditional_greater_node(at(january), paris), {{{0, 0}, {january - 3600, 0}}}},
        // Near the change every row that can pass stays: the rows before
        // 01:00 UTC pass `< L` up to L - 1 h, the offset at L (+2 h) would
        // end the range half an hour early. The ranges only bound the rows,
        // so the comparison stays.
        {"spring <", make_conditional_less_node(paris, at(spring)), {{{0, 0}, {spring - 3600, 0}}}, true},
        {"spring >", make_conditional_greater_node(paris, at(spring)), {{{spring - 7200, 1}, far_end}}, true},
        // Before the epoch once shifted: the epoch.
        {"UTC+14 before 1970",
         make_conditional_less_node(make_conditional_at_time_zone_node(ts, "Etc/GMT-14"), at(3600)),
         {{{0, 0}, {0, 0}}}},
    };
    for (const row& r : rows) {
        std::vector<time_range> ranges = all;
        EXPECT_EQ(push_down_time_ranges(ranges, r.c), r.kept ? r.c : cond{true}) << r.what;
        EXPECT_EQ(ranges, r.expected) << r.what;
    }
    // An unknown zone leaves the comparison to the nodes.
    const cond unknown = make_conditional_less_node(make_conditional_at_time_zone_node(ts, "Nowhere/Land"), at(10));
    std::vector<time_range> ranges = all;
    EXPECT_EQ(push_down_time_ranges(ranges, unknown), unknown);
    EXPECT_EQ(ranges, all);
}

} // namespace

} // namespace test_time_range_pushdown
