// GROUP BY: the four item forms and their alternative numbers, the list
// rules, quiet mismatches, and the label and caret of every syntax error.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/query/grammar/select/clause_test_support.hpp"
#include "zdr/query/grammar/select/group_by_parser.hpp"

namespace test_group_by {

namespace {

using zdr::query::group_by_parser;
using zdr::query::identifier;
using zdr::query::ast::duration_with_day_start;
using zdr::query::ast::duration_with_start;
using zdr::query::ast::group_by_item;
using zdr::test::clause_fixture;
using zdr::test::one_line_report;
using items = std::vector<group_by_item>;

// Parses whole GROUP BY clauses and compares the items, the unread rest, the label left in force
// and the error reports. The word GROUP decides how a refusal looks: without it the parser steps
// back quietly, after it a missing piece is a syntax error. The helpers here build the expected
// items, and the tests run their texts through a clause_fixture, which clears the error context
// before it parses.
zdr::time::duration seconds(std::int64_t s) { return zdr::time::duration{0, 0, 0, zdr::timespec{s, 0}}; }
// The day has a field of its own; it is not written as 86400 seconds.
const zdr::time::duration one_day{0, 0, 1, {}};

// 09:30 after midnight: 9.5 * 3600 s.
const zdr::time::sys_nanoseconds half_past_nine{std::chrono::nanoseconds{34'200'000'000'000}};
// AS RANGE has no clock time, so the largest 64-bit nanosecond count stands for it, in the same
// type as a real start time.
const zdr::time::sys_nanoseconds as_range{std::chrono::nanoseconds{std::numeric_limits<std::int64_t>::max()}};

TEST(GroupBy, Items)
{
    struct row {
        std::string text;
        items expected;
        std::string rest;
    };
    // Items keep their order and duplicates, so "1h, 1h" gives two. The keywords may be in either
    // case and be separated by several blanks or a line break, and t.price becomes one identifier
    // of two parts.
    const std::vector<row> rows = {
        {"group by 1h", {seconds(3600)}, ""},
        {"Group By 1h, 1d", {seconds(3600), one_day}, ""},
        {"GROUP BY 1h, 1h", {seconds(3600), seconds(3600)}, ""},
        {"GROUP   BY\nprice , 1h", {identifier("price"), seconds(3600)}, ""},
        {"GROUP BY t.price, $table", {identifier("t", "price"), identifier("$table")}, ""},
        {"GROUP BY WITH_DAY_START(09:30, 1d)", {duration_with_day_start{half_past_nine, one_day}}, ""},
        {"GROUP BY with_start ( as range , 1h )", {duration_with_start{as_range, seconds(3600)}}, ""},
        // Forms that analysis refuses later are still read.
        {"GROUP BY WITH_START(09:30, 1h)", {duration_with_start{half_past_nine, seconds(3600)}}, ""},
        {"GROUP BY WITH_DAY_START(AS RANGE, 1d), sym",
         {duration_with_day_start{as_range, one_day}, identifier("sym")},
         ""},
        // "_" after the keyword: a column of that name.
        {"GROUP BY with_start_time", {identifier("with_start_time")}, ""},
        // A trailing comma is left for the statement.
        {"GROUP BY 1h, ", {seconds(3600)}, ", "},
        {"GROUP BY 1h ORDER BY a", {seconds(3600)}, " ORDER BY a"},
    };
    clause_fixture<group_by_parser> f;
    for (const auto& r : rows) {
        items list;
        const auto run = f.run(r.text, list);
        EXPECT_TRUE(run.matched) << r.text << "\n" << run.error;
        EXPECT_EQ(list, r.expected) << r.text;
        EXPECT_EQ(run.rest, r.rest) << r.text;
    }
    // The alternative numbers consumers dispatch on.
    EXPECT_EQ(group_by_item{seconds(1)}.index(), 0u);
    EXPECT_EQ(group_by_item{identifier("a")}.index(), 1u);
    // Both start forms hold a start time and a duration, so the index is what tells them apart;
    // changing the order of the alternatives would swap their meaning for code that goes by
    // number.
    EXPECT_EQ(group_by_item{duration_with_day_start{}}.index(), 2u);
    EXPECT_EQ(group_by_item{duration_with_start{}}.index(), 3u);
}

TEST(GroupBy, QuietWithoutItsKeywordAndLabelLeftInForce)
{
    clause_fixture<group_by_parser> f;
    // GROUPBY is not the word GROUP followed by BY, so it is refused quietly, whereas "GROUP BY1h"
    // is an error.
    for (const std::string text : {"GROUPBY 1h", "ORDER BY a", ""}) {
        items list;
        const auto run = f.run(text, list);
        EXPECT_FALSE(run.matched) << text;
        EXPECT_EQ(run.error, "");
        EXPECT_EQ(run.rest, text);
        // The run began with an empty label, so this shows that nothing is stored before GROUP has
        // matched.
        EXPECT_TRUE(f.context.label.empty()) << text;
    }
    items list;
    ASSERT_TRUE(f.run("GROUP BY WITH_START(AS RANGE, 1h)", list).matched);
    // The last label stored outlives a successful parse; here it belongs to the closing
    // parenthesis.
    EXPECT_EQ(f.context.label, "')'");
    list.clear();
    // The same fixture again: the earlier label is cleared, and a plain duration leaves the label
    // of the item list.
    ASSERT_TRUE(f.run("GROUP BY 1h", list).matched);
    EXPECT_EQ(f.context.label, group_by_parser::items_label);
}

TEST(GroupBy, SyntaxErrors)
{
    const std::string any_item(group_by_parser::items_label);
    struct row {
        std::string text;
        std::string label;
        std::size_t column;
    };
    // The caret stands after any blanks, at the first character that does not fit, or at the end
    // of the text: "GROUP BY" fails at column 8, "GROUP BY ,1h" at 9. A bare with_start is taken
    // as the keyword and needs its parenthesis, although with_start_time is a column. A start time
    // may not contain a blank, so "9 :30" is blamed at its 9, column 24.
    const std::vector<row> rows = {
        {"GROUP 1h", "BY", 6},
        {"GROUP BY1h", "BY", 6},
        {"GROUP BY", any_item, 8},
        {"GROUP BY ,1h", any_item, 9},
        {"GROUP BY with_start", "'('", 19},
        {"GROUP BY WITH_START AS RANGE, 1h", "'('", 20},
        {"GROUP BY WITH_START(AS 1h)", "RANGE", 23},
        {"GROUP BY WITH_START(AS RANGE 1h)", "','", 29},
        {"GROUP BY WITH_START(AS RANGE, )", "duration", 30},
        {"GROUP BY WITH_START(AS RANGE, 1h", "')'", 32},
        {"GROUP BY WITH_START(foo, 1h)", "start time or AS RANGE", 20},
        {"GROUP BY WITH_DAY_START(9 :30, 1d)", "start time or AS RANGE", 24},
    };
    clause_fixture<group_by_parser> f;
    for (const auto& r : rows) {
        items list;
        const auto run = f.run(r.text, list);
        EXPECT_EQ(run.error, one_line_report(r.text, r.label, r.column)) << r.text;
    }
}

} // namespace

} // namespace test_group_by
