// The calendar filter that cuts a [begin, end) range into the months, days
// or pieces of days its month, weekday, time-of-day and DATEPART filters
// select. Expected ranges are written by hand from the calendar (dates built
// with the date library), or, for the whole-year and whole-week tables,
// enumerated day by day with the date library's own weekday and day fields.
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <date/date.h>
#include <gtest/gtest.h>

#include "zdr/time/calendar_filter.hpp"
#include "zdr/time/text.hpp"

namespace test_calendar_filter {

namespace {

using zdr::timespec;
using zdr::time::datepart;
using zdr::time::datepart_filter;
using zdr::time::month_interval;
using zdr::time::relationship;
using zdr::time::time_of_day_interval;
using zdr::time::time_range;
using zdr::time::weekday_interval;

using namespace std::chrono_literals;

std::int64_t day_number(int y, unsigned m, unsigned d)
{
    return date::sys_days{date::year{y} / date::month{m} / date::day{d}}.time_since_epoch().count();
}

timespec at(int y, unsigned m, unsigned d, int hh = 0, int mm = 0)
{
    return timespec{day_number(y, m, d) * 86'400 + hh * 3600 + mm * 60, 0};
}

time_range day_piece(std::int64_t day) { return {{day * 86'400, 0}, {(day + 1) * 86'400, 0}}; }

std::string show(const std::vector<time_range>& ranges)
{
    std::string out;
    for (const auto& [b, e] : ranges)
        out += "[" + zdr::time::format_utc_seconds(b) + ", " + zdr::time::format_utc_seconds(e) + ") ";
    return out.empty() ? "(none)" : out;
}

month_interval months(unsigned a, unsigned b) { return {std::chrono::month{a}, std::chrono::month{b}}; }
weekday_interval weekdays(unsigned a, unsigned b) { return {std::chrono::weekday{a}, std::chrono::weekday{b}}; }
time_of_day_interval hours(std::chrono::nanoseconds a, std::chrono::nanoseconds b) { return {a, b}; }

struct filter_case {
    const char* what;
    std::vector<month_interval> months;
    std::vector<weekday_interval> weekdays;
    std::vector<time_of_day_interval> times;
    datepart_filter datepart;
    time_range range;
    std::vector<time_range> expected;
};

std::vector<time_range> split(const filter_case& c)
{
    const zdr::time::calendar_filter filter(c.months, c.weekdays, c.times, c.datepart);
    return filter.split(c.range);
}

constexpr auto i32_max = std::numeric_limits<std::int32_t>::max();
constexpr auto i32_min = std::numeric_limits<std::int32_t>::min();

datepart_filter year(relationship r, std::int32_t v) { return {datepart::year, r, v}; }
datepart_filter month(relationship r, std::int32_t v) { return {datepart::month, r, v}; }
datepart_filter day(relationship r, std::int32_t v) { return {datepart::day, r, v}; }

TEST(CalendarFilter, MonthsWeekdaysAndTimesOfDay)
{
    const std::vector<filter_case> cases = {
        {"months wrap over the new year",
         {months(11, 2)},
         {},
         {},
         {},
         {at(2023, 10, 15), at(2024, 3, 10)},
         {{at(2023, 11, 1), at(2024, 3, 1)}}},
        {"a weekend wraps from Saturday to Sunday",
         {},
         {weekdays(6, 0)},
         {},
         {},
         {at(2024, 1, 1), at(2024, 1, 15)},
         {{at(2024, 1, 6), at(2024, 1, 8)}, {at(2024, 1, 13), at(2024, 1, 15)}}},
        {"working hours from a Monday noon",
         {},
         {weekdays(1, 5)},
         {hours(9h, 17h)},
         {},
         {at(2024, 1, 1, 12), at(2024, 1, 7)},
         {{at(2024, 1, 1, 12), at(2024, 1, 1, 17)},
          {at(2024, 1, 2, 9), at(2024, 1, 2, 17)},
          {at(2024, 1, 3, 9), at(2024, 1, 3, 17)},
          {at(2024, 1, 4, 9), at(2024, 1, 4, 17)},
          {at(2024, 1, 5, 9), at(2024, 1, 5, 17)}}},
        {"a time of day whose end is not after its start",
         {},
         {},
         {hours(22h, 2h)},
         {},
         {at(2024, 1, 1), at(2024, 1, 10)},
         {}},
        {"a range ending at midnight gives nothing at its end",
         {},
         {weekdays(1, 5)},
         {},
         {},
         {at(2024, 1, 1), at(2024, 1, 3)},
         {{at(2024, 1, 1), at(2024, 1, 3)}}},
        {"1969-12-31 is a Wednesday",
         {},
         {weekdays(3, 3)},
         {},
         {},
         {at(1969, 12, 29), at(1970, 1, 5)},
         {{at(1969, 12, 31), at(1970, 1, 1)}}},
        {"all seven weekdays give whole months",
         {months(3, 3)},
         {weekdays(0, 6)},
         {},
         {},
         {at(2024, 1, 15), at(2024, 5, 1)},
         {{at(2024, 3, 1), at(2024, 4, 1)}}},
        {"an offset past midnight over the leap day, cut at the range's end",
         {},
         {},
         {hours(23h, 26h)},
         {},
         {at(2024, 2, 28), at(2024, 3, 1)},
         {{at(2024, 2, 28, 23), at(2024, 2, 29, 2)}, {at(2024, 2, 29, 23), at(2024, 3, 1)}}},
        {"a negative offset reaches into the day before",
         {},
         {},
         {hours(-1h, 1h)},
         {},
         {at(2024, 3, 1), at(2024, 3, 3)},
         {{at(2024, 3, 1), at(2024, 3, 1, 1)},
          {at(2024, 3, 1, 23), at(2024, 3, 2, 1)},
          {at(2024, 3, 2, 23), at(2024, 3, 3)}}},
        {"two times of day keep their order within each day",
         {},
         {},
         {hours(12h, 13h), hours(1h, 2h)},
         {},
         {at(2024, 3, 1), at(2024, 3, 2)},
         {{at(2024, 3, 1, 12), at(2024, 3, 1, 13)}, {at(2024, 3, 1, 1), at(2024, 3, 1, 2)}}},
        {"a range whose end is before its begin", {}, {weekdays(1, 5)}, {}, {}, {at(2024, 1, 5), at(2024, 1, 2)}, {}},
        {"one nanosecond-wide range inside a selected day",
         {},
         {weekdays(1, 1)},
         {},
         {},
         {{at(2024, 1, 1).tv_sec, 5}, {at(2024, 1, 1).tv_sec, 6}},
         {{{at(2024, 1, 1).tv_sec, 5}, {at(2024, 1, 1).tv_sec, 6}}}},
    };
    for (const filter_case& c : cases) EXPECT_EQ(show(split(c)), show(c.expected)) << c.what;
}

TEST(CalendarFilter, DatepartYearMonthAndDay)
{
    using enum relationship;
    const time_range span{at(2023, 6, 15), at(2025, 3, 10)};
    const time_range year_2023{at(2023, 1, 1), at(2024, 1, 1)};
    const std::vector<filter_case> cases = {
        {"year =", {}, {}, {}, year(equal, 2024), span, {{at(2024, 1, 1), at(2025, 1, 1)}}},
        {"year <", {}, {}, {}, year(less, 2024), span, {{at(2023, 6, 15), at(2024, 1, 1)}}},
        {"year <=", {}, {}, {}, year(less_equal, 2023), span, {{at(2023, 6, 15), at(2024, 1, 1)}}},
        {"year >", {}, {}, {}, year(greater, 2024), span, {{at(2025, 1, 1), at(2025, 3, 10)}}},
        {"year >=", {}, {}, {}, year(greater_equal, 2025), span, {{at(2025, 1, 1), at(2025, 3, 10)}}},
        {"year = outside the range", {}, {}, {}, year(equal, 2030), span, {}},
        {"year != leaves the year out",
         {},
         {},
         {},
         year(not_equal, 2024),
         span,
         {{at(2023, 6, 15), at(2024, 1, 1)}, {at(2025, 1, 1), at(2025, 3, 10)}}},
        {"year without a comparison keeps the range", {}, {}, {}, year(none, 2024), span, {span}},
        {"year = with a weekday set",
         {},
         {weekdays(6, 0)},
         {},
         year(equal, 2024),
         {at(2023, 12, 29), at(2024, 1, 9)},
         {{at(2024, 1, 6), at(2024, 1, 8)}}},
        {"month != 1", {}, {}, {}, month(not_equal, 1), year_2023, {{at(2023, 2, 1), at(2024, 1, 1)}}},
        {"month != 12", {}, {}, {}, month(not_equal, 12), year_2023, {{at(2023, 1, 1), at(2023, 12, 1)}}},
        {"month < 1", {}, {}, {}, month(less, 1), year_2023, {}},
        {"month > 12", {}, {}, {}, month(greater, 12), year_2023, {}},
        {"month = 13", {}, {}, {}, month(equal, 13), year_2023, {}},
        {"month = 0", {}, {}, {}, month(equal, 0), year_2023, {}},
        {"month < 15 is every month", {}, {}, {}, month(less, 15), year_2023, {year_2023}},
        {"month <= int32 max", {}, {}, {}, month(less_equal, i32_max), year_2023, {year_2023}},
        {"month > int32 min", {}, {}, {}, month(greater, i32_min), year_2023, {year_2023}},
        {"month < int32 min", {}, {}, {}, month(less, i32_min), year_2023, {}},
        {"month >= 3 narrows the month list",
         {months(1, 3)},
         {},
         {},
         month(greater_equal, 3),
         year_2023,
         {{at(2023, 3, 1), at(2023, 4, 1)}}},
        {"month with a relation outside 1 to 6", {}, {}, {}, {datepart::month, relationship{9}, 3}, year_2023, {}},
        {"month = 2 with an hour a working day",
         {},
         {weekdays(1, 5)},
         {hours(9h, 10h)},
         month(equal, 2),
         {at(2024, 2, 22), at(2024, 3, 5)},
         {{at(2024, 2, 22, 9), at(2024, 2, 22, 10)},
          {at(2024, 2, 23, 9), at(2024, 2, 23, 10)},
          {at(2024, 2, 26, 9), at(2024, 2, 26, 10)},
          {at(2024, 2, 27, 9), at(2024, 2, 27, 10)},
          {at(2024, 2, 28, 9), at(2024, 2, 28, 10)},
          {at(2024, 2, 29, 9), at(2024, 2, 29, 10)}}},
        {"day = 0", {}, {}, {}, day(equal, 0), year_2023, {}},
        {"day = 32", {}, {}, {}, day(equal, 32), year_2023, {}},
        {"day > int32 max", {}, {}, {}, day(greater, i32_max), year_2023, {}},
        {"day >= int32 min is every day", {}, {}, {}, day(greater_equal, i32_min), year_2023, {year_2023}},
        {"day < 2 on Mondays", {}, {weekdays(1, 1)}, {}, day(less, 2), year_2023, {day_piece(day_number(2023, 5, 1))}},
        {"an unknown part", {}, {}, {}, {datepart{2}, relationship::equal, 1}, year_2023, {}},
    };
    for (const filter_case& c : cases) EXPECT_EQ(show(split(c)), show(c.expected)) << c.what;
}

// Day = 29 and day = 31 over whole years, and day = 1 on Mondays: the
// expected days enumerated with the date library, one piece a day.
TEST(CalendarFilter, DaysOfTheMonthOverWholeYears)
{
    struct year_case {
        int year;
        std::int32_t day;
        std::vector<weekday_interval> weekdays;
        std::size_t count;
    };
    const std::vector<year_case> cases = {
        {2023, 29, {}, 11}, {2024, 29, {}, 12}, {2023, 31, {}, 7}, {2024, 31, {}, 7}, {2024, 1, {weekdays(1, 1)}, 3},
    };
    for (const year_case& c : cases) {
        std::vector<time_range> expected;
        for (std::int64_t n = day_number(c.year, 1, 1); n < day_number(c.year + 1, 1, 1); ++n) {
            const date::sys_days d{date::days{n}};
            const date::year_month_day ymd{d};
            const bool monday_only = !c.weekdays.empty();
            if (static_cast<unsigned>(ymd.day()) != static_cast<unsigned>(c.day)) continue;
            if (monday_only && date::weekday{d} != date::Monday) continue;
            expected.push_back(day_piece(n));
        }
        ASSERT_EQ(expected.size(), c.count) << c.year << " day " << c.day;
        const filter_case f{
            "",      {}, c.weekdays, {}, day(relationship::equal, c.day), {at(c.year, 1, 1), at(c.year + 1, 1, 1)},
            expected};
        EXPECT_EQ(show(split(f)), show(expected)) << c.year << " day " << c.day;
    }
}

// DATEPART weekdays compare in ISO order, Monday first and Sunday last; a
// weekday name (C encoding, Sunday 0) and its ISO number select the same
// days. Over two whole weeks from a Monday, every name and comparison.
TEST(CalendarFilter, DatepartWeekdayNamesAndIsoNumbersAgree)
{
    const time_range two_weeks{at(2024, 1, 1), at(2024, 1, 15)};
    const relationship relations[] = {relationship::equal,      relationship::not_equal, relationship::less,
                                      relationship::less_equal, relationship::greater,   relationship::greater_equal};
    for (unsigned c = 0; c < 7; ++c) {
        const std::chrono::weekday named{c};
        const auto iso = static_cast<std::int64_t>(named.iso_encoding());
        for (const relationship r : relations) {
            std::vector<time_range> expected;
            for (std::int64_t n = day_number(2024, 1, 1); n < day_number(2024, 1, 15); ++n) {
                const auto day_iso =
                    static_cast<std::int64_t>(date::weekday{date::sys_days{date::days{n}}}.iso_encoding());
                const bool selected = r == relationship::equal        ? day_iso == iso
                                      : r == relationship::not_equal  ? day_iso != iso
                                      : r == relationship::less       ? day_iso < iso
                                      : r == relationship::less_equal ? day_iso <= iso
                                      : r == relationship::greater    ? day_iso > iso
                                                                      : day_iso >= iso;
                if (!selected) continue;
                if (!expected.empty() && expected.back().second == day_piece(n).first)
                    expected.back().second = day_piece(n).second;
                else
                    expected.push_back(day_piece(n));
            }
            const filter_case by_name{"", {}, {}, {}, datepart_filter(r, named), two_weeks, {}};
            const filter_case by_number{"",        {}, {}, {}, {datepart::weekday, r, static_cast<std::int32_t>(iso)},
                                        two_weeks, {}};
            EXPECT_EQ(show(split(by_name)), show(expected)) << "weekday " << c << " relation " << static_cast<int>(r);
            EXPECT_EQ(show(split(by_number)), show(expected)) << "ISO " << iso << " relation " << static_cast<int>(r);
        }
    }
    // Outside 1 to 7 nothing is selected; the weekday list still applies.
    for (const std::int32_t v : {-1, 8, i32_max, i32_min}) {
        const filter_case c{"", {}, {}, {}, {datepart::weekday, relationship::equal, v}, two_weeks, {}};
        EXPECT_EQ(show(split(c)), "(none)") << v;
    }
    const filter_case weekend_not_sunday{"",
                                         {},
                                         {weekdays(6, 0)},
                                         {},
                                         datepart_filter(relationship::not_equal, std::chrono::Sunday),
                                         two_weeks,
                                         {day_piece(day_number(2024, 1, 6)), day_piece(day_number(2024, 1, 13))}};
    EXPECT_EQ(show(split(weekend_not_sunday)), show(weekend_not_sunday.expected));
}

// The bound counts days (times the times of day) or months before anything
// is built, saturating instead of wrapping.
TEST(CalendarFilter, PieceBound)
{
    const std::vector<time_of_day_interval> minutes = {hours(0min, 1min), hours(2min, 3min), hours(4min, 5min)};
    const time_range centuries{at(1970, 1, 1), at(2270, 1, 1)};
    const std::int64_t days = day_number(2270, 1, 1) - day_number(1970, 1, 1) + 1;
    EXPECT_EQ(zdr::time::calendar_filter({}, {}, minutes, {}).piece_bound(centuries), std::uint64_t(days) * 3);
    EXPECT_EQ(zdr::time::calendar_filter({}, {weekdays(1, 5)}, {}, {}).piece_bound(centuries), std::uint64_t(days));
    EXPECT_EQ(zdr::time::calendar_filter({months(1, 3)}, {}, {}, {}).piece_bound(centuries), 300u * 12 + 1);
    EXPECT_EQ(
        zdr::time::calendar_filter({months(1, 3)}, {}, {}, year(relationship::equal, 2000)).piece_bound(centuries),
        12u);
    EXPECT_EQ(zdr::time::calendar_filter({}, {}, {}, month(relationship::equal, 13)).piece_bound(centuries), 0u);

    const std::int64_t far = std::numeric_limits<std::int64_t>::max();
    const time_range everything{{-far, 0}, {far, 0}};
    const std::uint64_t all = zdr::time::calendar_filter({}, {}, minutes, {}).piece_bound(everything);
    EXPECT_GT(all, std::uint64_t{1} << 40);
}

// Ranges at the ends of the 64-bit second range: day starts that leave it
// saturate, nothing wraps into the range, every piece lies within it.
TEST(CalendarFilter, ExtremeInstants)
{
    const std::int64_t far = std::numeric_limits<std::int64_t>::max();
    const time_range ranges[] = {{{far - 3 * 86'400, 0}, {far, 999'999'999}}, {{-far - 1, 0}, {-far + 3 * 86'400, 0}}};
    const std::vector<std::vector<time_of_day_interval>> times = {{}, {hours(0h, 1h), hours(23h, 25h)}};
    for (const time_range& range : ranges) {
        for (const auto& t : times) {
            for (const auto& w : {std::vector<weekday_interval>{}, std::vector<weekday_interval>{weekdays(2, 4)}}) {
                const zdr::time::calendar_filter filter({}, w, t, {});
                EXPECT_LE(filter.piece_bound(range), 8u);
                const std::vector<time_range> pieces = filter.split(range);
                EXPECT_LE(pieces.size(), 8u);
                for (const auto& [b, e] : pieces) {
                    EXPECT_TRUE(b < e) << show(pieces);
                    EXPECT_FALSE(b < range.first) << show(pieces);
                    EXPECT_FALSE(range.second < e) << show(pieces);
                }
            }
        }
    }
}

} // namespace

} // namespace test_calendar_filter
