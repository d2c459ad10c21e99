// Time ranges, range lists, the IN clause of statements and the range
// generator of ASOF JOIN.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/query/grammar/time/time_grammar_test.hpp"
#include "zdr/query/grammar/time/time_range_rules.hpp"
#include "zdr/query/grammar/time/time_ranges_generator_rule.hpp"

namespace test_time_ranges {

namespace {

using namespace std::chrono_literals;
using zdr::query::time_ranges_clause;
using zdr::query::time_ranges_join_clause;
using zdr::query::grammar::error_context;
using zdr::test::run_grammar;
using zdr::test::run_labelled;
using zdr::test::utc;
using zdr::time::interval;
using zdr::time::interval_list;

// Parses time ranges, from a single range through sorted lists to the full clause with its WITH
// filters and the generator with a step, and compares values, unread rest and exact error text. A
// rule built on an error_context records there the label of what it expects, and the message joins
// that label with the place where parsing stopped. Rules built without a context are checked
// against the label preset instead. This string is the label expected when a range list, or the
// list of a month, day or time filter, is malformed. The last test shares one rule between threads
// and redirects its labels through a binding.
constexpr std::string_view ranges_label = "[RANGE(begin, end or +/-offset), ...]";

// The clock part defaults to zero, so make(0, 0, 1) is one calendar day. That differs from 86'400
// s in the exact field, and the step comparisons below depend on the distinction.
zdr::time::duration make(std::int32_t y, std::int32_t mon, std::int32_t d, std::int64_t s = 0, std::int64_t ns = 0)
{
    zdr::time::duration value;
    value.years = y;
    value.months = mon;
    value.days = d;
    value.exact = zdr::timespec{s, ns};
    return value;
}

// Builds the complete expected message, so a test pins label, line and caret in one comparison.
// The column counts from zero within the reported line: 5 puts five blanks before the caret, which
// then stands under the sixth character. An empty line_text means that the input has a single line
// and is quoted whole; multi-line input has to pass the failing line itself.
std::string report(std::string_view label, const std::string& text, std::size_t column, int line = 1,
                   std::string line_text = {})
{
    return "At line " + std::to_string(line) + ": expected " + std::string(label) + ".\n" +
           (line_text.empty() ? text : line_text) + "\n" + std::string(column, ' ') + "^";
}

TEST(TimeRange, BoundsAndOffsets)
{
    const zdr::query::grammar::time_range_rule rule;
    const interval january{utc(2021, 1, 1), utc(2021, 2, 1)};
    // The result is ordered whatever the spelling: a negative offset makes the first bound the
    // end, and swapped points are exchanged. The sign before an offset combines with the
    // duration's own sign, so --1d moves forward by a day. Month and year steps clamp to the last
    // day that exists: 2021-01-31 plus a month is 2021-02-28, with the time of day kept. In the
    // last row the half second is gone after the cast to TIMESTAMP_S, so the range still equals
    // january.
    const std::vector<std::pair<std::string, interval>> cases = {
        {"RANGE(2021-01-01, 2021-02-01)", january},
        {"range(2021-01-01,2021-02-01)", january},
        {"(2021-01-01, 2021-02-01)", january},
        {"(2021-02-01, 2021-01-01)", january}, // bounds swapped
        {"RANGE(2021-01-01, +1d)", {utc(2021, 1, 1), utc(2021, 1, 2)}},
        {"RANGE(2021-01-01, -1d)", {utc(2020, 12, 31), utc(2021, 1, 1)}},
        {"RANGE(2021-01-01, + 1d)", {utc(2021, 1, 1), utc(2021, 1, 2)}},
        {"RANGE(2021-01-01, +-1d)", {utc(2020, 12, 31), utc(2021, 1, 1)}}, // the duration's own sign
        {"RANGE(2021-01-01, --1d)", {utc(2021, 1, 1), utc(2021, 1, 2)}},
        {"RANGE(2021-01-31, +1month)", {utc(2021, 1, 31), utc(2021, 2, 28)}},
        {"RANGE(2021-01-31T10:30, +1mon)", {utc(2021, 1, 31, 10, 30), utc(2021, 2, 28, 10, 30)}},
        {"RANGE(2020-02-29, -1y)", {utc(2019, 2, 28), utc(2020, 2, 29)}},
        {"RANGE(2021-01-01, +90min)", {utc(2021, 1, 1), utc(2021, 1, 1, 1, 30)}},
        {"RANGE(2021-01-01, -1500ms)", {utc(2020, 12, 31, 23, 59, 58, 500'000'000), utc(2021, 1, 1)}},
        {"RANGE(2021-01-01, 2021-01-01)", {utc(2021, 1, 1), utc(2021, 1, 1)}},
        {"RANGE(2020-01-02, 2020-01-01)", {utc(2020, 1, 1), utc(2020, 1, 2)}},
        {"(2020-01-01, -1d)", {utc(2019, 12, 31), utc(2020, 1, 1)}},
        {"range (2020-01-01 , +1d)", {utc(2020, 1, 1), utc(2020, 1, 2)}},
        {"RANGE(epoch, end_of_time)", {utc(1970, 1, 1), utc(5000, 1, 1)}},
        {"RANGE(DATE '2021-01-01', TIMESTAMP '2021-02-01 00:00:00')", january},
        {"RANGE('2021-01-01 00:00:00.5'::TIMESTAMP_S, datetime(2021-02-01))", january},
    };
    for (const auto& [text, expected] : cases) {
        interval value{};
        const auto run = run_grammar(rule, text, value);
        // Stops at the first refused text, because the value compared next would be meaningless.
        ASSERT_TRUE(run.matched) << text << run.error;
        EXPECT_EQ(value, expected) << text << ": got " << value.begin.tv_sec << " " << value.end.tv_sec;
        EXPECT_EQ(run.rest, "") << text;
    }
}

TEST(TimeRange, NeverFailsQuietly)
{
    const zdr::query::grammar::time_range_rule rule;
    // The parenthesised part is one expectation point, reported where it
    // begins: right after the optional RANGE.
    const std::vector<std::pair<std::string, std::size_t>> cases = {
        {"RANGE 2021-01-01, 2021-02-01", 5},  {"RANGE(2021-01-01)", 5},
        {"RANGE(2021-01-01; 2021-02-01)", 5}, {"2021-01-01", 0},
        {"RANGE(2020-01-01, 1d)", 5}, // an offset needs its sign
        {"RANGES(2020-01-01, +1d)", 5},       {"RANGE(2021-01-01, 2021-02-01", 5},
    };
    for (const auto& [text, column] : cases) {
        error_context context;
        interval value{};
        EXPECT_EQ(run_labelled(rule, text, value, context).error, report("preset", text, column)) << text;
    }
}

TEST(MultiRanges, TimeRangesSortedWithoutDuplicates)
{
    // Accepts one bare range or a bracketed list. The result is ordered by begin, then by end, and
    // exact duplicates are dropped. Overlapping or touching ranges are not merged: January to
    // March and February to April stay two entries.
    const zdr::query::grammar::multi_ranges_rule rule;
    const auto a = utc(2021, 1, 1), b = utc(2021, 2, 1), c = utc(2021, 3, 1), d = utc(2021, 4, 1);
    const std::vector<std::pair<std::string, interval_list>> cases = {
        {"[RANGE(2021-02-01, 2021-03-01), RANGE(2021-01-01, 2021-02-01), RANGE(2021-02-01, 2021-03-01)]",
         {{a, b}, {b, c}}},
        {"[RANGE(2021-01-01, 2021-03-01), RANGE(2021-02-01, 2021-04-01)]", {{a, c}, {b, d}}},
        {"[(2021-01-01, 2021-03-01), (2021-01-01, 2021-02-01)]", {{a, b}, {a, c}}},
        {"[RANGE(2020-01-02, +1d), RANGE(2020-01-01, +1d), RANGE(2020-01-02, +1d)]",
         {{utc(2020, 1, 1), utc(2020, 1, 2)}, {utc(2020, 1, 2), utc(2020, 1, 3)}}},
        {"[(2020-01-01, +2d), (2020-01-02, +2d)]",
         {{utc(2020, 1, 1), utc(2020, 1, 3)}, {utc(2020, 1, 2), utc(2020, 1, 4)}}},
        {"RANGE(2021-01-01, 2021-01-01)", {{a, a}}},
        {"[(2021-01-01T00:00:00.5Z, 2021-02-01), (2021-01-01, 2021-02-01)]",
         {{a, b}, {utc(2021, 1, 1, 0, 0, 0, 500'000'000), b}}},
    };
    for (const auto& [text, expected] : cases) {
        interval_list value;
        const auto run = run_grammar(rule, text, value);
        ASSERT_TRUE(run.matched) << text << run.error;
        EXPECT_EQ(value, expected) << text;
    }
    // A comma commits the list to another range, so the trailing comma fails at 31, on the
    // bracket. The unclosed list fails at 30, the end of the text. Where the comma is missing, the
    // blank at 30 is skipped and the caret stands under the second RANGE.
    const std::vector<std::pair<std::string, std::size_t>> errors = {
        {"[]", 1},
        {"[RANGE(2021-01-01, 2021-02-01),]", 31},
        {"[RANGE(2021-01-01, 2021-02-01)", 30},
        {"[RANGE(2021-01-01, 2021-02-01) RANGE(2021-02-01, 2021-03-01)]", 31},
    };
    for (const auto& [text, column] : errors) {
        error_context context;
        interval_list value;
        EXPECT_EQ(run_labelled(rule, text, value, context).error, report("preset", text, column)) << text;
    }
}

TEST(TimeRangesSpec, DefaultIsTheWholeSupportedSpan)
{
    // A clause that was never parsed already covers the span from epoch to end_of_time, and its
    // empty filter lists stand for no restriction given.
    const time_ranges_clause parsed;
    EXPECT_EQ(parsed.ranges, (interval_list{{utc(1970, 1, 1), utc(5000, 1, 1)}}));
    EXPECT_TRUE(parsed.months.empty() && parsed.weekdays.empty() && parsed.times_of_day.empty());
    EXPECT_TRUE(parsed.datepart.empty());
}

TEST(TimeRangesSpec, EveryClauseInItsPlace)
{
    error_context context;
    // The rule keeps the address of the context, so the context has to be declared first and
    // outlive the rule. The same object goes to run_labelled, which is how labels set by the rule
    // reach the message.
    const zdr::query::grammar::time_ranges_rule rule(&context);

    time_ranges_clause parsed;
    auto run = run_labelled(rule,
                            "RANGE(2021-01-01, 2021-02-01) WITH MONTHS IN RANGE(jan, mar) WITH DAYS IN RANGE(mon, fri) "
                            "WITH TIME IN RANGE(09:00, 17:00) WITH DATEPART(year, $timestamp) >= 2020",
                            parsed, context);
    ASSERT_TRUE(run.matched) << run.error;
    EXPECT_EQ(run.rest, "");
    EXPECT_EQ(parsed.ranges, (interval_list{{utc(2021, 1, 1), utc(2021, 2, 1)}}));
    EXPECT_EQ(parsed.months, (std::vector<zdr::time::month_interval>{{std::chrono::January, std::chrono::March}}));
    EXPECT_EQ(parsed.weekdays, (std::vector<zdr::time::weekday_interval>{{std::chrono::Monday, std::chrono::Friday}}));
    EXPECT_EQ(parsed.times_of_day, (std::vector<zdr::time::time_of_day_interval>{{9h, 17h}}));
    EXPECT_EQ(parsed.datepart,
              (zdr::time::datepart_filter{zdr::time::datepart::year, zdr::time::relationship::greater_equal, 2020}));

    // Starts from the defaults again, so no filter left by the first parse can satisfy the checks
    // of the second.
    parsed = time_ranges_clause{};
    // Keywords are accepted in mixed case, RANGE may be left out, and a filter takes a bracketed
    // list as well as a single range. A weekday part compares with a day name, which is why the
    // expected filter is built from a weekday and not from a number.
    run = run_labelled(rule,
                       "[(2020-01-01, +1d)] with months in (jun, aug) With Days In [(mon, fri)] "
                       "WITH TIME IN (09:30, 16:00) WITH datepart ( weekday , $TIMESTAMP ) != sunday",
                       parsed, context);
    ASSERT_TRUE(run.matched) << run.error;
    EXPECT_EQ(parsed.months, (std::vector<zdr::time::month_interval>{{std::chrono::June, std::chrono::August}}));
    EXPECT_EQ(parsed.times_of_day, (std::vector<zdr::time::time_of_day_interval>{{9h + 30min, 16h}}));
    EXPECT_EQ(parsed.datepart, (zdr::time::datepart_filter{zdr::time::relationship::not_equal, std::chrono::Sunday}));
}

TEST(TimeRangesSpec, ClausesOutOfOrderAreLeftToTheStatement)
{
    error_context context;
    const zdr::query::grammar::time_ranges_rule rule(&context);
    // The flags tell which filters must have been filled. The label shows how far the rule looked:
    // WITH when no such word followed, DATEPART when WITH was read and no filter name after it
    // fitted.
    struct row {
        std::string text;
        std::string rest;
        std::string label; // in effect afterwards
        bool months, weekdays, times;
    };
    // The filters are optional but ordered: months, days, time, datepart. Once DAYS is read, a
    // later MONTHS is no longer tried; the rule still matches and hands back the text from the
    // blank before WITH, so that word is given back too. Both words must be complete, hence
    // MONTHSX and withdays are left unread.
    const std::vector<row> rows = {
        {"RANGE(2021-01-01, +1d) WITH DAYS IN RANGE(mon, fri) WITH MONTHS IN RANGE(jan, mar)",
         " WITH MONTHS IN RANGE(jan, mar)", "DATEPART", false, true, false},
        {"RANGE(2021-01-01, +1d) WITH TIME IN (09:00, 10:00) WITH DAYS IN (mon, fri)", " WITH DAYS IN (mon, fri)",
         "DATEPART", false, false, true},
        {"RANGE(2021-01-01, +1d) WITH something", " WITH something", "DATEPART", false, false, false},
        {"RANGE(2021-01-01, +1d) WITH MONTHSX IN (jan, mar)", " WITH MONTHSX IN (jan, mar)", "DATEPART", false, false,
         false},
        {"RANGE(2021-01-01, +1d) withdays IN (mon, fri)", " withdays IN (mon, fri)", "WITH", false, false, false},
        {"RANGE(2021-01-01, +1d) GROUP BY 1h", " GROUP BY 1h", "WITH", false, false, false},
        {"RANGE(2021-01-01, +1d)", "", "WITH", false, false, false},
    };
    // One context serves every row, so the label compared is the one left by the latest parse.
    for (const auto& r : rows) {
        time_ranges_clause parsed;
        const auto run = run_labelled(rule, r.text, parsed, context);
        ASSERT_TRUE(run.matched) << r.text << run.error;
        EXPECT_EQ(run.rest, r.rest) << r.text;
        EXPECT_EQ(context.label, r.label) << r.text;
        EXPECT_EQ(!parsed.months.empty(), r.months) << r.text;
        EXPECT_EQ(!parsed.weekdays.empty(), r.weekdays) << r.text;
        EXPECT_EQ(!parsed.times_of_day.empty(), r.times) << r.text;
        EXPECT_TRUE(parsed.datepart.empty()) << r.text;
    }
}

TEST(TimeRangesSpec, SyntaxErrors)
{
    error_context context;
    const zdr::query::grammar::time_ranges_rule rule(&context);
    // The defaults describe single-line input; only the row with a line break sets the line number
    // and the quoted line.
    struct row {
        std::string text;
        std::string_view label;
        std::size_t column;
        int line = 1;
        std::string line_text = {};
    };
    // After a filter name the rule is committed: a missing IN is an error, not unread text. The
    // label may lag behind the position. In the row with 4294967296, which is 2^32, the number is
    // refused at column 56 while the label still names the closing parenthesis before it. In the
    // row with a line break the column restarts at the second line, so RANGE stands at 10. The
    // date 2021-02-30 fails at 6, where it begins.
    const std::vector<row> rows = {
        {"RANGE(2021-01-01, +1d) WITH DAYS RANGE(mon, fri)", ranges_label, 33},
        {"RANGE(2021-01-01, +1d) WITH MONTHS [(jan, mar)]", ranges_label, 35},
        {"RANGE(2021-01-01, +1d) WITH TIME IN (9, 10)", ranges_label, 37},
        {"RANGE(2021-01-01, +1d) WITH DAYS IN []", ranges_label, 37},
        {"2021-01-01", ranges_label, 0},
        {"", ranges_label, 0},
        {"[]", ranges_label, 1},
        {"RANGE(2021-01-01, +1d) WITH DATEPART(Month, $timestamp) = 6", "'('", 37},
        {"RANGE(2021-01-01, +1d) WITH DATEPART(year, ts) = 1", "$timestamp", 42},
        {"RANGE(2021-01-01, +1d) WITH DATEPART(day, $timestamp) = 4294967296", "')'", 56},
        {"RANGE(2021-01-01, 2021-02-01)\nWITH DAYS RANGE(mon, fri)", ranges_label, 10, 2, "WITH DAYS RANGE(mon, fri)"},
        {"RANGE(2021-02-30, 2021-03-01)", ranges_label, 6},
    };
    for (const auto& r : rows) {
        time_ranges_clause parsed;
        const auto run = run_labelled(rule, r.text, parsed, context);
        EXPECT_EQ(run.error, report(r.label, r.text, r.column, r.line, r.line_text)) << r.text;
    }
}

TEST(TimeRangesGenerator, RangeStepAndCalendarClauses)
{
    const zdr::query::grammar::time_ranges_generator_rule rule;
    const interval january{utc(2021, 1, 1), utc(2021, 2, 1)};
    // A step is compared field by field as a duration, not as a length of time; rest is empty
    // unless a row sets it.
    struct row {
        std::string text;
        interval range;
        zdr::time::duration step;
        std::string rest = {};
    };
    // The range is ordered as in a plain range, and the step follows as a third member. It keeps
    // its calendar and clock parts apart: 1d 12h is one day plus 43'200 s. A step of zero is
    // accepted by the grammar, so code that iterates over the ranges cannot rely on a parse to
    // exclude it.
    const std::vector<row> rows = {
        {"RANGE(2021-01-01, 2021-02-01, 1h)", january, make(0, 0, 0, 3'600)},
        {"(2021-01-01, 2021-02-01, 1h)", january, make(0, 0, 0, 3'600)},
        {"RANGE(2021-02-01, 2021-01-01, 1d)", january, make(0, 0, 1)},
        {"RANGE(2021-01-01, +7d, 1h)", {utc(2021, 1, 1), utc(2021, 1, 8)}, make(0, 0, 0, 3'600)},
        {"RANGE(2021-01-01, -1month, 1d)", {utc(2020, 12, 1), utc(2021, 1, 1)}, make(0, 0, 1)},
        {"RANGE(2021-01-01, 2021-02-01, 1h 30min)", january, make(0, 0, 0, 5'400)},
        {"RANGE(2021-01-01, 2021-02-01, 1d 12h)", january, make(0, 0, 1, 43'200)},
        {"RANGE(2021-01-01, 2021-02-01, 0h)", january, make(0, 0, 0)},
        {"RANGE(2021-01-01, 2021-02-01, 1h) GROUP BY x", january, make(0, 0, 0, 3'600), " GROUP BY x"},
    };
    for (const auto& r : rows) {
        // Every field is written, also the lists a clause leaves out.
        time_ranges_join_clause parsed;
        // Puts a placeholder into each list. A rule that only appended, or skipped absent filters,
        // would leave it there and fail the emptiness check.
        parsed.months.push_back({});
        parsed.weekdays.push_back({});
        parsed.times_of_day.push_back({});
        const auto run = run_grammar(rule, r.text, parsed);
        ASSERT_TRUE(run.matched) << r.text << run.error;
        EXPECT_EQ(parsed.ranges, interval_list{r.range}) << r.text;
        EXPECT_EQ(parsed.step, r.step) << r.text;
        EXPECT_TRUE(parsed.months.empty() && parsed.weekdays.empty() && parsed.times_of_day.empty()) << r.text;
        EXPECT_EQ(run.rest, r.rest) << r.text;
    }

    // The next three parses share this object on purpose, so each begins with the filters of the
    // one before.
    time_ranges_join_clause parsed;
    auto run = run_grammar(rule,
                           "RANGE(2021-01-01, 2021-02-01, 1h) WITH DAYS IN RANGE(mon, fri) WITH TIME IN "
                           "[RANGE(09:00, 12:00), RANGE(13:00, 17:00)]",
                           parsed);
    ASSERT_TRUE(run.matched) << run.error;
    EXPECT_TRUE(parsed.months.empty());
    EXPECT_EQ(parsed.weekdays, (std::vector<zdr::time::weekday_interval>{{std::chrono::Monday, std::chrono::Friday}}));
    EXPECT_EQ(parsed.times_of_day, (std::vector<zdr::time::time_of_day_interval>{{9h, 12h}, {13h, 17h}}));

    run = run_grammar(
        rule, "RANGE(2021-01-01, 2021-02-01, 1h) WITH TIME IN RANGE(09:00, 17:00) WITH DAYS IN (mon, fri)", parsed);
    ASSERT_TRUE(run.matched) << run.error;
    EXPECT_EQ(run.rest, " WITH DAYS IN (mon, fri)");
    // The previous parse stored Monday to Friday here. The list must be cleared even though a DAYS
    // filter stands in the text, because that filter comes after TIME and stays unread.
    EXPECT_TRUE(parsed.weekdays.empty());
    EXPECT_EQ(parsed.times_of_day, (std::vector<zdr::time::time_of_day_interval>{{9h, 17h}}));

    run = run_grammar(rule, "RANGE(2020-02-01, 2020-01-01, 1d) WITH DAYS IN (mon, fri)", parsed);
    ASSERT_TRUE(run.matched) << run.error;
    EXPECT_EQ(parsed.ranges, (interval_list{{utc(2020, 1, 1), utc(2020, 2, 1)}}));
    EXPECT_EQ(parsed.weekdays, (std::vector<zdr::time::weekday_interval>{{std::chrono::Monday, std::chrono::Friday}}));
}

TEST(TimeRangesGenerator, NeverFailsQuietly)
{
    const zdr::query::grammar::time_ranges_generator_rule rule;
    // The step takes no sign, not even a plus, so both signed rows fail at 30. Unlike in the plain
    // range rule, the opening parenthesis is an expectation of its own: RANGE 2021-01-01 fails at
    // 6, after the blank, and not at 5. The two bounds form one unit, so an end without a sign is
    // reported at 6, where the first bound begins.
    const std::vector<std::pair<std::string, std::size_t>> cases = {
        {"RANGE(2021-01-01, 2021-02-01, -1h)", 30},
        {"RANGE(2021-01-01, 2021-02-01, +1h)", 30},
        {"RANGE(2021-01-01, 2021-02-01)", 28},
        {"RANGE(2021-01-01, 1h)", 6},
        {"RANGE(2021-01-01, 2021-02-01, 1h", 32},
        {"RANGE 2021-01-01", 6},
        {"RANGE(2021-01-01, 2021-02-01, 1h) WITH DAYS RANGE(mon, fri)", 44},
    };
    for (const auto& [text, column] : cases) {
        error_context context;
        time_ranges_join_clause parsed;
        EXPECT_EQ(run_labelled(rule, text, parsed, context).error, report("preset", text, column)) << text;
    }
}

// One grammar serves parses on several threads at once: it is read-only,
// and each thread's labels reach its own record through a binding.
TEST(TimeRangesSpec, SharedGrammarServesConcurrentParses)
{
    error_context shared;
    const zdr::query::grammar::time_ranges_rule rule(&shared);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t) {
        // The loop variable is captured by copy because it changes while the threads run. The
        // others are captured by reference, which holds because all threads are joined before
        // these objects go out of scope.
        threads.emplace_back([&rule, &shared, &failures, t] {
            for (int i = 0; i < 200; ++i) {
                error_context local;
                // While this object lives, labels the rule addresses to the shared context go to
                // the thread's own one. It must exist before the first parse, and it is declared
                // after local so that it is destroyed first.
                const zdr::query::grammar::error_context_binding binding(&shared, &local);
                // Stays within 1 to 28, so the date exists in February 2021. Adding the thread
                // number gives the threads different dates at the same step, and a value leaking
                // between parses would show up.
                const int day = 1 + (t + i) % 28;
                time_ranges_clause parsed;
                const std::string good = "RANGE(2021-02-" + std::string(day < 10 ? "0" : "") + std::to_string(day) +
                                         ", +1d) WITH DAYS IN (mon, fri)";
                if (!run_grammar(rule, good, parsed, &local).matched ||
                    parsed.ranges != interval_list{{utc(2021, 2, day), utc(2021, 2, day + 1)}} ||
                    parsed.weekdays.size() != 1)
                    ++failures;
                // Odd threads fail in the range itself and even ones inside DATEPART, so threads
                // running side by side expect different labels and a mix-up would be counted.
                const auto bad =
                    run_grammar(rule, t % 2 ? "RANGE(x)" : "RANGE(2021-01-01, +1d) WITH DATEPART(x", parsed, &local);
                if (bad.error.empty() || local.label != (t % 2 ? ranges_label : std::string_view{"'('"})) ++failures;
            }
        });
    }
    // The joins come before the checks: they make the final count complete and ensure that no
    // thread is still running when the shared label is read.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(shared.label.empty()); // no store reached the shared record
}

} // namespace

} // namespace test_time_ranges
