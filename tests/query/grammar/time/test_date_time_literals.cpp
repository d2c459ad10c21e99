// Date and time literals in fixed layouts, the ANSI and ODBC forms, the
// quoted timestamp with its cast suffix, DATETIME(...) and the time point
// every statement accepts.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/query/grammar/time/time_grammar_test.hpp"
#include "zdr/query/grammar/time/date_time_literals.hpp"
#include "zdr/query/grammar/time/datetime_rule.hpp"
#include "zdr/query/grammar/time/generalized_timespec_rule.hpp"
#include "zdr/query/grammar/time/quoted_timestamp_rule.hpp"

namespace test_date_time_literals {

namespace {

using zdr::timespec;
using zdr::test::run_grammar;
using zdr::test::utc;

// The value counts only when matched is true. The rest is what the rule left unread, and after a
// refusal it is the whole text, as nothing may be consumed.
struct point_case {
    std::string text;
    bool matched;
    timespec value;
    std::string rest;
};

// The error must be empty for refused texts too, so this helper covers quiet refusals; texts that
// raise a syntax error belong in check_errors.
template <typename Grammar>
void check_points(const Grammar& grammar, const std::vector<point_case>& cases)
{
    for (const auto& c : cases) {
        timespec value{};
        const auto run = run_grammar(grammar, c.text, value);
        EXPECT_EQ(run.error, "") << c.text;
        EXPECT_EQ(run.matched, c.matched) << c.text;
        // The value is compared only if a match was both expected and found. A wrong outcome has
        // already been reported by the line above, and comparing an unset value would add noise.
        if (run.matched && c.matched) {
            EXPECT_EQ(value, c.value) << c.text << ": got (" << value.tv_sec << ", " << value.tv_nsec << ")";
        }
        EXPECT_EQ(run.rest, c.rest) << c.text;
    }
}

// A text that ends the parse with a syntax error: the report without a
// label names the failing element.
struct error_case {
    std::string text;
    std::string report;
};

// The whole report is compared, caret line included, so a change in the name of a failing element
// shows here as well as a change in position.
template <typename Grammar>
void check_errors(const Grammar& grammar, const std::vector<error_case>& cases)
{
    for (const auto& c : cases) {
        timespec value{};
        EXPECT_EQ(run_grammar(grammar, c.text, value).error, c.report) << c.text;
    }
}

TEST(DateTimeRule, FixedLayoutsAndTheirLimits)
{
    const zdr::query::grammar::date_time_rule rule;
    // The layout has fixed widths and exactly one blank or tab between date and time. Second 60 is
    // accepted and carries over, so 10:59:60 becomes 11:00:00, while second 61, minute 60 and hour
    // 24 are refused. The fraction is scaled by its number of digits: ".5" is 500'000'000 ns and
    // ".000000001" is 1 ns. Before 1970 it still counts forward from the whole second.
    check_points(rule, {
                           {"2021-01-01 00:00:00", true, utc(2021, 1, 1), ""},
                           {"2000-02-29 00:00:00", true, utc(2000, 2, 29), ""},
                           {"1969-12-31 23:59:59.5", true, utc(1969, 12, 31, 23, 59, 59, 500'000'000), ""},
                           {"0000-01-01 00:00:00", true, timespec{-62'167'219'200, 0}, ""},
                           {"9999-12-31 23:59:59.999999999", true, timespec{253'402'300'799, 999'999'999}, ""},
                           {"2021-01-01 10:59:60", true, utc(2021, 1, 1, 11), ""}, // a leap second
                           {"2021-01-01\t00:00:00.000000001", true, utc(2021, 1, 1, 0, 0, 0, 1), ""},
                           {"2021-01-01 00:00:00.5 x", true, utc(2021, 1, 1, 0, 0, 0, 500'000'000), " x"},
                           // Refused quietly.
                           {"2021-01-01T00:00:00", false, {}, "2021-01-01T00:00:00"},
                           {"2021-01-01  00:00:00", false, {}, "2021-01-01  00:00:00"},
                           {"2021-01-01 24:00:00", false, {}, "2021-01-01 24:00:00"},
                           {"2021-01-01 10:60:00", false, {}, "2021-01-01 10:60:00"},
                           {"2021-01-01 10:00:61", false, {}, "2021-01-01 10:00:61"},
                           {"2021-01-01 1:00:00", false, {}, "2021-01-01 1:00:00"},
                           {"2021-01-01", false, {}, "2021-01-01"},
                       });

    // The date alone follows the Gregorian leap years: 2000 is divisible by 400 and has a 29
    // February, 1900 is divisible by 100 only and has none.
    const zdr::query::grammar::date_rule date;
    for (const std::string text : {"2000-02-29", "2024-02-29"}) {
        zdr::time::civil_date value;
        EXPECT_TRUE(run_grammar(date, text, value).matched) << text;
    }
    for (const std::string text : {"1900-02-29", "2023-02-29", "2021-04-31", "2021-00-10", "2021-13-01", "2021-1-05",
                                   "02021-01-05", "2021-01-5"}) {
        zdr::time::civil_date value;
        const auto run = run_grammar(date, text, value);
        EXPECT_FALSE(run.matched) << text;
        // A refused date gives back all it has read, even when the fault is in the last digits, so
        // another rule can start at the same place.
        EXPECT_EQ(run.rest, text) << text;
    }

    // Once the dot is read, one to nine digits must follow. Both no digit and a tenth digit are
    // errors, with the caret right behind the dot at column 20, not at the digit that is too many.
    check_errors(rule, {
                           {"2021-01-01 00:00:00.", "At line 1: expected <fraction uint>.\n2021-01-01 00:00:00.\n"
                                                    "                    ^"},
                           {"2021-01-01 00:00:00.1234567890", "At line 1: expected <fraction uint>.\n"
                                                              "2021-01-01 00:00:00.1234567890\n"
                                                              "                    ^"},
                       });
}

TEST(AnsiAndOdbcForms, QuotedDatesAndTimestamps)
{
    const zdr::query::grammar::ansi_timespec_rule ansi;
    // Blanks between the keyword and the quote are optional, and nothing is asked of the text
    // after the closing quote: the "x" directly behind it is simply left unread.
    check_points(ansi, {
                           {"DATE '2021-06-01'", true, timespec{1'622'505'600, 0}, ""},
                           {"date'2021-06-01'", true, timespec{1'622'505'600, 0}, ""},
                           {"DaTe   '2021-06-01'", true, timespec{1'622'505'600, 0}, ""},
                           {"TIMESTAMP '2021-06-01 10:00:00.25'", true, utc(2021, 6, 1, 10, 0, 0, 250'000'000), ""},
                           {"timestamp'2021-06-01 10:00:00'x", true, utc(2021, 6, 1, 10), "x"},
                           // The opening quote is the first element: its absence is quiet.
                           {"dates '2021-06-01'", false, {}, "dates '2021-06-01'"},
                           {"DATE 2021-06-01", false, {}, "DATE 2021-06-01"},
                       });
    // The opening quote commits the rule, so a failure after it is an error and no longer a quiet
    // refusal. DATE takes a date alone: with a time behind it, the closing quote is missed at
    // column 16. Blanks are not skipped inside the quotes. The name "unnamed-rule" is what Spirit
    // gives a rule that has no name of its own.
    check_errors(
        ansi,
        {
            {"DATE '2021-02-30'", "At line 1: expected <unnamed-rule>.\nDATE '2021-02-30'\n      ^"},
            {"TIMESTAMP '2021-06-01 24:00:00'",
             "At line 1: expected <unnamed-rule>.\nTIMESTAMP '2021-06-01 24:00:00'\n           ^"},
            {"TIMESTAMP '2021-06-01'", "At line 1: expected <unnamed-rule>.\nTIMESTAMP '2021-06-01'\n           ^"},
            {"DATE '2021-06-01 10:00:00'", "At line 1: expected \"'\".\nDATE '2021-06-01 10:00:00'\n                ^"},
            {"DATE ' 2021-06-01'", "At line 1: expected <unnamed-rule>.\nDATE ' 2021-06-01'\n      ^"},
        });

    const zdr::query::grammar::odbc_timespec_rule odbc;
    // The keywords are a bare "d" or "ts" in any case. The braces around the ODBC form are not
    // read by this rule, so a text that starts with one is refused.
    check_points(odbc, {
                           {"d '2021-06-01'", true, timespec{1'622'505'600, 0}, ""},
                           {"D'2021-06-01'", true, timespec{1'622'505'600, 0}, ""},
                           {"TS '2021-06-01 10:00:00'", true, utc(2021, 6, 1, 10), ""},
                           {"{d '2021-06-01'}", false, {}, "{d '2021-06-01'}"},
                           {"dx '2021-06-01'", false, {}, "dx '2021-06-01'"},
                       });
}

TEST(QuotedTimestamp, CastSuffixTruncatesTheFraction)
{
    const zdr::query::grammar::quoted_timestamp_rule rule;
    const timespec full{1'622'541'600, 123'456'789}; // 2021-06-01T10:00:00.123456789Z
    // The cast cuts digits off and does not round: 123'456'789 ns becomes 123'000'000 with
    // TIMESTAMP_MS and 0 with TIMESTAMP_S. The suffix must follow the quote without blanks and end
    // as a whole word. It is optional, so a suffix that fails leaves the full value and stays in
    // the rest from its "::" on.
    check_points(rule,
                 {
                     {"'2021-06-01 10:00:00.123456789'", true, full, ""},
                     {"'2021-06-01 10:00:00.123456789'::TIMESTAMP_NS", true, full, ""},
                     {"'2021-06-01 10:00:00.123456789'::TIMESTAMP_MS", true, {full.tv_sec, 123'000'000}, ""},
                     {"'2021-06-01 10:00:00.123456789'::timestamp_s", true, {full.tv_sec, 0}, ""},
                     {"'2021-06-01 10:00:00.123'::Timestamp_Ms", true, {full.tv_sec, 123'000'000}, ""},
                     // Suffixes that do not match stay unread; the value is kept.
                     {"'2021-06-01 10:00:00.5'::TIMESTAMP_US", true, {full.tv_sec, 500'000'000}, "::TIMESTAMP_US"},
                     {"'2021-06-01 10:00:00.5'::TIMESTAMP_MSX", true, {full.tv_sec, 500'000'000}, "::TIMESTAMP_MSX"},
                     {"'2021-06-01 10:00:00.5'::TIMESTAMP_S2", true, {full.tv_sec, 500'000'000}, "::TIMESTAMP_S2"},
                     {"'2021-06-01 10:00:00.5':: TIMESTAMP_MS", true, {full.tv_sec, 500'000'000}, ":: TIMESTAMP_MS"},
                     {"'2021-06-01 10:00:00.5' ::TIMESTAMP_MS", true, {full.tv_sec, 500'000'000}, " ::TIMESTAMP_MS"},
                     // Not a quoted timestamp: quiet.
                     {"2021-06-01 10:00:00", false, {}, "2021-06-01 10:00:00"},
                     {"'2021-06-01'", false, {}, "'2021-06-01'"},
                     {"'2021-02-30 10:00:00'", false, {}, "'2021-02-30 10:00:00'"},
                 });
    // Spirit describes a rule by its name when an expectation fails, so a changed name can change
    // the text of syntax errors.
    EXPECT_EQ(rule.name(), "duckdb timespec parser");
    EXPECT_EQ(rule.cast.name(), "timespec cast parser");
}

TEST(DatetimeRule, ThreeNotations)
{
    const zdr::query::grammar::datetime_rule rule;
    // Blanks before the literal are skipped. Inside DATETIME(...) a shortened time point stands
    // for its beginning, so 2021 is 1 January at midnight. The keyword alone does not commit the
    // rule: "DATETIME 2021" has no parenthesis and is refused quietly with nothing consumed.
    check_points(rule, {
                           {"DATE '2021-06-01'", true, timespec{1'622'505'600, 0}, ""},
                           {"  d '2021-06-01'", true, timespec{1'622'505'600, 0}, ""},
                           {"DATETIME(2021-06-01T10:30:00.25Z)", true, utc(2021, 6, 1, 10, 30, 0, 250'000'000), ""},
                           {"datetime ( epoch )", true, timespec{0, 0}, ""},
                           {"DateTime(2021)", true, utc(2021, 1, 1), ""},
                           {"DATETIMEX(2021)", false, {}, "DATETIMEX(2021)"},
                           {"DATETIME 2021", false, {}, "DATETIME 2021"},
                       });
    // After the opening parenthesis a time point is required, then the closing one. Blanks before
    // the closing parenthesis are skipped first, so in "DATETIME(2021-06-01 x" the caret is under
    // the "x" at column 20, not on the blank at 19.
    check_errors(rule, {
                           {"datetime()", "At line 1: expected <unnamed-rule>.\ndatetime()\n         ^"},
                           {"DATETIME(2021-06-01 x", "At line 1: expected \")\".\nDATETIME(2021-06-01 x\n"
                                                     "                    ^"},
                       });
}

TEST(GeneralizedTimespec, FirstNotationThatMatchesWins)
{
    const zdr::query::grammar::generalized_timespec_rule rule;
    // Bare, quoted, ANSI, ODBC and DATETIME notations all give the same kind of value. Blanks
    // before the time point are consumed, those after it are not: "2021 " leaves " ". In the
    // quoted row the cast still applies, so 10:00:00.5 becomes 10:00:00. A quoted date without a
    // time matches no notation and is refused quietly, although DATE before it would make it
    // valid.
    check_points(rule, {
                           {"  2021-06-01", true, timespec{1'622'505'600, 0}, ""},
                           {"\t2021-06-01T10:30Z", true, utc(2021, 6, 1, 10, 30), ""},
                           {" '2021-06-01 10:00:00.5'::TIMESTAMP_S", true, utc(2021, 6, 1, 10), ""},
                           {"TIMESTAMP '2021-06-01 10:00:00'", true, utc(2021, 6, 1, 10), ""},
                           {"ts '2021-06-01 10:00:00'", true, utc(2021, 6, 1, 10), ""},
                           {"datetime(epoch)", true, timespec{0, 0}, ""},
                           {"end_of_time", true, timespec{95'617'584'000, 0}, ""},
                           {"2021 ", true, utc(2021, 1, 1), " "},
                           {"x", false, {}, "x"},
                           {"'2021-06-01'", false, {}, "'2021-06-01'"},
                       });
    // An impossible date is an error wherever a time point is read.
    check_errors(rule, {
                           {"  2021-02-30", "At line 1: expected <valid date>.\n  2021-02-30\n  ^"},
                           {"datetime(2021-13-01)", "At line 1: expected <valid date>.\ndatetime(2021-13-01)\n"
                                                    "         ^"},
                       });
    EXPECT_EQ(rule.name(), "generalized timespec parser");
}

} // namespace

} // namespace test_date_time_literals
