// Flooring a timestamp to its bucket start on the grid of a duration at an
// origin, exact and calendar durations, and the start of the bucket after.
// The table's expected starts and the grids of calendar_grid_cases.hpp come
// from bucket_floor_oracle.py (Python's datetime, searching the grid).
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "tests/query_results/calendar_grid_cases.hpp"
#include "zdr/query_results/column/bucket_start.hpp"
#include "zdr/sys/result_code.hpp"

namespace {

using zdr::query::truncate_timestamp_to_duration;

struct floor_case {
    std::int64_t seconds;
    std::int64_t nanoseconds;
    struct {
        std::int32_t years, months, days;
        std::int64_t seconds, nanoseconds;
    } duration;
    std::int64_t origin_seconds;
    std::int64_t expected_ns; // since the epoch
};

zdr::time::duration duration_of(const floor_case& c)
{
    zdr::time::duration d{};
    d.years = c.duration.years;
    d.months = c.duration.months;
    d.days = c.duration.days;
    d.exact = {c.duration.seconds, c.duration.nanoseconds};
    return d;
}

std::int64_t ns_of(const zdr::timespec& t) { return t.tv_sec * 1'000'000'000 + t.tv_nsec; }

TEST(BucketFloor, GridPointsMatchTheCalendarOracle)
{
    // bucket_floor_oracle.py
    const std::vector<floor_case> cases = {
        {1710499032, 500000000, {0, 0, 0, 3600, 0}, 0, 1710496800000000000}, // 2024-03-15T10:37:12.5, 1h
        {100, 0, {0, 0, 0, 90, 0}, 30, 30000000000},                         // 90 s from 30 s
        {120, 0, {0, 0, 0, 90, 0}, 30, 120000000000},                        // a grid point maps to itself
        {1, 300000000, {0, 0, 0, 0, 250000000}, 0, 1250000000},              // 250 ms
        {1710460800, 0, {0, 0, 7, 0, 0}, 345600, 1710115200000000000},       // weeks from a Monday
        {1710489600, 0, {0, 0, 1, 0, 0}, 34200, 1710408600000000000},        // 1d at 09:30, before 09:30
        {1710496800, 0, {0, 0, 1, 0, 0}, 34200, 1710495000000000000},        // 1d at 09:30, after
        {1710460800, 0, {0, 3, 0, 0, 0}, 0, 1704067200000000000},            // quarters
        {1711929600, 0, {0, 3, 0, 0, 0}, 0, 1711929600000000000},            //
        {1715731200, 0, {0, 1, 0, 0, 0}, 2592000, 1714435200000000000},      // origin day 31: April 30th
        {1717156800, 0, {0, 1, 0, 0, 0}, 2592000, 1717113600000000000},      //
        {1710460800, 0, {1, 0, 0, 0, 0}, 15638400, 1688169600000000000},     // years from July 1st
        {1722470400, 0, {1, 0, 0, 0, 0}, 15638400, 1719792000000000000},     //
        {1710460800, 0, {0, 1, 1, 0, 0}, 0, 1708819200000000000},            // 1 month 1 day = 31 days
        {1710460800, 0, {1, 0, 1, 0, 0}, 0, 1707609600000000000},            // 1 year 1 day = 366 days
        {1707552000, 0, {0, 1, 0, 0, 0}, 952679700, 1704878100000000000},    // months keep 09:15
        {1707559200, 0, {0, 1, 0, 0, 0}, 952679700, 1707556500000000000},    //
        {1685577600, 0, {1, 0, 0, 0, 0}, 951782400, 1677542400000000000},    // Feb 29 origin: Feb 28th
        {1717200000, 0, {1, 0, 0, 0, 0}, 951782400, 1709164800000000000},    //   and Feb 29 in 2024
        {1577836800, 0, {0, 2, 0, 0, 0}, 1718409600, 1576368000000000000},   // before the origin
        {1577836800, 0, {5, 0, 0, 0, 0}, 1718409600, 1560556800000000000},   //
        {10, 0, {0, 0, 0, 60, 0}, 30, -30000000000},                         //
        {1717422449, 123456789, {0, 0, 0, 1, 0}, 0, 1717422449000000000},    // seconds .. years
        {1717422449, 123456789, {0, 0, 0, 60, 0}, 0, 1717422420000000000},   //
        {1717422449, 123456789, {0, 0, 0, 900, 0}, 0, 1717422300000000000},  //
        {1717422449, 123456789, {0, 0, 1, 0, 0}, 0, 1717372800000000000},    //
        {1717422449, 123456789, {0, 1, 0, 0, 0}, 0, 1717200000000000000},    //
        {1717422449, 123456789, {1, 0, 0, 0, 0}, 0, 1704067200000000000},    //
    };
    for (const floor_case& c : cases) {
        const zdr::timespec t{c.seconds, c.nanoseconds};
        const zdr::timespec got = truncate_timestamp_to_duration(t, duration_of(c), {c.origin_seconds, 0});
        EXPECT_EQ(ns_of(got), c.expected_ns) << c.seconds << "." << c.nanoseconds << " origin " << c.origin_seconds;
        EXPECT_GE(got.tv_nsec, 0);
        EXPECT_LT(got.tv_nsec, 1'000'000'000);
        // The same through the nanosecond-origin form.
        EXPECT_EQ(ns_of(zdr::query::bucket_start(t, duration_of(c), c.origin_seconds * 1'000'000'000)), c.expected_ns);
    }
}

// Every point of a month or year grid floors to itself, the nanosecond
// before it to the point before, and the next start after either is the
// next point: from every day of the month, before the origin (k < 0) and
// after it, over leap and common years.
TEST(BucketFloor, CalendarGridsClampEveryPointFromTheOrigin)
{
    for (const calendar_grid::grid_case& c : calendar_grid::cases) {
        zdr::time::duration d{};
        d.years = c.years;
        d.months = c.months;
        const zdr::timespec origin{c.origin_seconds, c.origin_nanoseconds};
        const std::int64_t origin_ns = c.origin_seconds * 1'000'000'000 + c.origin_nanoseconds;
        const auto point = [&](std::size_t i) { return zdr::timespec{c.point_seconds[i], c.origin_nanoseconds}; };
        for (std::size_t i = 0; i < c.point_seconds.size(); ++i) {
            const zdr::timespec p = point(i);
            const auto k = c.first_k + static_cast<std::int64_t>(i);
            const zdr::timespec before =
                p.tv_nsec == 0 ? zdr::timespec{p.tv_sec - 1, 999'999'999} : zdr::timespec{p.tv_sec, p.tv_nsec - 1};
            EXPECT_EQ(truncate_timestamp_to_duration(p, d, origin), p) << c.origin_seconds << " k " << k;
            if (i + 1 < c.point_seconds.size()) {
                EXPECT_EQ(zdr::query::next_bucket_start(p, d, origin_ns), point(i + 1))
                    << c.origin_seconds << " k " << k;
                // A time inside the bucket, a day before its end.
                const zdr::timespec inside{point(i + 1).tv_sec - 86'400, p.tv_nsec};
                EXPECT_EQ(zdr::query::bucket_start(inside, d, origin_ns), p) << c.origin_seconds << " k " << k;
            }
            if (i == 0) continue;
            EXPECT_EQ(truncate_timestamp_to_duration(before, d, origin), point(i - 1))
                << c.origin_seconds << " k " << k;
            EXPECT_EQ(zdr::query::next_bucket_start(before, d, origin_ns), p) << c.origin_seconds << " k " << k;
        }
    }
}

// The start after a bucket of an exact or day duration is one period on,
// from anywhere in the bucket; past the last representable time it holds
// there, so a walk sees no progress and stops.
TEST(BucketFloor, NextStartOfExactAndDayGridsAndTheEndOfTime)
{
    zdr::time::duration hour{};
    hour.exact = {3600, 0};
    zdr::time::duration week{};
    week.days = 7;
    zdr::time::duration month{};
    month.months = 1;
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    const struct {
        zdr::timespec t;
        zdr::time::duration d;
        std::int64_t origin_ns;
        zdr::timespec next;
    } cases[] = {
        {{1710499032, 500000000}, hour, 0, {1710500400, 0}},                // 10:37:12.5 -> 11:00
        {{1710496800, 0}, hour, 0, {1710500400, 0}},                        // from a grid point
        {{1710460800, 0}, week, 345600 * 1'000'000'000LL, {1710720000, 0}}, // Friday -> Monday 2024-03-18
        {{100, 0}, hour, 1'800'000'000'000, {1800, 0}},                     // before an origin at 00:30
        {{max - 10, 0}, hour, 0, {max, 999'999'999}},
        {{max - 86'400, 0}, month, 0, {max, 999'999'999}},
    };
    for (const auto& c : cases) EXPECT_EQ(zdr::query::next_bucket_start(c.t, c.d, c.origin_ns), c.next) << c.t.tv_sec;
    EXPECT_EQ(zdr::query::next_bucket_start(zdr::null_timespec, month, 0), zdr::null_timespec);
    EXPECT_EQ(zdr::query::next_bucket_start({77, 5}, zdr::time::duration{}, 0), (zdr::timespec{77, 5}));
    zdr::time::duration both{};
    both.months = 1;
    both.exact = {1, 0};
    EXPECT_THROW((void)zdr::query::next_bucket_start({5, 0}, both, 0), zdr::api_exception);
}

// Exact grids whose nanosecond offsets from the origin lie about the ends
// of 64 bits, before 1970 and after, and periods longer than 64 bits of
// nanoseconds: the start floors (never truncates), the next start is one
// period on (held at the end of time), and stepping from the start by the
// split period gives that same next start.
TEST(BucketFloor, ExactGridsAboutTheEndsOfSixtyFourBits)
{
    // bucket_floor_oracle.py wide
    const struct {
        std::int64_t seconds, nanoseconds, step_seconds, step_nanoseconds, origin_ns;
        std::int64_t start_seconds, start_nanoseconds, next_seconds, next_nanoseconds;
    } cases[] = {
        {-1, 999999999, 60, 0, 0, -60, 0, 0, 0},
        {-61, 5, 60, 0, 0, -120, 0, -60, 0},
        {-1, 0, 0, 7, 3, -2, 999999995, -1, 2},
        {9223372036, 854775807, 60, 0, 0, 9223372020, 0, 9223372080, 0},
        {9223372036, 854775808, 60, 0, 0, 9223372020, 0, 9223372080, 0},
        {-9223372037, 145224192, 60, 0, 0, -9223372080, 0, -9223372020, 0},
        {-9223372037, 145224191, 60, 0, 0, -9223372080, 0, -9223372020, 0},
        {4000000000000, 123, 3600, 0, 7000000000, 3999999999607, 0, 4000000003207, 0},
        {-4000000000000, 123, 3600, 0, 7000000000, -4000000003193, 0, -3999999999593, 0},
        {9000000000, 0, 60, 0, std::numeric_limits<std::int64_t>::min(), 8999999983, 145224192, 9000000043, 145224192},
        {-9000000000, 0, 60, 0, 9223372036854775807, -9000000044, 854775807, -8999999984, 854775807},
        {1457740800, 42, 10000000000, 0, 0, 0, 0, 10000000000, 0},
        {-1457740800, 42, 10000000000, 0, 0, -10000000000, 0, 0, 0},
        {1457740800, 999999999, 60, 0, 1457740830000000000, 1457740770, 0, 1457740830, 0},
        {9223372036854775807, 999999999, 3600, 0, 0, 9223372036854774000, 0, 9223372036854775807, 999999999},
    };
    for (const auto& c : cases) {
        zdr::time::duration d{};
        d.exact = {c.step_seconds, c.step_nanoseconds};
        const zdr::timespec t{c.seconds, c.nanoseconds};
        const zdr::timespec start{c.start_seconds, c.start_nanoseconds};
        const zdr::timespec next{c.next_seconds, c.next_nanoseconds};
        EXPECT_EQ(zdr::query::bucket_start(t, d, c.origin_ns), start) << c.seconds << "." << c.nanoseconds;
        EXPECT_EQ(zdr::query::next_bucket_start(t, d, c.origin_ns), next) << c.seconds << "." << c.nanoseconds;
        const std::optional<zdr::query::exact_period> period = zdr::query::exact_period_of(d);
        ASSERT_TRUE(period.has_value());
        EXPECT_EQ(zdr::query::step_from_point(start, *period), next) << c.seconds << "." << c.nanoseconds;
    }
    zdr::time::duration month{};
    month.months = 1;
    EXPECT_FALSE(zdr::query::exact_period_of(month).has_value());
    EXPECT_FALSE(zdr::query::exact_period_of(zdr::time::duration{}).has_value());
}

TEST(BucketFloor, NullZeroAndRefusedDurations)
{
    zdr::time::duration hour{};
    hour.exact = {3600, 0};
    EXPECT_EQ(truncate_timestamp_to_duration(zdr::null_timespec, hour, {0, 0}), zdr::null_timespec);
    EXPECT_EQ(truncate_timestamp_to_duration({77, 5}, zdr::time::duration{}, {0, 0}), (zdr::timespec{77, 5}));

    zdr::time::duration both{};
    both.days = 1;
    both.exact = {1, 0};
    try {
        (void)truncate_timestamp_to_duration({5, 0}, both, {0, 0});
        ADD_FAILURE() << "a date-and-time duration was accepted";
    } catch (const zdr::api_exception& e) {
        EXPECT_STREQ(e.what(), "cannot handle a duration with both date and time");
    }
    zdr::time::duration negative{};
    negative.months = -1;
    EXPECT_THROW((void)truncate_timestamp_to_duration({5, 0}, negative, {0, 0}), zdr::api_exception);
}

} // namespace
