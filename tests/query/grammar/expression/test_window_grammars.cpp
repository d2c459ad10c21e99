// OVER clauses and WINDOW definitions, and the window text of a window
// function read back into its clause.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/query/expression/expression_shape.hpp"
#include "tests/query/grammar_runner.hpp"
#include "zdr/query/from_ast/parse_over_clause.hpp"
#include "zdr/query/grammar/expression/over_parser.hpp"

namespace test_window_grammars {

namespace {

using zdr::query::over_clause;
using zdr::test::over_shape;

// Parser cannot be deduced from the text, so callers name it. Each parser type gets one static
// parser that keeps the address of the static shared context, which therefore has to be declared
// first. The binding pairs that context with the local one of this call and must exist before the
// run. The same local context goes to run_grammar, which takes the report from it.
template <class Parser>
std::pair<zdr::test::grammar_run, over_clause> read(std::string_view text)
{
    static zdr::query::grammar::error_context shared;
    static const Parser parser(&shared);
    zdr::query::grammar::error_context local;
    const zdr::query::grammar::error_context_binding binding(&shared, &local);
    over_clause over;
    zdr::test::grammar_run run = zdr::test::run_grammar(parser, text, over, &local);
    return {run, over};
}

// The shape reads name;partition columns;lower,upper, as in "w;a;unbounded,unbounded". Its
// semicolons are there even for a bare OVER(), so an empty string is free to mark a refused row.
struct window_case {
    std::string text;
    std::string over;  // over_shape; empty: refused with `error`
    std::string error; // the report when refused
};

// A refused row compares the whole report, caret line included. A failed ASSERT_TRUE leaves only
// this function: later rows are skipped, but the calling test goes on.
template <class Parser>
void expect_windows(const std::vector<window_case>& table)
{
    for (const window_case& row : table) {
        SCOPED_TRACE(row.text);
        const auto [run, over] = read<Parser>(row.text);
        if (row.over.empty()) {
            EXPECT_FALSE(run.matched);
            EXPECT_EQ(run.error, row.error);
            continue;
        }
        ASSERT_TRUE(run.matched) << run.error;
        EXPECT_EQ(run.rest, "");
        EXPECT_EQ(over_shape(over), row.over);
    }
}

// Bounds: unbounded, $timestamp+<offset>, ts(s.ns), dur(...) (see
// expression_shape.hpp); a "-" offset is the negated duration with
// nanoseconds kept in 0..999,999,999.
TEST(OverParser, Clauses)
{
    const std::string hour_before = "$timestamp+dur(0,0,0,-3600,0)";
    const std::string here = "$timestamp+dur(0,0,0,0,0)";
    // For -1500ms the seconds round down to -2 and 500000000 nanoseconds are added back. PARTITION
    // needs no blank before BY, nor BY before a column. In "partitioned" the keyword is therefore
    // read first and the caret stands at 14, before "ed", where BY is missing.
    expect_windows<zdr::query::over_parser>({
        {"OVER()", ";;unbounded,unbounded", ""},
        {"OVER(w)", "w;;unbounded,unbounded", ""},
        {"over (w)", "w;;unbounded,unbounded", ""},
        {"OVER(PARTITION BY a, b RANGE($timestamp - 1h, $timestamp))", ";a,b;" + hour_before + "," + here, ""},
        {"OVER(RANGE($unbounded, +5min))", ";;unbounded,dur(0,0,0,300,0)", ""},
        {"OVER(RANGE($unbounded, $timestamp))", ";;unbounded," + here, ""},
        {"OVER(RANGE(-1500ms, 2021-01-01))", ";;dur(0,0,0,-2,500000000),ts(1609459200.0)", ""},
        {"OVER(RANGE(2020-01-01,2021-01-01))", ";;ts(1577836800.0),ts(1609459200.0)", ""},
        {"OVER(PARTITIONBY a)", ";a;unbounded,unbounded", ""},
        {"OVER (PARTITION BYa)", ";a;unbounded,unbounded", ""},
        {"OVER(partitioned)", "", "At line 1: expected OVER.\nOVER(partitioned)\n              ^"},
        {"OVER (w PARTITION BY a)", "", "At line 1: expected OVER.\nOVER (w PARTITION BY a)\n        ^"},
        {"OVER (ranges)", "", "At line 1: expected OVER.\nOVER (ranges)\n      ^"},
        {"OVER (RANGE($unbounded))", "", "At line 1: expected ','.\nOVER (RANGE($unbounded))\n      ^"},
        {"OVER (RANGE($UNBOUNDED, $timestamp))", "",
         "At line 1: expected OVER.\nOVER (RANGE($UNBOUNDED, $timestamp))\n      ^"},
        {"OVER w", "", "At line 1: expected OVER.\nOVER w\n     ^"},
    });
    // Unlike BY, the word OVER may not run into a following letter.
    EXPECT_FALSE(read<zdr::query::over_parser>("OVERx (w)").first.matched);
}

TEST(NamedWindowParser, Definitions)
{
    // Here a date, epoch or duration bound is followed by a comma and a blank, while $timestamp
    // may follow the comma directly; OVER takes two dates without the blank. The refusal points at
    // RANGE, column 13, not at the comma. In "WINDOW AS ()" the word AS is taken as the window's
    // name, so the missing AS is reported after it, at 9.
    expect_windows<zdr::query::named_window_parser>({
        {"WINDOW w AS ()", "w;;unbounded,unbounded", ""},
        {"WINDOWw AS (PARTITION BY a)", "w;a;unbounded,unbounded", ""},
        {"WINDOW w AS (RANGE(-1h, epoch))", "w;;dur(0,0,0,-3600,0),ts(0.0)", ""},
        {"WINDOW w AS (RANGE(-1h,epoch))", "",
         "At line 1: expected ,.\nWINDOW w AS (RANGE(-1h,epoch))\n             ^"},
        {"WINDOW w AS (RANGE(2020-01-01, 2021-01-01))", "w;;ts(1577836800.0),ts(1609459200.0)", ""},
        {"WINDOW w AS (RANGE(2020-01-01,2021-01-01))", "",
         "At line 1: expected ,.\nWINDOW w AS (RANGE(2020-01-01,2021-01-01))\n             ^"},
        {"WINDOW w AS (RANGE(-1h,$timestamp))", "w;;dur(0,0,0,-3600,0),$timestamp+dur(0,0,0,0,0)", ""},
        {"WINDOW w (PARTITION BY a)", "", "At line 1: expected AS.\nWINDOW w (PARTITION BY a)\n        ^"},
        {"WINDOW AS ()", "", "At line 1: expected AS.\nWINDOW AS ()\n         ^"},
    });
}

TEST(ParseOverClause, ReadsTheTextOfAWindowFunction)
{
    // "-" stands for no clause and cannot be mistaken for a shape, which contains semicolons.
    const auto shape_of = [](std::string_view text) -> std::string {
        const std::optional<over_clause> over = zdr::query::parse_over_clause(text);
        return over ? over_shape(*over) : "-";
    };
    // The text may be the bare inside of the parentheses or a whole OVER (...), with blanks around
    // it. Empty text is a valid clause without bounds, whereas anything left over after the clause
    // gives no result.
    EXPECT_EQ(shape_of("PARTITION BY a"), ";a;unbounded,unbounded");
    EXPECT_EQ(shape_of("over(PARTITION BY a)"), ";a;unbounded,unbounded");
    EXPECT_EQ(shape_of("  OVER (w)  "), "w;;unbounded,unbounded");
    EXPECT_EQ(shape_of(""), ";;unbounded,unbounded");
    EXPECT_EQ(shape_of("OVER (w) x"), "-");
    EXPECT_EQ(shape_of("partitioned"), "-");
}

} // namespace

} // namespace test_window_grammars
