// Counting and cutting time ranges along a shard width. Expected values are
// worked out by hand from the widths and ranges written in each case.
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "zdr/client/requests/range_buckets.hpp"

namespace {

using zdr::time::time_range;

constexpr std::int64_t hour_ms = 3'600'000;

time_range r(std::int64_t b, std::int64_t e, std::int64_t bns = 0, std::int64_t ens = 0)
{
    return {zdr::timespec{b, bns}, zdr::timespec{e, ens}};
}

TEST(RangeBuckets, Counts)
{
    struct case_ {
        time_range range;
        std::int64_t width;
        zdr::client::bucket_count expected;
    };
    const std::vector<case_> cases = {
        {r(0, 5400), hour_ms, {1, 1'800'000}},         // 90 minutes
        {r(0, 10800), hour_ms, {3, 0}},                // 3 hours
        {r(0, 59), hour_ms, {1, 59'000}},              // 0 raised to 1
        {r(0, 7200, 0, 999'999'999), hour_ms, {2, 0}}, // nanoseconds of the length dropped
        {r(100, 100), hour_ms, {1, 0}},                // empty
        {r(0, 10), 0, {1, 0}},                         // no width
    };
    for (const case_& c : cases)
        EXPECT_EQ(zdr::client::range_bucket_count(c.range, c.width), c.expected)
            << c.range.first.tv_sec << ".." << c.range.second.tv_sec << " / " << c.width;

    // Each range counts at least one; no width (0 or INT64_MAX) counts 1.
    const std::vector<time_range> list = {r(0, 10800), r(20000, 20000), r(30000, 30059)};
    EXPECT_EQ(zdr::client::count_range_buckets(list, hour_ms), 5);
    EXPECT_EQ(zdr::client::count_range_buckets(list, 0), 1);
    EXPECT_EQ(zdr::client::count_range_buckets(list, std::numeric_limits<std::int64_t>::max()), 1);

    EXPECT_TRUE(zdr::time::time_range_is_empty(r(7, 7, 3, 3)));
    EXPECT_FALSE(zdr::time::time_range_is_empty(r(7, 7, 3, 4)));
}

TEST(RangeBuckets, Intersections)
{
    time_range a = r(1, 5);
    EXPECT_EQ(zdr::client::intersect_range_bucket_count(a, r(3, 9), 1000), (zdr::client::bucket_count{2, 0}));
    EXPECT_EQ(a, r(3, 5));

    time_range apart = r(1, 2);
    EXPECT_EQ(zdr::client::intersect_range_bucket_count(apart, r(3, 4), 1000).count, 1);
    EXPECT_EQ(apart, r(1, 2));

    time_range touching = r(1, 3);
    EXPECT_EQ(zdr::client::intersect_range_bucket_count(touching, r(3, 4), 1000).count, 1);
    EXPECT_EQ(touching, r(1, 3));

    time_range empty = r(4, 4);
    EXPECT_EQ(zdr::client::intersect_range_bucket_count(empty, r(0, 9), 1000).count, 1);
    EXPECT_EQ(empty, r(4, 4));
}

TEST(RangeBuckets, Splits)
{
    struct case_ {
        std::vector<time_range> input;
        std::int64_t width;
        std::int64_t factor;
        std::vector<time_range> expected;
    };
    const std::int64_t h = 3600;
    const std::vector<case_> cases = {
        // 00:10 + 1 h = 01:10, up to the hour: 02:00.
        {{r(600, 3 * h)}, hour_ms, 1, {r(600, 2 * h), r(2 * h, 3 * h)}},
        {{r(600, 3 * h)}, hour_ms, 2, {r(600, 3 * h)}},
        {{r(0, 1800)}, hour_ms, 1, {r(0, 1800)}},
        // A begin with a nanosecond part rounds up to the next millisecond
        // first: 00:59:59.9990000001 + 1 h lands past 01:59:59.999 and on 02:00.
        {{r(h - 1, 4 * h, 999'000'001)}, hour_ms, 1, {r(h - 1, 2 * h, 999'000'001), r(2 * h, 3 * h), r(3 * h, 4 * h)}},
        // Empty and reversed ranges make nothing; two ranges cut apart.
        {{r(5, 5), r(9, 3), r(0, 2 * h), r(10 * h, 11 * h)}, hour_ms, 1, {r(0, h), r(h, 2 * h), r(10 * h, 11 * h)}},
        // No width, no factor: copies.
        {{r(0, 10 * h)}, 0, 1, {r(0, 10 * h)}},
        {{r(0, 10 * h)}, hour_ms, 0, {r(0, 10 * h)}},
    };
    for (const case_& c : cases) {
        std::vector<time_range> out = {r(1, 2)}; // replaced
        zdr::client::split_ranges_by_buckets(out, c.input, c.width, zdr::client::count_range_buckets(c.input, c.width),
                                             c.factor);
        EXPECT_EQ(out, c.expected) << c.input.front().first.tv_sec << " width " << c.width << " factor " << c.factor;
    }
}

} // namespace
