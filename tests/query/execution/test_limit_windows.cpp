// The spans a LIMIT read is cut to, over hand tables: the buckets a time-only
// GROUP BY keeps (a whole bucket at each edge, every range counted, the
// calendar's months), and the pieces of shards a read under a client-tested
// condition goes in.
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "zdr/query/execution/bucket_limit.hpp"
#include "zdr/query/execution/filtered_read.hpp"

namespace test_limit_windows {

namespace {

using namespace zdr::query;
using zdr::time::time_range;
using ranges = std::vector<time_range>;

constexpr std::int64_t day0 = 1704067200; // 2024-01-01T00:00:00Z

zdr::timespec at(std::int64_t seconds) { return {day0 + seconds, 0}; }
time_range span(std::int64_t from, std::int64_t to) { return {at(from), at(to)}; }
zdr::time::duration exact(std::int64_t seconds) { return {0, 0, 0, {seconds, 0}}; }
zdr::time::duration months(std::int32_t n) { return {0, n, 0, {}}; }

constexpr std::int64_t h = 3600;

TEST(LimitWindows, TimeBucketsKeepTheirFirstOrLastBucketsWhole)
{
    const struct {
        const char* what;
        ranges in;
        zdr::time::duration d;
        bool descending;
        std::uint64_t n;
        std::optional<time_range> window;
        ranges out;
    } cases[] = {
        {"3 of twelve hours", {span(0, 12 * h)}, exact(h), false, 3, span(0, 3 * h), {span(0, 3 * h)}},
        {"the last 3", {span(0, 12 * h)}, exact(h), true, 3, span(9 * h, 12 * h), {span(9 * h, 12 * h)}},
        // The first bucket holds 00:30 but starts at 00:00: two buckets end
        // at 02:00, not at 02:30.
        {"from inside a bucket", {span(h / 2, 12 * h)}, exact(h), false, 2, span(0, 2 * h), {span(h / 2, 2 * h)}},
        {"to inside a bucket, the last",
         {span(0, 12 * h + h / 2)},
         exact(h),
         true,
         2,
         span(11 * h, 13 * h),
         {span(11 * h, 12 * h + h / 2)}},
        // A first range of fewer buckets than the limit: the later ranges
        // give the rest.
        {"over two ranges",
         {span(0, h), span(5 * h, 12 * h)},
         exact(h),
         false,
         3,
         span(0, 7 * h),
         {span(0, h), span(5 * h, 7 * h)}},
        {"over three ranges, the last",
         {span(0, h), span(3 * h, 4 * h), span(5 * h, 6 * h)},
         exact(h),
         true,
         2,
         span(3 * h, 6 * h),
         {span(3 * h, 4 * h), span(5 * h, 6 * h)}},
        // Two ranges in one bucket make one row.
        {"two ranges, one bucket",
         {span(0, h / 4), span(h / 2, 3 * h)},
         exact(h),
         false,
         2,
         span(0, 2 * h),
         {span(0, h / 4), span(h / 2, 2 * h)}},
        // Months on the civil calendar: from January 31, January then
        // February (29 days in 2024).
        {"months",
         {span(30 * 24 * h, 200 * 24 * h)},
         months(1),
         false,
         2,
         span(0, 60 * 24 * h),
         {span(30 * 24 * h, 60 * 24 * h)}},
        {"no more buckets than the limit", {span(0, 3 * h)}, exact(h), false, 3, std::nullopt, {span(0, 3 * h)}},
        {"no limit", {span(0, 3 * h)}, exact(h), false, 0, std::nullopt, {span(0, 3 * h)}},
    };
    for (const auto& c : cases) {
        ranges r = c.in;
        const std::optional<time_range> window = limit_ranges_to_buckets(r, c.d, 0, c.descending, c.n);
        EXPECT_EQ(window, c.window) << c.what;
        EXPECT_EQ(r, c.out) << c.what;
    }
}

// Month buckets from an origin on January 31st, 2024 lie on Feb 29, Mar 31,
// Apr 30, May 31, Jun 30 (by hand): the window ends where the grid's next
// bucket starts, the last ones' window begins on a 30th and still reaches
// the 31st of May.
TEST(LimitWindows, MonthBucketsFromTheEndOfAMonth)
{
    constexpr std::int64_t jan31 = 30 * 24 * h;
    const zdr::time::duration month = months(1);
    const std::int64_t origin = (day0 + jan31) * 1'000'000'000;
    const std::int64_t feb29 = jan31 + 29 * 24 * h, mar31 = feb29 + 31 * 24 * h, apr30 = mar31 + 30 * 24 * h;
    const std::int64_t may31 = apr30 + 31 * 24 * h, jun15 = may31 + 15 * 24 * h, jun30 = may31 + 30 * 24 * h;
    const struct {
        const char* what;
        bool descending;
        std::uint64_t n;
        time_range window;
        ranges out;
    } cases[] = {
        {"the first 2", false, 2, span(jan31, mar31), {span(jan31, mar31)}},
        {"the first 3", false, 3, span(jan31, apr30), {span(jan31, apr30)}},
        {"the last 2", true, 2, span(apr30, jun30), {span(apr30, jun15)}},
    };
    for (const auto& c : cases) {
        ranges r{span(jan31, jun15)};
        EXPECT_EQ(limit_ranges_to_buckets(r, month, origin, c.descending, c.n), c.window) << c.what;
        EXPECT_EQ(r, c.out) << c.what;
    }
}

TEST(LimitWindows, ReadRangesFollowTheWindow)
{
    ranges whole;
    clamp_ranges_to_window(whole, span(0, h));
    EXPECT_EQ(whole, (ranges{span(0, h)})) << "the whole time line";
    ranges outside{span(2 * h, 3 * h)};
    clamp_ranges_to_window(outside, span(0, h));
    EXPECT_EQ(outside, (ranges{span(0, 0)})) << "nothing of the table in the window reads nothing";
    ranges two{span(0, h), span(2 * h, 4 * h)};
    clamp_ranges_to_window(two, span(h / 2, 3 * h));
    EXPECT_EQ(two, (ranges{span(h / 2, h), span(2 * h, 3 * h)}));
}

TEST(LimitWindows, PiecesAreRunsOfTheHeldShards)
{
    constexpr std::int64_t ms = 1000;
    const std::int64_t s0 = day0 * ms;
    const std::vector<std::int64_t> held{s0 - 60 * ms, s0, s0 + 60 * ms, s0 + 180 * ms, s0 + 240 * ms};
    // Minute shards: the one before the range and the one at its end are
    // not read; a gap in the shards is no piece.
    EXPECT_EQ(overlapping_shards({span(0, 240)}, held, 60 * ms),
              (std::vector<std::int64_t>{s0, s0 + 60 * ms, s0 + 180 * ms}));
    EXPECT_EQ(overlapping_shards({span(0, 30), span(200, 250)}, held, 60 * ms),
              (std::vector<std::int64_t>{s0, s0 + 180 * ms, s0 + 240 * ms}));
    EXPECT_TRUE(overlapping_shards({span(0, 240)}, held, 0).empty()) << "not cut into shards";
    EXPECT_TRUE(overlapping_shards({span(0, 240)}, held, std::numeric_limits<std::int64_t>::max()).empty());
    // A piece of shards [s0 + 1 min, s0 + 3 min] over the read's ranges.
    EXPECT_EQ(clamp_to_shards({span(0, 90), span(150, 400)}, s0 + 60 * ms, s0 + 180 * ms, 60 * ms),
              (ranges{span(60, 90), span(150, 240)}));
    // A shard before 1970 starts on its own millisecond.
    EXPECT_EQ(clamp_to_shards({{{-10, 0}, {10, 0}}}, -1500, -1500, 1000),
              (ranges{{{-2, 500'000'000}, {-1, 500'000'000}}}));
}

TEST(LimitWindows, PiecesDoubleUpToAboutAMillionRows)
{
    const struct {
        std::uint64_t width, rows, shards, next;
    } cases[] = {
        {1, 0, 0, 2},                // nothing read yet
        {1, 30'000, 1, 2},           // doubled
        {32, 30'000 * 63, 63, 34},   // at most 2^20 / 30,000 shards
        {64, 30'000 * 127, 127, 34}, // shrinks back to the bound
        {8, 4'000'000, 2, 1},        // shards larger than the bound: one at a time
        {4, 5, 7, 8},                // small shards
        {std::uint64_t{1} << 63, 1, 1, 1'048'576},
    };
    for (const auto& c : cases)
        EXPECT_EQ(next_piece_width(c.width, c.rows, c.shards), c.next) << c.width << " " << c.rows << " " << c.shards;
}

} // namespace

} // namespace test_limit_windows
