// Calendar windows of months, weekdays and times of day, their lists, and
// the DATEPART filter.
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/query/grammar/time/time_grammar_test.hpp"
#include "zdr/query/grammar/time/calendar_range_rules.hpp"
#include "zdr/query/grammar/time/datepart_filter_rule.hpp"

namespace test_calendar_ranges {

namespace {

using namespace std::chrono_literals;
using zdr::query::grammar::error_context;
using zdr::test::run_grammar;
using zdr::test::run_labelled;
using zdr::time::datepart;
using zdr::time::datepart_filter;
using zdr::time::month_interval;
using zdr::time::relationship;
using zdr::time::time_of_day_interval;
using zdr::time::weekday_interval;

// The numbers go to std::chrono::month as they are, so 1 is January and 12 is December. The order
// of the pair counts: months(12, 2) runs from December over the new year to February, not from
// February to December.
month_interval months(unsigned a, unsigned b) { return {std::chrono::month{a}, std::chrono::month{b}}; }
// std::chrono::weekday counts from Sunday 0 to Saturday 6, so weekdays(6, 0) is Saturday to
// Sunday.
weekday_interval weekdays(unsigned a, unsigned b) { return {std::chrono::weekday{a}, std::chrono::weekday{b}}; }

// The report of a syntax error raised while "preset" was the label in
// effect: these grammars write no labels of their own.
std::string preset_report(const std::string& text, std::size_t column)
{
    // The column counts from zero and so equals the number of blanks before the caret: for
    // "RANGE(jan mar)" column 10 puts it under the "m" of "mar". This holds for one-line texts, as
    // the line number is fixed at 1 and the whole text is shown.
    return "At line 1: expected preset.\n" + text + "\n" + std::string(column, ' ') + "^";
}

// Value occurs in no parameter and cannot be deduced, so callers must spell out the template
// arguments, with the grammar type first.
template <typename Grammar, typename Value>
void check_errors(const Grammar& grammar, const std::vector<std::pair<std::string, std::size_t>>& cases)
{
    for (const auto& [text, column] : cases) {
        // A new context for each text keeps a label left by one run out of the report of the next.
        error_context context;
        Value value{};
        EXPECT_EQ(run_labelled(grammar, text, value, context).error, preset_report(text, column)) << text;
    }
}

TEST(MonthsAndWeekdaysRange, NamesAsWrittenInAnyCase)
{
    const zdr::query::grammar::months_range_rule month_range;
    // Short and full names may be mixed, and the word RANGE may be left out if the parenthesis is
    // there. The December case must stay (12, 2): sorting its ends would turn it into a window
    // from February to December.
    const std::vector<std::pair<std::string, month_interval>> month_cases = {
        {"RANGE(jan, mar)", months(1, 3)},
        {"(Jan,MARCH)", months(1, 3)},
        {"range ( December , february )", months(12, 2)},
        {"RANGE(may, sep)", months(5, 9)},
    };
    for (const auto& [text, expected] : month_cases) {
        month_interval value{};
        const auto run = run_grammar(month_range, text, value);
        // A text that does not match ends the test here, so the value below is compared only after
        // a successful parse.
        ASSERT_TRUE(run.matched) << text << run.error;
        EXPECT_EQ(value, expected) << text;
        EXPECT_EQ(run.rest, "") << text;
    }

    const zdr::query::grammar::weekdays_range_rule weekday_range;
    const std::vector<std::pair<std::string, weekday_interval>> weekday_cases = {
        {"RANGE(sat, sun)", weekdays(6, 0)},
        {"RANGE(Mon, FRIDAY)", weekdays(1, 5)},
        {"(wednesday, Thu)", weekdays(3, 4)},
    };
    for (const auto& [text, expected] : weekday_cases) {
        weekday_interval value{};
        ASSERT_TRUE(run_grammar(weekday_range, text, value).matched) << text;
        EXPECT_EQ(value, expected) << text;
    }

    // The caret shows how far a text was read. In "RANGE(sept, oct)" the name "sep" ends at column
    // 8, and the "t" at column 9 stands where the comma belongs. A text cut short points at its
    // end, 14 for "RANGE(jan, mar". Even an empty text is an error here, while the DATEPART filter
    // refuses it quietly.
    check_errors<decltype(month_range), month_interval>(month_range, {
                                                                         {"RANGE(jan mar)", 10},
                                                                         {"RANGE(jan, foo)", 11},
                                                                         {"RANGE jan, mar", 6},
                                                                         {"RANGE(sept, oct)", 9},
                                                                         {"RANGE(jan, mar", 14},
                                                                         {"RangeX(nov, feb)", 5}, // no word boundary
                                                                         {"", 0},
                                                                     });
    check_errors<decltype(weekday_range), weekday_interval>(weekday_range, {{"RANGE(mond, fri)", 9}});
}

// Times are offsets from midnight. Unlike month and weekday windows, these are put in order, so
// the begin is the smaller offset however the text was written. A begin below 0h or an end above
// 24h is kept as it is.
TEST(HoursRange, OrderedWindowsInNanoseconds)
{
    const zdr::query::grammar::hours_range_rule rule;
    // The second operand is a time of day or a signed duration counted from the first: 12:00 with
    // -2h gives 10h, which then becomes the begin. In the last row the first minus negates
    // -9223372036854775808, whose positive counterpart is one more than 64 bits can hold, so the
    // end stops at the maximum.
    const std::vector<std::pair<std::string, time_of_day_interval>> cases = {
        {"RANGE(10:00, 12:00)", {10h, 12h}},
        {"RANGE(12:00, 10:00)", {10h, 12h}},
        {"RANGE(10:00, +2h)", {10h, 12h}},
        {"RANGE(12:00, -2h)", {10h, 12h}},
        {"(12:00, - 2h)", {10h, 12h}},
        {"RANGE(23:00, +2h)", {23h, 25h}}, // no wrap at midnight
        {"RANGE(01:00, -2h)", {-1h, 1h}},
        {"RANGE(22:00, +4h)", {22h, 26h}},
        {"(10:00, 09:00)", {9h, 10h}},
        {"RANGE(09:30:15.5, 16:00)", {9h + 30min + 15s + 500ms, 16h}},
        {"RANGE(10:00, +1h 30min)", {10h, 11h + 30min}},
        // Beyond the 64-bit range the end saturates instead of wrapping.
        {"RANGE(10:00, +9223372036854775807ns)",
         {10h, std::chrono::nanoseconds{std::numeric_limits<std::int64_t>::max()}}},
        {"RANGE(00:00, --9223372036854775808ns)",
         {0ns, std::chrono::nanoseconds{std::numeric_limits<std::int64_t>::max()}}},
    };
    for (const auto& [text, expected] : cases) {
        time_of_day_interval value{};
        const auto run = run_grammar(rule, text, value);
        ASSERT_TRUE(run.matched) << text << run.error;
        EXPECT_EQ(value.begin, expected.begin) << text;
        EXPECT_EQ(value.end, expected.end) << text;
    }
    // A second operand that is neither a time nor signed moves the caret back to the comma: in
    // "RANGE(10:00, 1d)" that is column 11, not the "1" at 13. Once a sign is read the caret stays
    // behind it, at 14 for "RANGE(10:00, +)".
    check_errors<decltype(rule), time_of_day_interval>(rule, {
                                                                 {"RANGE(10:00)", 11},
                                                                 {"RANGE(10:00, +)", 14},
                                                                 {"RANGE(10:00, 1d)", 11},
                                                                 {"RANGE(x)", 6},
                                                             });
}

// A list stands in square brackets, and a single window may stand without them. Windows are sorted
// by begin and then by end, so (dec, jan) comes before (dec, feb), and an equal pair is kept once.
TEST(MultiRanges, SortedWithoutDuplicates)
{
    const zdr::query::grammar::multi_ranges_rule4 month_lists;
    const std::vector<std::pair<std::string, std::vector<month_interval>>> cases = {
        {"[RANGE(oct, dec), RANGE(jan, mar), RANGE(oct, dec)]", {months(1, 3), months(10, 12)}},
        {"[(dec, jan), (nov, feb), (dec, feb)]", {months(11, 2), months(12, 1), months(12, 2)}},
        {"RANGE(jan, mar)", {months(1, 3)}},
        {"[ (jun, aug) ]", {months(6, 8)}},
    };
    for (const auto& [text, expected] : cases) {
        std::vector<month_interval> value;
        const auto run = run_grammar(month_lists, text, value);
        ASSERT_TRUE(run.matched) << text << run.error;
        EXPECT_EQ(value, expected) << text;
    }

    // Weekdays order by their C encoding (Sunday 0), not by the week.
    const zdr::query::grammar::multi_ranges_rule3 weekday_lists;
    // The vector is used for two runs. The second expectation holds just the three windows of the
    // second text, so nothing of the first result may remain in it.
    std::vector<weekday_interval> days;
    ASSERT_TRUE(run_grammar(weekday_lists, "[RANGE(sun, mon), RANGE(sat, sun)]", days).matched);
    EXPECT_EQ(days, (std::vector<weekday_interval>{weekdays(0, 1), weekdays(6, 0)}));
    ASSERT_TRUE(run_grammar(weekday_lists, "[(mon, fri), (sun, sat), (mon, tue)]", days).matched);
    EXPECT_EQ(days, (std::vector<weekday_interval>{weekdays(0, 6), weekdays(1, 2), weekdays(1, 5)}));

    // Touching and overlapping windows stay apart.
    const zdr::query::grammar::multi_ranges_rule2 hour_lists;
    std::vector<time_of_day_interval> hours;
    ASSERT_TRUE(run_grammar(hour_lists, "[(13:00, 17:00), (09:00, 13:00), (10:00, 11:00)]", hours).matched);
    // Merging would leave the single window 9h to 17h; the three windows are expected one by one,
    // ordered by begin.
    EXPECT_EQ(hours, (std::vector<time_of_day_interval>{{9h, 13h}, {10h, 11h}, {13h, 17h}}));

    // A list needs at least one window, and a comma must be followed by another: "[RANGE(jan,
    // mar), ]" fails at the closing bracket, column 18.
    check_errors<decltype(month_lists), std::vector<month_interval>>(month_lists, {
                                                                                      {"[ ]", 2},
                                                                                      {"[RANGE(jan, mar), ]", 18},
                                                                                      {"[RANGE(jan, mar)", 16},
                                                                                      {"[(jan, mar) (apr, may)]", 12},
                                                                                      {"jan", 0},
                                                                                  });
}

// The filter is built in two ways: from a part, a relationship and a number, or from a
// relationship and a weekday, where the part needs no mention.
struct datepart_case {
    std::string text;
    datepart_filter value;
};

TEST(DatepartFilter, Forms)
{
    // The rule gets the address of this context and writes its labels there. It must therefore
    // outlive the rule and be the same object that is handed to run_labelled.
    error_context context;
    const zdr::query::grammar::datepart_filter_rule rule(&context);
    const std::vector<datepart_case> cases = {
        {"DATEPART(year, $timestamp) >= 2020", {datepart::year, relationship::greater_equal, 2020}},
        {"datepart ( month , $TIMESTAMP ) != 12", {datepart::month, relationship::not_equal, 12}},
        {"DATEPART(Weekday, $timestamp) = sun", {relationship::equal, std::chrono::Sunday}},
        {"DATEPART(WEEKDAY, $timestamp) < saturday", {relationship::less, std::chrono::Saturday}},
        {"DATEPART(weekday,$timestamp)<=wed", {relationship::less_equal, std::chrono::Wednesday}},
        {"DATEPART(day, $timestamp) <= -5", {datepart::day, relationship::less_equal, -5}},
        {"DATEPART(day, $timestamp) > +7", {datepart::day, relationship::greater, 7}},
        {"DATEPART(month, $timestamp) = 13", {datepart::month, relationship::equal, 13}}, // not checked
        {"DATEPART(year, $timestamp) = -2147483648", {datepart::year, relationship::equal, INT32_MIN}},
    };
    for (const auto& c : cases) {
        datepart_filter value;
        const auto run = run_labelled(rule, c.text, value, context);
        ASSERT_TRUE(run.matched) << c.text << run.error;
        EXPECT_EQ(value, c.value) << c.text;
        EXPECT_EQ(run.rest, "") << c.text;
    }
    // A weekday is stored as its number in the C encoding, so Saturday compares as 6 in the same
    // field that holds years or months.
    EXPECT_EQ(datepart_filter(relationship::equal, std::chrono::Saturday).value, 6);

    // Without the word DATEPART: quiet, nothing consumed, label "DATEPART".
    for (const std::string text : {"DATEPARTX(month, $timestamp) = 1", "month = 1", ""}) {
        datepart_filter value;
        const auto run = run_labelled(rule, text, value, context);
        EXPECT_FALSE(run.matched) << text;
        EXPECT_EQ(run.error, "") << text;
        EXPECT_EQ(run.rest, text) << text;
        // The label is set before the first word is tried, so it replaces the preset one even when
        // the text is empty.
        EXPECT_EQ(context.label, "DATEPART") << text;
    }
}

TEST(DatepartFilter, SyntaxErrorsNameTheLabelInEffect)
{
    // An empty line_text means that the report shows the whole text. A text with a line break must
    // give the line shown, and its column then counts from the start of that line.
    struct error_row {
        std::string text;
        std::string label;
        int line;
        std::string line_text;
        std::size_t column;
    };
    // The label is the last one set and need not name what is missing. After the closing
    // parenthesis it stays "')'", so a bad operator or value is reported under it: 2147483648, one
    // above the 32-bit maximum, fails at its first digit, column 28. Where a fixed word or sign is
    // missing, the caret stays before the blanks: in "DATEPART(day, ts) = 1" it is at 13, although
    // "ts" starts at 14.
    const std::vector<error_row> rows = {
        {"DATEPART(weekday, $timestamp) = 3", "')'", 1, "", 32},
        {"DATEPART(weekday, $timestamp) = Monday", "')'", 1, "", 32},
        {"DATEPART(weekdays, $timestamp) = mon", "','", 1, "", 16},
        {"DATEPART(YEAR, $timestamp) = 1", "'('", 1, "", 9},
        {"DATEPART(hour, $timestamp) = 1", "'('", 1, "", 9},
        {"DATEPART(day, $timestamp) = 2147483648", "')'", 1, "", 28},
        {"DATEPART(day, $timestampx) = 1", "$timestamp", 1, "", 13},
        {"DATEPART(day, ts) = 1", "$timestamp", 1, "", 13},
        {"DATEPART(month, $timestamp) == 3", "')'", 1, "", 29},
        {"DATEPART month", "'('", 1, "", 8},
        {"DATEPART(month $timestamp) = 1", "','", 1, "", 14},
        {"DATEPART(month, $timestamp = 1", "')'", 1, "", 26},
        {"DATEPART(month,\n  $timestamp) == 3", "')'", 2, "  $timestamp) == 3", 15},
    };
    error_context context;
    const zdr::query::grammar::datepart_filter_rule rule(&context);
    for (const auto& r : rows) {
        datepart_filter value;
        const auto run = run_labelled(rule, r.text, value, context);
        const std::string line = r.line_text.empty() ? r.text : r.line_text;
        EXPECT_EQ(run.error, "At line " + std::to_string(r.line) + ": expected " + r.label + ".\n" + line + "\n" +
                                 std::string(r.column, ' ') + "^")
            << r.text;
    }
}

} // namespace

} // namespace test_calendar_ranges
