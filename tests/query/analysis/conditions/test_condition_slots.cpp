// Condition intake, the fold of the slots and the statement's time ranges,
// from SELECT text. Instants: 2020-01-01T00:00:00Z is 1577836800 s
// (python3: datetime(2020,1,1,tzinfo=timezone.utc).timestamp()).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/query/analysis/conditions/condition_text.hpp"
#include "zdr/query/analysis/conditions/condition_folding.hpp"
#include "zdr/query/analysis/conditions/condition_intake.hpp"
#include "zdr/query/analysis/conditions/statement_time_ranges.hpp"
#include "zdr/zdr_api.h"

namespace test_condition_slots {

namespace {

using zdr::query::analysis_context;
using zdr::query::condition_truth;
using zdr::test::parse_select;
using zdr::test::text_of;

// Seconds since the epoch. The expected ranges below are this instant plus offsets, with 86400 for
// a day and 43200 for half a day.
constexpr std::int64_t jan_1_2020 = 1577836800;

// Intake and fold of one statement, as the SELECT driver runs them.
zdr_error_t take_and_fold(const zdr::query::ast::parsed_select& s, analysis_context& c)
{
    // The select list has to be in place before take_conditions, which resolves its time zones
    // too: ResolvesTimeZones has a nested zone in the select list that is refused there.
    c.select_list = s.select_list;
    if (const zdr_error_t e = zdr::query::take_conditions({s.prewhere, s.where, s.having}, c); e != zdr_e_ok) return e;
    // Join types 4 to 7 set the first field of the fold input, the flag that
    // AsofJoinFiltersOnTheClient passes as true to send WHERE to the client slot.
    const auto join = static_cast<int>(s.from.type);
    // The input refers to `c` instead of holding a copy: the fold rewrites the slots in place, and
    // callers read the result from their own context.
    zdr::query::condition_fold_input input{join >= 4 && join <= 7, s.restrict_to.restriction, s.restrict_to.column,
                                           s.restrict_to.by_columns, c};
    return zdr::query::fold_condition_slots(input);
}

// Expected text and truth of both slots after the fold. An empty slot is not blank but prints as
// true with always_true.
struct slot_case {
    const char* query;
    const char* prewhere;
    condition_truth prewhere_truth;
    const char* where;
    condition_truth where_truth;
};

TEST(ConditionSlots, FoldsAndClassifiesTheSlots)
{
    const auto T = condition_truth::always_true;
    const auto F = condition_truth::always_false;
    const auto E = condition_truth::evaluate;
    // When PREWHERE is joined to WHERE, its own slot becomes true, and a false half decides the
    // whole: 1 = 2 with c < 2 folds to false and always_false. Folding to a constant is not enough
    // to be classified, since 0.0 / 0.0 becomes nan and still counts as evaluate.
    const slot_case cases[] = {
        // Without RESTRICT TO, PREWHERE joins WHERE.
        {"SELECT a FROM t PREWHERE b > 0 WHERE c < 1 + 1", "true", T, "((b>0) and (c<2))", E},
        {"SELECT a FROM t PREWHERE b > 0", "true", T, "(b>0)", E},
        {"SELECT a FROM t PREWHERE 1 = 2 WHERE c < 2", "true", T, "false", F},
        // With RESTRICT TO they stay apart.
        {"SELECT a FROM t PREWHERE b > 0 WHERE c < 2 RESTRICT TO last(e) BY f", "(b>0)", E, "(c<2)", E},
        {"SELECT a FROM t WHERE 1 = 2", "true", T, "false", F},
        {"SELECT a FROM t WHERE 1 = 1 AND TRUE", "true", T, "true", T},
        {"SELECT a FROM t", "true", T, "true", T},
        {"SELECT a FROM t WHERE 0.0 / 0.0", "true", T, "nan", E},
    };
    for (const slot_case& c : cases) {
        const auto s = parse_select(c.query);
        ASSERT_TRUE(s) << c.query;
        analysis_context context;
        ASSERT_EQ(take_and_fold(*s, context), zdr_e_ok) << c.query;
        EXPECT_EQ(text_of(context.prewhere), c.prewhere) << c.query;
        EXPECT_EQ(context.prewhere_truth, c.prewhere_truth) << c.query;
        EXPECT_EQ(text_of(context.where), c.where) << c.query;
        EXPECT_EQ(context.where_truth, c.where_truth) << c.query;
        // No statement here joins tables, so nothing moves to the client slot.
        EXPECT_EQ(context.client_where_truth, T) << c.query;
    }
}

TEST(ConditionSlots, AsofJoinFiltersOnTheClient)
{
    const auto s = parse_select("SELECT a FROM t WHERE b > 1 + 1");
    ASSERT_TRUE(s);
    analysis_context c;
    ASSERT_EQ(zdr::query::take_conditions({s->prewhere, s->where, s->having}, c), zdr_e_ok);
    // The input is built by hand with the join flag set, so the query text needs no join. The fold
    // still simplifies 1 + 1 to 2, but the condition ends up in client_where, and `where` is left
    // as true, restricting nothing.
    zdr::query::condition_fold_input input{true, zdr::kernel::restriction_type::none, {}, {}, c};
    ASSERT_EQ(zdr::query::fold_condition_slots(input), zdr_e_ok);
    EXPECT_EQ(text_of(c.where), "true");
    EXPECT_EQ(c.where_truth, condition_truth::always_true);
    EXPECT_EQ(text_of(c.client_where), "(b>2)");
    EXPECT_EQ(c.client_where_truth, condition_truth::evaluate);
}

TEST(ConditionSlots, IntakeCopiesTheStatementsConditions)
{
    const auto s = parse_select("SELECT a FROM t WHERE b > 1 AND TRUE");
    ASSERT_TRUE(s);
    // Taken before the fold. Intake must copy the expressions: folding drops the AND TRUE from the
    // context's condition, and the parsed statement has to keep its own text.
    const std::string before = text_of(s->where);
    analysis_context c;
    ASSERT_EQ(take_and_fold(*s, c), zdr_e_ok);
    EXPECT_EQ(text_of(c.where), "(b>1)");
    EXPECT_EQ(text_of(s->where), before);
}

// `message` is the first message expected, or empty when the zones resolve.
struct zone_case {
    const char* query;
    zdr_error_t code;
    const char* message;
};

TEST(ConditionSlots, ResolvesTimeZones)
{
    const zone_case cases[] = {
        {"SELECT a FROM t WHERE $timestamp AT TIME ZONE 'Europe/Paris' = b", zdr_e_ok, ""},
        {"SELECT a FROM t WHERE (b AT TIME ZONE 'UTC') AT TIME ZONE 'UTC' = c", zdr_e_not_implemented,
         "Nested AT TIME ZONE operations are not allowed"},
        {"SELECT (b AT TIME ZONE 'UTC') AT TIME ZONE 'UTC' FROM t", zdr_e_not_implemented,
         "Nested AT TIME ZONE operations are not allowed"},
        {"SELECT a FROM t WHERE b AT TIME ZONE 'Nowhere/Zone' = c", zdr_e_invalid_argument,
         "Invalid timezone specified: 'Nowhere/Zone'"},
        // A zone node below arithmetic is resolved (or refused) too.
        {"SELECT a FROM t WHERE (b AT TIME ZONE 'Nowhere/Zone') + 1 = c", zdr_e_invalid_argument,
         "Invalid timezone specified: 'Nowhere/Zone'"},
    };
    // Runs the intake without the fold, so a refusal seen here comes from take_conditions itself.
    for (const zone_case& c : cases) {
        const auto s = parse_select(c.query);
        ASSERT_TRUE(s) << c.query;
        analysis_context context;
        // Needed for the case whose nested zone is in the select list; its WHERE is empty and
        // would give nothing to refuse.
        context.select_list = s->select_list;
        EXPECT_EQ(zdr::query::take_conditions({s->prewhere, s->where, s->having}, context), c.code) << c.query;
        EXPECT_EQ(context.messages.empty() ? "" : context.messages.front(), std::string(c.message)) << c.query;
    }
    // The resolved zone is written into the context's own node.
    const auto s = parse_select("SELECT a FROM t WHERE $timestamp AT TIME ZONE 'Europe/Paris' = b");
    ASSERT_TRUE(s);
    analysis_context context;
    ASSERT_EQ(zdr::query::take_conditions({s->prewhere, s->where, s->having}, context), zdr_e_ok);
    // The index into the storage is the tag minus one. std::get throws when another alternative is
    // held, so a condition that is no longer an equality with a zone node on its left fails the
    // test here.
    const auto& equal = std::get<zdr::query::condition_tag::equal - 1>(context.where.storage());
    const auto& zone = std::get<zdr::query::condition_tag::at_time_zone - 1>(equal->left.storage());
    EXPECT_NE(zone->op.resolved_zone, nullptr);
}

// An empty `ranges` has two meanings, told apart by `where_truth`: with evaluate the statement has
// no time restriction, with always_false no instant is left.
struct range_case {
    const char* query;
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges; // seconds
    const char* where;
    condition_truth where_truth;
};

TEST(ConditionSlots, TimeRangesNarrowedByTheConditions)
{
    const std::int64_t d = jan_1_2020;
    const auto E = condition_truth::evaluate;
    // Ranges come out sorted and merged: one day from 00:00 and one day from 12:00 overlap and
    // become a single range of 86400 + 43200 seconds. A $timestamp comparison joined by AND
    // narrows the ranges and leaves `where`; under OR it stays, because rows outside its range can
    // still match through b > 1.
    const range_case cases[] = {
        // Without IN and time comparisons: no restriction, an empty list.
        {"SELECT a FROM t WHERE b > 1", {}, "(b>1)", E},
        {"SELECT a FROM t IN RANGE(2020-01-01, +1d)", {{d, d + 86400}}, "true", condition_truth::always_true},
        {"SELECT a FROM t IN [RANGE(2020-01-01, +1d), RANGE(2020-01-01T12:00:00, +1d)]",
         {{d, d + 86400 + 43200}},
         "true",
         condition_truth::always_true},
        {"SELECT a FROM t IN [RANGE(2020-01-03, +1d), RANGE(2020-01-01, +1d)]",
         {{d, d + 86400}, {d + 2 * 86400, d + 3 * 86400}},
         "true",
         condition_truth::always_true},
        {"SELECT a FROM t IN RANGE(2020-01-01, +1d) WHERE $timestamp >= 2020-01-01T12:00:00 AND b > 1",
         {{d + 43200, d + 86400}},
         "(b>1)",
         E},
        // Under OR nothing narrows.
        {"SELECT a FROM t IN RANGE(2020-01-01, +1d) WHERE $timestamp >= 2020-01-01T12:00:00 OR b > 1",
         {{d, d + 86400}},
         "(($timestamp>=2020-01-01T12:00:00.000000000Z) or (b>1))",
         E},
        // Nothing left: no row can match.
        {"SELECT a FROM t IN RANGE(2020-01-01, +1d) WHERE $timestamp < 2020-01-01T01:00:00 AND "
         "$timestamp > 2020-01-01T05:00:00",
         {},
         "false",
         condition_truth::always_false},
    };
    for (const range_case& c : cases) {
        const auto s = parse_select(c.query);
        ASSERT_TRUE(s) << c.query;
        analysis_context context;
        ASSERT_EQ(take_and_fold(*s, context), zdr_e_ok) << c.query;
        // Has to follow the fold, because it narrows the ranges by the folded conditions and then
        // rewrites `where` and its truth.
        ASSERT_EQ(zdr::query::resolve_time_ranges(s->time_ranges, context), zdr_e_ok) << c.query;
        // Compares whole seconds; a bound with nanoseconds fails inside the helper instead of
        // being cut off unnoticed.
        EXPECT_EQ(zdr::test::whole_second_ranges(context.time_ranges, c.query), c.ranges) << c.query;
        EXPECT_EQ(text_of(context.where), c.where) << c.query;
        EXPECT_EQ(context.where_truth, c.where_truth) << c.query;
    }
}

// Calendar restrictions are expanded before the narrowing: the weekend of
// 2020-01-04 and 2020-01-05 (a Saturday and a Sunday), narrowed by WHERE.
TEST(ConditionSlots, CalendarRestrictionsAreExpandedThenNarrowed)
{
    // The range starts on a Wednesday, so Saturday begins 3 days in and Sunday ends 5 days in.
    // WHERE then moves the start to Saturday noon, 3 * 86400 + 43200 = 302400 seconds after the
    // start of the year.
    const auto s = parse_select("SELECT a FROM t IN RANGE(2020-01-01, +7d) WITH DAYS IN RANGE(sat, sun) "
                                "WHERE $timestamp >= 2020-01-04T12:00:00");
    ASSERT_TRUE(s);
    analysis_context context;
    ASSERT_EQ(take_and_fold(*s, context), zdr_e_ok);
    ASSERT_EQ(zdr::query::resolve_time_ranges(s->time_ranges, context), zdr_e_ok);
    // The two weekend days touch at midnight and are expected as one range, not two.
    ASSERT_EQ(context.time_ranges.size(), 1u);
    EXPECT_EQ(context.time_ranges[0].begin.tv_sec, jan_1_2020 + 3 * 86400 + 43200);
    EXPECT_EQ(context.time_ranges[0].end.tv_sec, jan_1_2020 + 5 * 86400);
    // The range now carries the time comparison, and with no other condition `where` is reduced to
    // true.
    EXPECT_EQ(text_of(context.where), "true");
}

} // namespace

} // namespace test_condition_slots
