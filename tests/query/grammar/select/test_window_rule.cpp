// The window of CREATE AGGREGATED TABLE: the three forms, partition lists,
// row counts against durations, and what does not parse.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/query/grammar/select/clause_test_support.hpp"
#include "zdr/query/grammar/select/window_rule.hpp"

namespace test_window_rule {

namespace {

using zdr::query::ast::infinite_window_duration;
using zdr::query::ast::parsed_window;
using zdr::query::ast::window_extent;
using zdr::test::clause_fixture;

// Checks the window rule, whose record holds partition names and two extents, each either a row
// count or a duration; these two helpers build the two kinds. Unlike the SELECT clauses, a broken
// window raises no error even after its keyword, and the whole text is given back. An empty quoted
// name is the one case here that does raise one.
window_extent rows(std::uint64_t n) { return window_extent{n}; }
window_extent seconds(std::int64_t s) { return window_extent{zdr::time::duration{0, 0, 0, {s, 0}}}; }

TEST(WindowRule, Forms)
{
    struct row {
        std::string text;
        parsed_window expected;
    };
    const window_extent infinite{infinite_window_duration};
    // A tumbling window stores its single extent twice. In "HOPPINGWINDOW(1,000)" the comma
    // separates arguments, so it means 1 and 0, not a thousand. The two extents may differ in
    // kind, as in (1h, 10), and a negative duration is accepted.
    const std::vector<row> table = {
        {"TUMBLINGWINDOW(1h)", {{}, seconds(3600), seconds(3600)}},
        {"hoppingwindow ( partition by sym , 100 , 10 )", {{"sym"}, rows(100), rows(10)}},
        {"INFINITEWINDOW()", {{}, infinite, infinite}},
        {"INFINITEWINDOW(PARTITION BY a, b)", {{"a", "b"}, infinite, infinite}},
        // The list ends before the first extent: a name never starts with a digit.
        {"HOPPINGWINDOW(PARTITION BY a, b, 1h, 30min)", {{"a", "b"}, seconds(3600), seconds(1800)}},
        {"HOPPINGWINDOW(1,000)", {{}, rows(1), rows(0)}},
        {"HOPPINGWINDOW(1h, 10)", {{}, seconds(3600), rows(10)}},
        {"TUMBLINGWINDOW(4294967295)", {{}, rows(4'294'967'295u), rows(4'294'967'295u)}},
        {"TUMBLINGWINDOW (1h)", {{}, seconds(3600), seconds(3600)}},
        {"TUMBLINGWINDOW(PARTITIONBY a,1d)",
         {{"a"}, window_extent{zdr::time::duration{0, 0, 1, {}}}, window_extent{zdr::time::duration{0, 0, 1, {}}}}},
        {"TUMBLINGWINDOW(PARTITION BY \"my col\", 5min)", {{"my col"}, seconds(300), seconds(300)}},
        {"TUMBLINGWINDOW(-5min)", {{}, seconds(-300), seconds(-300)}},
    };
    clause_fixture<zdr::query::grammar::window_rule> f;
    for (const auto& r : table) {
        parsed_window window;
        const auto run = f.run(r.text, window);
        EXPECT_TRUE(run.matched) << r.text << "\n" << run.error;
        EXPECT_EQ(run.rest, "") << r.text;
        EXPECT_EQ(window, r.expected) << r.text;
    }
    // Nothing of the grammar writes labels.
    EXPECT_TRUE(f.context.label.empty());
}

TEST(WindowRule, MismatchesLeaveThePositionAndRaiseNothing)
{
    clause_fixture<zdr::query::grammar::window_rule> f;
    // What breaks each text: a comma with no name after it, an extent in the infinite form, no
    // comma after the list, a count one above 4294967295, a keyword that runs on, a missing
    // parenthesis and an unknown word.
    for (const std::string text : {"INFINITEWINDOW(PARTITION BY a,)", "INFINITEWINDOW(PARTITION BY a, 10)",
                                   "TUMBLINGWINDOW(PARTITION BY a 1h)", "TUMBLINGWINDOW(4294967296)",
                                   "TUMBLINGWINDOWS(1h)", "TUMBLINGWINDOW_1(1h)", "TUMBLINGWINDOW(1h", "WINDOW(1h)"}) {
        parsed_window window;
        const auto run = f.run(text, window);
        EXPECT_FALSE(run.matched) << text;
        EXPECT_EQ(run.error, "") << text;
        // The full text has to come back, although several rows fail far behind the keyword.
        EXPECT_EQ(run.rest, text);
    }
}

TEST(WindowRule, AnEmptyQuotedNameIsASyntaxError)
{
    clause_fixture<zdr::query::grammar::window_rule> f;
    parsed_window window;
    const auto run = f.run("TUMBLINGWINDOW(PARTITION BY \"\", 1h)", window);
    EXPECT_FALSE(run.matched);
    // Only the presence of a message is required, so its wording can change without breaking this
    // test.
    EXPECT_NE(run.error, "");
}

} // namespace

} // namespace test_window_rule
