// The ASOF JOIN after the FROM tables: both forms, their optional parts,
// quiet mismatches, and the label and caret of every syntax error. The
// right-hand table list is a stand-in of plain names here.
#include <string>
#include <utility>
#include <vector>

#include <boost/spirit/include/qi.hpp>
#include <gtest/gtest.h>

#include "tests/query/grammar/select/clause_test_support.hpp"
#include "zdr/query/grammar/lexical/lexical_rules.hpp"
#include "zdr/query/grammar/select/join_clause_rule.hpp"
#include "zdr/query/grammar/semantic_actions.hpp"

namespace test_join_clause {

namespace {

using zdr::query::identifier;
using zdr::query::interpolation_clause;
using zdr::query::interpolation_direction;
using zdr::query::interpolation_type;
using zdr::query::join_type;
using zdr::query::joined_table;
using zdr::query::named_identifier;
using zdr::query::table_source;
using zdr::test::one_line_report;

// Feeds texts to the ASOF JOIN rule and checks what a run gives back: the record built, the text
// left unread and the error report. The fixture completes the grammar, the small builders below it
// make the expected records, and the tests walk tables of rows. A failing text either makes the
// rule step back with no error, or gets a report because a recognised start has committed it. A
// report names the label the context last recorded, so the tests of failing texts seed "PRIOR" to
// show whether the rule wrote its own.
const std::string asof_types = "asof types (one of LEFT, RIGHT or FULL)";

// Qi expressions hold the rules they use by reference, so name and source have to be members; as
// locals of the constructor they would be gone before the first parse.
struct join_fixture : zdr::test::clause_fixture<zdr::query::grammar::join_clause_rule> {
    zdr::query::grammar::qualified_identifier_rule name;
    boost::spirit::qi::rule<const char*, table_source(), zdr::query::grammar::space_skipper> source;

    join_fixture()
    {
        // A plain = with a semantic action switches off Qi's automatic attribute passing, so the
        // table gets into the rule's attribute through this action alone.
        source = name[zdr::query::grammar::build(
            [](identifier& n) { return table_source{named_identifier(std::move(n), "")}; })];
        // The % list needs at least one name, which is why "LEFT ASOF JOIN" with nothing after it
        // is an error rather than an empty list.
        grammar.table_sources %= source % ',';
    }
};

zdr::query::ast::table_list tables(std::vector<std::string> names)
{
    zdr::query::ast::table_list list;
    for (auto& n : names) list.push_back(named_identifier(identifier(std::move(n)), ""));
    return list;
}

// Only for lengths of fixed size: 2h is seconds(7200), but 1d is {0, 0, 1, {}}, a day in its own
// field and not 86,400 seconds.
zdr::time::duration seconds(std::int64_t s) { return zdr::time::duration{0, 0, 0, zdr::timespec{s, 0}}; }

// The defaults stand for an omitted lookback and INTERPOLATE. The time ranges and the step stay
// untouched, since the typed forms never set them.
joined_table typed(join_type type, std::vector<std::string> right, zdr::time::duration lookback = {},
                   interpolation_clause interpolation = {})
{
    joined_table j;
    j.type = type;
    j.tables = tables(std::move(right));
    j.lookback = lookback;
    j.interpolation = interpolation;
    return j;
}

// 2020-01-01 and 2020-01-02 at midnight UTC, stepped by an hour.
joined_table new_year_day()
{
    joined_table j;
    j.type = join_type::asof_time_ranges;
    // The end is the begin plus 86,400 seconds, so "+1d" and an explicit 2020-01-02 must give the
    // same range.
    j.time_ranges.ranges = {{zdr::timespec{1'577'836'800, 0}, zdr::timespec{1'577'923'200, 0}}};
    j.step = seconds(3600);
    return j;
}

TEST(JoinClause, Records)
{
    struct row {
        std::string text;
        joined_table expected;
        std::string rest;
    };
    const std::vector<row> rows = {
        {"LEFT ASOF JOIN c", typed(join_type::asof_left, {"c"}), ""},
        {"full asof join b", typed(join_type::asof_full, {"b"}), ""},
        {"RIGHT ASOF JOIN b, c WITH LOOKBACK 1d", typed(join_type::asof_right, {"b", "c"}, {0, 0, 1, {}}), ""},
        {"LEFT ASOF JOIN b INTERPOLATE(method = LINEAR) with\nlookback 2h",
         typed(join_type::asof_left, {"b"}, seconds(7200),
               {interpolation_type::linear, interpolation_direction::forward}),
         ""},
        {"LEFTASOF JOIN b", typed(join_type::asof_left, {"b"}), ""},
        // One join only; an INTERPOLATE after the lookback belongs to the SELECT.
        {"LEFT ASOF JOIN b LEFT ASOF JOIN c", typed(join_type::asof_left, {"b"}), " LEFT ASOF JOIN c"},
        {"LEFT ASOF JOIN b WITH LOOKBACK 1h INTERPOLATE(method = LINEAR)",
         typed(join_type::asof_left, {"b"}, seconds(3600)), " INTERPOLATE(method = LINEAR)"},
        {"ASOF JOIN RANGE(2020-01-01, +1d, 1h)", new_year_day(), ""},
        {"asof join (2020-01-01, +1d, 1h)", new_year_day(), ""},
        {"ASOF JOIN (2020-01-02, 2020-01-01, 1h)", new_year_day(), ""}, // bounds ordered
    };
    join_fixture f;
    for (const auto& r : rows) {
        joined_table join;
        const auto run = f.run(r.text, join);
        EXPECT_TRUE(run.matched) << r.text << "\n" << run.error;
        EXPECT_EQ(join, r.expected) << r.text;
        // A clause that is not taken gives back the blank before it too, hence the leading space
        // in " LEFT ASOF JOIN c".
        EXPECT_EQ(run.rest, r.rest) << r.text;
    }
    // A time-ranges join with an INTERPOLATE clause and a lookback.
    joined_table join;
    // The match is asserted, because comparing a record from a failed parse would tell nothing.
    ASSERT_TRUE(f.run("ASOF JOIN (2020-01-01, +1d, 1h) INTERPOLATE(method = CUBIC) WITH LOOKBACK 30min", join).matched);
    joined_table expected = new_year_day();
    // No limit_direction is written in the text, so forward is the expected default.
    expected.interpolation = {interpolation_type::cubic, interpolation_direction::forward};
    expected.lookback = seconds(1800);
    EXPECT_EQ(join, expected);
}

TEST(JoinClause, QuietWithoutAJoinButTheJoinTypeLabelIsRecorded)
{
    join_fixture f;
    for (const std::string text : {"OUTER ASOF JOIN b", "WHERE x", ""}) {
        joined_table join;
        // The seed is renewed for each text; without it a label left by the previous row in the
        // shared fixture would look like a fresh one.
        const auto run = f.run(text, join, "PRIOR");
        EXPECT_FALSE(run.matched) << text;
        EXPECT_EQ(run.error, "") << text;
        EXPECT_EQ(run.rest, text);
        EXPECT_EQ(f.context.label, asof_types) << text;
    }
}

TEST(JoinClause, SyntaxErrors)
{
    // Needed by the last row alone: INTERPOLATE has recorded this label, and the missing LOOKBACK
    // after it records none of its own.
    const std::string methods = "interpolation methods (one of CONSTANT, LINEAR, CUBIC, BARYCENTRIC or LOGARITHMIC)";
    struct row {
        std::string text;
        std::string label;
        std::size_t column;
    };
    // Columns count from 0 and point at the first character that does not fit: in "LEFT JOIN b"
    // that is the J at 5, in "rightmost" the m after "right".
    const std::vector<row> rows = {
        {"LEFT JOIN b", asof_types, 5},
        {"rightmost", asof_types, 5},
        {"LEFT ASOF b", asof_types, 10},
        {"LEFT ASOF JOIN", asof_types, 14}, // no right table (the real list records its own label)
        // The time-ranges form records nothing: the label in force stays.
        {"ASOF b", "PRIOR", 5},
        {"ASOF JOIN b", "PRIOR", 10},
        {"LEFT ASOF JOIN b WITH 1d", asof_types, 22},
        {"LEFT ASOF JOIN b WITH LOOKBACK x", asof_types, 31},
        {"LEFT ASOF JOIN b INTERPOLATE(method = LINEAR) WITH 1h", methods, 51},
    };
    join_fixture f;
    for (const auto& r : rows) {
        joined_table join;
        const auto run = f.run(r.text, join, "PRIOR");
        EXPECT_EQ(run.error, one_line_report(r.text, r.label, r.column)) << r.text;
    }
}

} // namespace

} // namespace test_join_clause
