// The calendar expansion of a statement's IN clause, from SELECT text: the
// normalised pieces, the bound on the work a restriction asks for, the
// range of DATEPART years, and weekday names inside DATEPART. Instants by
// hand (python3: datetime(2024,1,1,tzinfo=timezone.utc).timestamp() is
// 1704067200; 2024-01-01 is a Monday, 2024-02-29 a Thursday).
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/query/analysis/conditions/condition_text.hpp"
#include "zdr/query/analysis/conditions/calendar_expansion.hpp"
#include "zdr/query/analysis/conditions/statement_time_ranges.hpp"
#include "zdr/zdr_api.h"

namespace test_calendar_expansion {

namespace {

using zdr::test::parse_select;

constexpr std::int64_t jan_1_2024 = 1704067200;
constexpr std::int64_t day = 86400;

using pairs = std::vector<std::pair<std::int64_t, std::int64_t>>;

// The normalised ranges of the IN clause of "SELECT a FROM t IN <in>", as
// seconds (every bound of these cases is on a whole second).
pairs ranges_of(const std::string& in, zdr_error_t& code, std::string& message)
{
    const auto s = parse_select("SELECT a FROM t IN " + in);
    if (!s) return {};
    zdr::time::interval_list out;
    code = zdr::query::compute_time_ranges(s->time_ranges, out, message);
    pairs got;
    for (const auto& i : out) got.emplace_back(i.begin.tv_sec, i.end.tv_sec);
    return got;
}

struct expansion_case {
    const char* in;
    pairs expected;
};

TEST(CalendarExpansion, NormalisedPieces)
{
    const std::int64_t d0 = jan_1_2024;
    const expansion_case cases[] = {
        // Working days of the first two weeks: two runs of five days.
        {"RANGE(2024-01-01, +14d) WITH DAYS IN RANGE(mon, fri)", {{d0, d0 + 5 * day}, {d0 + 7 * day, d0 + 12 * day}}},
        // Two overlapping ranges give overlapping pieces, merged afterwards.
        {"[RANGE(2024-01-01, +3d), RANGE(2024-01-02, +3d)] WITH DAYS IN RANGE(mon, fri)", {{d0, d0 + 4 * day}}},
        // The hour of 09:00 on the days of the leap day's week that are
        // Thursdays (the 29th) and Fridays.
        {"RANGE(2024-02-26, 2024-03-04) WITH DAYS IN RANGE(thu, fri) WITH TIME IN RANGE(09:00, 10:00)",
         {{d0 + 59 * day + 9 * 3600, d0 + 59 * day + 10 * 3600},
          {d0 + 60 * day + 9 * 3600, d0 + 60 * day + 10 * 3600}}},
        // Months of the filter that the list does not name give nothing.
        {"RANGE(2024-01-01, 2025-01-01) WITH MONTHS IN RANGE(jan, feb) WITH DATEPART(month, $timestamp) >= 3", {}},
        // The year's months that the list names.
        {"RANGE(2023-06-01, 2025-06-01) WITH MONTHS IN RANGE(feb, feb) WITH DATEPART(year, $timestamp) = 2024",
         {{d0 + 31 * day, d0 + 60 * day}}},
    };
    for (const expansion_case& c : cases) {
        zdr_error_t code = zdr_e_ok;
        std::string message;
        EXPECT_EQ(ranges_of(c.in, code, message), c.expected) << c.in;
        EXPECT_EQ(code, zdr_e_ok) << c.in << ": " << message;
    }
}

// Inside DATEPART a weekday is written by name (Sunday 0 in the record),
// and it compares in ISO order: Sunday is the last day of the week. Over
// the week from Monday 2024-01-01: each name with =, and the ends of the
// week with <, <=, > and >=.
TEST(CalendarExpansion, DatepartWeekdayNamesOverAWeek)
{
    const std::int64_t d0 = jan_1_2024;
    const char* names[] = {"monday", "tue", "wednesday", "thu", "fri", "sat", "sunday"};
    for (int i = 0; i < 7; ++i) {
        zdr_error_t code = zdr_e_ok;
        std::string message;
        const std::string in = std::string("RANGE(2024-01-01, +7d) WITH DATEPART(weekday, $timestamp) = ") + names[i];
        EXPECT_EQ(ranges_of(in, code, message), (pairs{{d0 + i * day, d0 + (i + 1) * day}})) << in;
    }
    const expansion_case cases[] = {
        {"RANGE(2024-01-01, +7d) WITH DATEPART(weekday, $timestamp) < sunday", {{d0, d0 + 6 * day}}},
        {"RANGE(2024-01-01, +7d) WITH DATEPART(weekday, $timestamp) >= sun", {{d0 + 6 * day, d0 + 7 * day}}},
        {"RANGE(2024-01-01, +7d) WITH DATEPART(weekday, $timestamp) <= sunday", {{d0, d0 + 7 * day}}},
        {"RANGE(2024-01-01, +7d) WITH DATEPART(weekday, $timestamp) > sunday", {}},
        {"RANGE(2024-01-01, +7d) WITH DATEPART(weekday, $timestamp) < monday", {}},
        {"RANGE(2024-01-01, +7d) WITH DATEPART(weekday, $timestamp) != sunday", {{d0, d0 + 6 * day}}},
        {"RANGE(2024-01-01, +7d) WITH DATEPART(weekday, $timestamp) != monday", {{d0 + day, d0 + 7 * day}}},
        // The WITH DAYS list keeps Sunday 0 and wraps; the filter narrows it.
        {"RANGE(2024-01-01, +7d) WITH DAYS IN RANGE(sat, mon) WITH DATEPART(weekday, $timestamp) > saturday",
         {{d0 + 6 * day, d0 + 7 * day}}},
    };
    for (const expansion_case& c : cases) {
        zdr_error_t code = zdr_e_ok;
        std::string message;
        EXPECT_EQ(ranges_of(c.in, code, message), c.expected) << c.in;
    }
}

struct refusal_case {
    std::string in;
    zdr_error_t code;
    const char* message;
};

TEST(CalendarExpansion, RefusedBeforeAnyWork)
{
    // Three centuries cut into one-minute pieces: 109,574 days of ten
    // minutes each, over the bound of one million pieces.
    const std::string minutes =
        "[RANGE(00:00, 00:01), RANGE(01:00, 01:01), RANGE(02:00, 02:01), RANGE(03:00, 03:01), RANGE(04:00, 04:01), "
        "RANGE(05:00, 05:01), RANGE(06:00, 06:01), RANGE(07:00, 07:01), RANGE(08:00, 08:01), RANGE(09:00, 09:01)]";
    const std::vector<refusal_case> cases = {
        {"RANGE(1970-01-01, 2270-01-01) WITH TIME IN " + minutes, zdr_e_query_too_complex,
         "query too complex: the calendar filters cut the time ranges into more than 1000000 pieces"},
        // Each range alone is within the bound, together they are not.
        {"[RANGE(1970-01-01, 2120-01-01), RANGE(2200-01-01, 2350-01-01)] WITH TIME IN " + minutes,
         zdr_e_query_too_complex,
         "query too complex: the calendar filters cut the time ranges into more than 1000000 "
         "pieces"},
        {"RANGE(2024-01-01, +1d) WITH DATEPART(year, $timestamp) = 32768", zdr_e_invalid_query,
         "DATEPART year 32768 is outside -32768 to 32767."},
        {"RANGE(2024-01-01, +1d) WITH DATEPART(year, $timestamp) >= -2147483648", zdr_e_invalid_query,
         "DATEPART year -2147483648 is outside -32768 to 32767."},
    };
    for (const refusal_case& c : cases) {
        zdr_error_t code = zdr_e_ok;
        std::string message;
        EXPECT_EQ(ranges_of(c.in, code, message), pairs{}) << c.in;
        EXPECT_EQ(code, c.code) << c.in;
        EXPECT_EQ(message, c.message) << c.in;
    }
    // The ends of the year range are accepted; a hundred years of whole
    // days (36,525 pieces at most) is within the bound.
    for (const std::string in : {"RANGE(2024-01-01, +1d) WITH DATEPART(year, $timestamp) != 32767",
                                 "RANGE(2024-01-01, +1d) WITH DATEPART(year, $timestamp) > -32768",
                                 "RANGE(1970-01-01, 2070-01-01) WITH DAYS IN RANGE(mon, mon)"}) {
        zdr_error_t code = zdr_e_ok;
        std::string message;
        EXPECT_FALSE(ranges_of(in, code, message).empty()) << in;
        EXPECT_EQ(code, zdr_e_ok) << in << ": " << message;
    }
}

TEST(CalendarExpansion, ResolveReportsTheRefusal)
{
    const auto s = parse_select("SELECT a FROM t IN RANGE(2024-01-01, +1d) WITH DATEPART(year, $timestamp) = 99999");
    ASSERT_TRUE(s);
    zdr::query::analysis_context context;
    EXPECT_EQ(zdr::query::resolve_time_ranges(s->time_ranges, context), zdr_e_invalid_query);
    EXPECT_EQ(context.messages, (std::vector<std::string>{"DATEPART year 99999 is outside -32768 to 32767."}));
}

} // namespace

} // namespace test_calendar_expansion
