// RESTRICT TO and INTERPOLATE: records, quiet mismatches, and the label and
// caret of every syntax error.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/query/grammar/select/clause_test_support.hpp"
#include "zdr/query/grammar/select/interpolate_clause_rule.hpp"
#include "zdr/query/grammar/select/restrict_to_parser.hpp"

namespace test_restrict_interpolate {

namespace {

using zdr::kernel::restriction_type;
using zdr::query::identifier;
using zdr::query::interpolation_clause;
using zdr::query::interpolation_direction;
using zdr::query::interpolation_type;
using zdr::query::ast::restrict_to_clause;
using zdr::test::clause_fixture;
using zdr::test::one_line_report;

// Checks two SELECT clauses on their own, RESTRICT TO and INTERPOLATE, with the same three kinds
// of test for each: texts that give a record, texts that are not the clause and must pass without
// an error, and texts that start the clause and then break. Each test builds its own fixture and
// runs its rows through it, with a new record per row. The list here is the BY list expected when
// a text has no BY, in exactly this order.
const std::vector<identifier> table_and_timestamp{identifier("$table"), identifier("$timestamp")};

TEST(RestrictTo, Records)
{
    struct row {
        std::string text;
        restrict_to_clause expected;
        std::string rest;
    };
    // Matching ignores case and accepts tabs and line feeds as blanks, while a qualified column
    // such as t.price becomes a two-part identifier. The rows that end early show that the comma
    // is given back when no name follows it.
    const std::vector<row> rows = {
        {"RESTRICT TO max(price)", {restriction_type::max, identifier("price"), table_and_timestamp}, ""},
        {"restrict to MAX ( t.price ) by $table , $timestamp, symbol",
         {restriction_type::max,
          identifier("t", "price"),
          {identifier("$table"), identifier("$timestamp"), identifier("symbol")}},
         ""},
        // An explicit BY list replaces the default one and keeps its order.
        {"RESTRICT TO abs_min(price) BY $timestamp, $table, symbol",
         {restriction_type::abs_min,
          identifier("price"),
          {identifier("$timestamp"), identifier("$table"), identifier("symbol")}},
         ""},
        {"RESTRICT\tTO\nfirst ( price )", {restriction_type::first, identifier("price"), table_and_timestamp}, ""},
        {"RESTRICT TO last(p)", {restriction_type::last, identifier("p"), table_and_timestamp}, ""},
        {"RESTRICT TO MIN(p)", {restriction_type::min, identifier("p"), table_and_timestamp}, ""},
        {"RESTRICT TO abs_max(p)", {restriction_type::abs_max, identifier("p"), table_and_timestamp}, ""},
        // A trailing comma stays for the statement; BY glued to a letter is
        // no keyword, and the clause keeps the default list.
        {"RESTRICT TO max(p) BY a, ", {restriction_type::max, identifier("p"), {identifier("a")}}, ", "},
        {"RESTRICT TO max(p) BYx", {restriction_type::max, identifier("p"), table_and_timestamp}, " BYx"},
    };
    clause_fixture<zdr::query::restrict_to_parser> f;
    for (const auto& r : rows) {
        restrict_to_clause clause;
        const auto run = f.run(r.text, clause);
        EXPECT_TRUE(run.matched) << r.text << "\n" << run.error;
        EXPECT_EQ(clause, r.expected) << r.text;
        // Checked besides the record, since "BYx" gives the same record as no BY at all; the
        // unread " BYx" is what shows that the keyword was refused.
        EXPECT_EQ(run.rest, r.rest) << r.text;
    }
}

// RESTRICT must end as a word before the clause commits. In "RESTRICTTO" a letter follows it
// directly, so the text counts as not being this clause and nothing is consumed.
TEST(RestrictTo, QuietWithoutItsKeyword)
{
    clause_fixture<zdr::query::restrict_to_parser> f;
    for (const std::string text : {"RESTRICTTO max(price)", "WHERE x", ""}) {
        restrict_to_clause clause;
        const auto run = f.run(text, clause);
        EXPECT_FALSE(run.matched);
        EXPECT_EQ(run.error, "");
        EXPECT_EQ(run.rest, text);
        // Unlike the join rule, which records its label before it knows whether a join follows,
        // this parser writes none until its keyword is read.
        EXPECT_TRUE(f.context.label.empty()) << text;
    }
}

TEST(RestrictTo, SyntaxErrors)
{
    struct row {
        std::string text;
        std::string label;
        std::size_t column;
    };
    // Takes over from "TO" once that word is read and stays in force to the end of the clause, so
    // errors in the BY list carry it too.
    const std::string restriction = "restriction(column_name)";
    // After RESTRICT there is no way back: "TOmax" is an error with the caret at the start of TO,
    // in column 9, while a glued BY in the records above is merely left unread. "RESTRICT TO
    // first(price" fails at 23, the end of the text.
    const std::vector<row> rows = {
        {"RESTRICT price", "TO", 9},
        {"RESTRICT TOmax(price)", "TO", 9},
        {"RESTRICT TO maximum(price)", restriction, 15}, // "max" read, then "(" missing
        {"RESTRICT TO abs(price)", restriction, 12},
        {"RESTRICT TO median(price)", restriction, 12},
        {"RESTRICT TO first price", restriction, 18},
        {"RESTRICT TO first(price", restriction, 23},
        {"RESTRICT TO first()", restriction, 18},
        {"RESTRICT TO max(price) BY", restriction, 25},
        {"RESTRICT TO max(price) BY 1", restriction, 26},
    };
    clause_fixture<zdr::query::restrict_to_parser> f;
    for (const auto& r : rows) {
        restrict_to_clause clause;
        const auto run = f.run(r.text, clause);
        EXPECT_EQ(run.error, one_line_report(r.text, r.label, r.column)) << r.text;
    }
}

TEST(InterpolateClause, Records)
{
    struct row {
        std::string text;
        interpolation_clause expected;
    };
    // The method comes first and is required; limit_direction is optional and gives forward when
    // left out. Blanks of every kind, vertical tab and form feed included, may stand between the
    // tokens.
    const std::vector<row> rows = {
        {"INTERPOLATE(method = LINEAR)", {interpolation_type::linear, interpolation_direction::forward}},
        {"interpolate ( METHOD = cubic , LIMIT_DIRECTION = Both )",
         {interpolation_type::cubic, interpolation_direction::both}},
        {"INTERPOLATE(method=barycentric,limit_direction=none)",
         {interpolation_type::barycentric, interpolation_direction::none}},
        {"INTERPOLATE\t(\nmethod\r\n=\vbarycentric\f,\tlimit_direction\n=\nnone\n)",
         {interpolation_type::barycentric, interpolation_direction::none}},
        // Values are not in name order: LOGARITHMIC is 2, CUBIC 3.
        {"INTERPOLATE(method = LOGARITHMIC, limit_direction = BACKWARD)",
         {interpolation_type::logarithmic, interpolation_direction::backward}},
        {"INTERPOLATE(method = constant)", {interpolation_type::constant, interpolation_direction::forward}},
    };
    clause_fixture<zdr::query::grammar::interpolate_clause_rule> f;
    for (const auto& r : rows) {
        // Starts from values other than the defaults, so the rule has to write both fields itself.
        // For "INTERPOLATE(method = LINEAR)" the none set here must turn into forward; a rule that
        // left an omitted direction alone would fail.
        interpolation_clause parsed{interpolation_type::cubic, interpolation_direction::none};
        const auto run = f.run(r.text, parsed);
        EXPECT_TRUE(run.matched) << r.text << "\n" << run.error;
        EXPECT_EQ(run.rest, "") << r.text;
        EXPECT_EQ(parsed, r.expected) << r.text;
    }
    // Pins the numbers behind the names, which the SELECT tests rely on: their records print an
    // interpolation as numbers, for example 3/1 for CUBIC with the default direction.
    EXPECT_EQ(static_cast<int>(interpolation_type::logarithmic), 2);
    EXPECT_EQ(static_cast<int>(interpolation_type::cubic), 3);
}

TEST(InterpolateClause, QuietWithoutItsKeyword)
{
    clause_fixture<zdr::query::grammar::interpolate_clause_rule> f;
    // A further letter or an underscore continues the word, so neither text holds the keyword,
    // although both begin with its letters.
    for (const std::string text : {"INTERPOLATED(method = LINEAR)", "INTERPOLATE_X(method = LINEAR)"}) {
        interpolation_clause parsed;
        const auto run = f.run(text, parsed);
        EXPECT_FALSE(run.matched);
        EXPECT_EQ(run.error, "");
        EXPECT_EQ(run.rest, text);
    }
}

TEST(InterpolateClause, SyntaxErrors)
{
    const std::string methods = "interpolation methods (one of CONSTANT, LINEAR, CUBIC, BARYCENTRIC or LOGARITHMIC)";
    // In force from the value of limit_direction onwards. Before that value is reached, as in
    // "LINEAR,)", the label of the methods still stands.
    const std::string directions = "interpolation limit directions (one of FORWARD, BACKWARD, BOTH or NONE)";
    struct row {
        std::string text;
        std::string label;
        std::size_t column;
    };
    // The columns follow the tokens: "INTERPOLATE(" fills 0 to 11, "method = " runs up to 20, and
    // a bad value is reported at 21. "LINEARX" is reported at 27, after the six letters that were
    // read as LINEAR.
    const std::vector<row> rows = {
        // Nothing recorded yet: the label in force before the clause stands.
        {"INTERPOLATE method = LINEAR", "PRIOR", 12},
        {"INTERPOLATE(limit_direction = BOTH, method = LINEAR)", "PRIOR", 12},
        {"INTERPOLATE(method LINEAR)", "PRIOR", 19},
        {"INTERPOLATE(method = 'linear')", methods, 21},
        {"INTERPOLATE(method = 1)", methods, 21},
        {"INTERPOLATE(method = LINEARX)", methods, 27},
        {"INTERPOLATE(method = LINEAR,)", methods, 28},
        {"INTERPOLATE(method = LINEAR limit_direction = BOTH)", methods, 28},
        {"INTERPOLATE(method = LINEAR, limit_direction = SIDEWAYS)", directions, 47},
        {"INTERPOLATE(method = LINEAR, limit_direction = BOTH", directions, 51},
    };
    clause_fixture<zdr::query::grammar::interpolate_clause_rule> f;
    for (const auto& r : rows) {
        interpolation_clause parsed;
        // The seed shows when the first label is written: "method LINEAR" still reports PRIOR, so
        // the label comes after the equals sign and not with the word method.
        const auto run = f.run(r.text, parsed, "PRIOR");
        EXPECT_EQ(run.error, one_line_report(r.text, r.label, r.column)) << r.text;
    }
}

} // namespace

} // namespace test_restrict_interpolate
