#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <date/date.h>
#include <gtest/gtest.h>

#include "zdr/time/arithmetic.hpp"
#include "zdr/time/calendar.hpp"
#include "zdr/time/text.hpp"

namespace {

using zdr::timespec;
using zdr::time::duration;

// Time points built with the date library, independently of the code under test.
timespec at(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0, std::int64_t ns = 0)
{
    const date::sys_days day{date::year{y} / date::month{m} / date::day{d}};
    const std::int64_t seconds = std::int64_t{day.time_since_epoch().count()} * 86'400 + hh * 3600 + mm * 60 + ss;
    return timespec{seconds, ns};
}

std::string show(const timespec& t)
{
    return zdr::time::format_utc_seconds(t) + "+" + std::to_string(t.tv_nsec) + "ns";
}

duration years(std::int32_t n) { return duration{n, 0, 0, {}}; }
duration months(std::int32_t n) { return duration{0, n, 0, {}}; }
duration days(std::int32_t n) { return duration{0, 0, n, {}}; }

struct calendar_case {
    const char* what;
    timespec from;
    duration amount;
    int sign;
    timespec expected;
};

TEST(TimeArithmetic, CalendarSteps)
{
    const std::vector<calendar_case> cases = {
        {"month end clamps to February", at(2023, 1, 31, 10), months(1), +1, at(2023, 2, 28, 10)},
        {"leap February", at(2024, 1, 31, 10), months(1), +1, at(2024, 2, 29, 10)},
        {"minus a month into leap February", at(2024, 3, 31), months(1), -1, at(2024, 2, 29)},
        {"leap day plus a year", at(2024, 2, 29, 12, 34, 56, 500'000'000), years(1), +1,
         at(2025, 2, 28, 12, 34, 56, 500'000'000)},
        {"leap day plus 4 years into 2000", at(1996, 2, 29), years(4), +1, at(2000, 2, 29)},
        {"leap day plus 4 years into 2100", at(2096, 2, 29), years(4), +1, at(2100, 2, 28)},
        {"negative months across a year", at(2024, 1, 15), months(-1), +1, at(2023, 12, 15)},
        {"minus 14 months", at(2024, 3, 15), months(-14), +1, at(2023, 1, 15)},
        {"December plus a month", at(2024, 12, 15), months(1), +1, at(2025, 1, 15)},
        {"years win over days", at(2024, 5, 6, 7), duration{1, 0, 10, {}}, +1, at(2025, 5, 6, 7)},
        {"months win over the exact part", at(2024, 5, 6, 7), duration{0, 1, 0, {3600, 0}}, +1, at(2024, 6, 6, 7)},
        {"exact part alone", at(2024, 5, 6, 7), duration{0, 0, 0, {90, 0}}, +1, at(2024, 5, 6, 7, 1, 30)},
        {"day before the epoch plus a day", timespec{-1, 0}, days(1), +1, at(1970, 1, 1, 23, 59, 59)},
        {"days across a leap day", at(2024, 2, 28, 6), days(2), +1, at(2024, 3, 1, 6)},
        {"days subtracted", at(2024, 3, 1, 6), days(2), -1, at(2024, 2, 28, 6)},
        {"weeks are days", at(2024, 1, 1), duration{0, 0, 14, {}}, +1, at(2024, 1, 15)},
        {"negative exact part borrows a second", timespec{10, 100}, duration{0, 0, 0, {0, 200}}, -1,
         timespec{9, 999'999'900}},
        {"years before year 0", at(1, 3, 1), years(2), -1, at(-1, 3, 1)},
        {"leap day of year 0 minus 4 years", at(0, 2, 29), years(4), -1, at(-4, 2, 29)},
    };
    for (const auto& c : cases) {
        timespec out{};
        if (c.sign > 0)
            zdr::time::add_interval(out, c.from, c.amount);
        else
            zdr::time::sub_interval(out, c.from, c.amount);
        EXPECT_EQ(out, c.expected) << c.what << ": got " << show(out) << ", expected " << show(c.expected);
    }
}

TEST(TimeArithmetic, ZeroAmountsLeaveThePointAsItIs)
{
    // Not normalised on purpose: a zero amount must not even normalise it.
    const timespec odd{5, 1'500'000'000};
    timespec out{};
    EXPECT_EQ(zdr::time::add_interval(out, odd, duration{}), odd);
    EXPECT_EQ(zdr::time::sub_interval(out, odd, duration{}), odd);

    timespec t = odd;
    EXPECT_EQ(zdr::time::add_duration(t, timespec{0, 0}), odd);
    EXPECT_EQ(zdr::time::sub_duration(t, timespec{0, 0}), odd);
    EXPECT_EQ(zdr::time::add_nanoseconds(t, 0), odd);
    EXPECT_EQ(zdr::time::add_milliseconds(t, 0), odd);
    EXPECT_EQ(zdr::time::sub_nanoseconds(t, 0), odd);
}

struct exact_case {
    const char* what;
    timespec (*op)(timespec, std::int64_t, timespec);
    timespec point;
    std::int64_t count; // for the count operations
    timespec amount;    // for the duration operations
    timespec expected;
};

timespec add_ns(timespec t, std::int64_t n, timespec) { return zdr::time::add_nanoseconds(t, n); }
timespec sub_ns(timespec t, std::int64_t n, timespec) { return zdr::time::sub_nanoseconds(t, n); }
timespec add_ms(timespec t, std::int64_t n, timespec) { return zdr::time::add_milliseconds(t, n); }
timespec add_d(timespec t, std::int64_t, timespec a) { return zdr::time::add_duration(t, a); }
timespec sub_d(timespec t, std::int64_t, timespec a) { return zdr::time::sub_duration(t, a); }

TEST(TimeArithmetic, ExactAmounts)
{
    constexpr std::int64_t min64 = std::numeric_limits<std::int64_t>::min();
    const std::vector<exact_case> cases = {
        {"add -1 ns to zero", add_ns, {0, 0}, -1, {}, {-1, 999'999'999}},
        {"add 1.5 s carrying", add_ns, {10, 600'000'000}, 1'500'000'000, {}, {12, 100'000'000}},
        {"add the most negative count", add_ns, {0, 0}, min64, {}, {-9'223'372'037, 145'224'192}},
        {"add milliseconds", add_ms, {0, 0}, 1'500, {}, {1, 500'000'000}},
        {"add negative milliseconds", add_ms, {0, 0}, -1'500, {}, {-2, 500'000'000}},
        {"sub more than the point", sub_ns, {5, 0}, 5'000'000'001, {}, {0, 0}},
        {"sub a negative count adds", sub_ns, {5, 0}, -1, {}, {5, 1}},
        {"sub exactly the point", sub_ns, {5, 0}, 5'000'000'000, {}, {0, 0}},
        {"sub from a negative point clamps", sub_ns, {-10, 0}, 1, {}, {0, 0}},
        {"sub within the point", sub_ns, {5, 0}, 1, {}, {4, 999'999'999}},
        {"add a duration", add_d, {1, 900'000'000}, 0, {2, 200'000'000}, {4, 100'000'000}},
        {"sub a larger duration", sub_d, {5, 0}, 0, {7, 0}, {0, 0}},
        {"sub a duration larger by 1 ns", sub_d, {5, 0}, 0, {5, 1}, {0, 0}},
        {"sub from a negative point", sub_d, {-10, 0}, 0, {1, 0}, {0, 0}},
        {"sub a negative duration", sub_d, {5, 0}, 0, {-3, 0}, {8, 0}},
        {"sub a duration borrowing", sub_d, {5, 100}, 0, {1, 200}, {3, 999'999'900}},
    };
    for (const auto& c : cases) {
        const timespec got = c.op(c.point, c.count, c.amount);
        EXPECT_EQ(got, c.expected) << c.what << ": got (" << got.tv_sec << ", " << got.tv_nsec << ")";
    }
}

TEST(TimeArithmetic, ProtocolEpochIs2008InTicks)
{
    EXPECT_EQ(zdr::time::protocol_epoch, 11'991'456'000'000'000);
    EXPECT_EQ(zdr::time::protocol_epoch / 10'000'000, at(2008, 1, 1).tv_sec);
}

TEST(Calendar, DayCountsAgreeWithTheDateLibrary)
{
    // Every day from 2000 BC to AD 4000 in steps, plus the era boundaries.
    std::vector<std::int64_t> day_counts;
    for (std::int64_t d = -1'450'000; d <= 760'000; d += 13) day_counts.push_back(d);
    for (std::int64_t d : {-719'468, -719'469, -719'468 - 146'097, -1, 0, 1, 11'016, 10'957}) day_counts.push_back(d);

    for (const std::int64_t d : day_counts) {
        const date::year_month_day expected{date::sys_days{date::days{d}}};
        const zdr::time::civil_date got = zdr::time::civil_from_days(d);
        ASSERT_EQ(got.year, static_cast<int>(expected.year())) << d;
        ASSERT_EQ(got.month, static_cast<unsigned>(expected.month())) << d;
        ASSERT_EQ(got.day, static_cast<unsigned>(expected.day())) << d;
        ASSERT_EQ(zdr::time::days_from_civil(got), d);
        ASSERT_EQ(zdr::time::is_leap_year(got.year), expected.year().is_leap()) << d;
    }
}

TEST(Calendar, MonthStepsAgreeWithTheDateLibrary)
{
    std::mt19937_64 rng(20240229);
    std::uniform_int_distribution<std::int64_t> day_dist(-800'000, 800'000);
    std::uniform_int_distribution<std::int64_t> sod_dist(0, 86'399);
    std::uniform_int_distribution<std::int32_t> month_dist(-3'000, 3'000);
    for (int i = 0; i < 20'000; ++i) {
        const std::int64_t day = day_dist(rng);
        const std::int64_t sod = sod_dist(rng);
        const std::int32_t n = month_dist(rng);
        const timespec from{day * 86'400 + sod, 123};

        const date::year_month_day ymd{date::sys_days{date::days{day}}};
        date::year_month_day target = ymd + date::months{n};
        if (!target.ok()) target = date::year_month_day_last{target.year(), date::month_day_last{target.month()}};
        const timespec expected{std::int64_t{date::sys_days{target}.time_since_epoch().count()} * 86'400 + sod, 123};

        timespec got{};
        zdr::time::add_interval(got, from, months(n));
        ASSERT_EQ(got, expected) << show(from) << " + " << n << " months";
        zdr::time::sub_interval(got, from, months(-n));
        ASSERT_EQ(got, expected) << show(from) << " - " << -n << " months";
    }
}

TEST(TimeArithmetic, ExtremeValuesWrapWithoutTrapping)
{
    // Far outside any real date: the operations must stay defined (this runs
    // under UBSan in the sanitizer preset) and keep tv_nsec in range.
    constexpr std::int64_t max64 = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t min64 = std::numeric_limits<std::int64_t>::min();
    timespec t{max64, 999'999'999};
    zdr::time::add_nanoseconds(t, 1);
    EXPECT_EQ(t, (timespec{min64, 0}));

    for (const timespec from : {timespec{min64, 0}, timespec{max64, 999'999'999}}) {
        for (const duration d :
             {years(std::numeric_limits<std::int32_t>::max()), months(std::numeric_limits<std::int32_t>::min()),
              days(std::numeric_limits<std::int32_t>::max()), duration{0, 0, 0, {min64, min64}}}) {
            timespec out{};
            zdr::time::add_interval(out, from, d);
            EXPECT_GE(out.tv_nsec, 0);
            EXPECT_LT(out.tv_nsec, 1'000'000'000);
            zdr::time::sub_interval(out, from, d);
            EXPECT_GE(out.tv_nsec, 0);
            EXPECT_LT(out.tv_nsec, 1'000'000'000);
        }
    }
}

} // namespace
