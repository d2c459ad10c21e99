// The SELECT preparation step over hand-filled analyses: what each table's
// read fetches, the condition its nodes are sent (the whole one or TRUE,
// never anything stricter), and the refusals.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/query/execution/select_fixture.hpp"
#include "zdr/query/dispatch/prepare_select.hpp"
#include "zdr/query/execution/aggregated_column_map.hpp"
#include "zdr/query/expression/print.hpp"

namespace test_prepare_select {

namespace {

using namespace zdr::query;
using namespace zdr::test::select_fixture;

// t: x INT64, s SYMBOL(sides);  u: c INT64. Both indexed by time unless
// `general_u`.
analysis_context two_tables(bool general_u = false)
{
    analysis_context a;
    statement_table t;
    t.table = zdr::make_entry_id("t");
    t.alias = t.table;
    t.parts = table_part_from;
    t.columns.emplace();
    t.columns->columns.emplace("x", zdr::kernel::column_info{2, 0, std::nullopt});
    t.columns->columns.emplace("s", zdr::kernel::column_info{5, 1, std::string("sides")});
    t.requested_columns.push_back({bare_column_key("t", "x"), requested_column{0, 2, 0, std::nullopt}});
    statement_table u;
    u.table = zdr::make_entry_id("u");
    u.alias = u.table;
    u.parts = table_part_from;
    u.columns.emplace();
    u.columns->columns.emplace("c", zdr::kernel::column_info{2, 0, std::nullopt});
    if (general_u) u.columns->kind = 4;
    a.tables.emplace("t", t);
    a.tables.emplace("u", u);
    a.select_list.push_back(output(identifier("x"), 0, "x"));
    return a;
}

struct prepared {
    zdr_error_t code;
    select_plan plan;
    std::vector<std::string> messages;
};

prepared prepare(const analysis_context& a, const ast::parsed_select& statement = {})
{
    prepared p;
    p.code = prepare_select(p.plan, statement, a, p.messages);
    return p;
}

TEST(PrepareSelect, NodesGetTheWholeConditionOnlyWhereItIsTheirsAlone)
{
    struct row {
        const char* where;
        const char* sent_to_t;
        const char* sent_to_u;
        std::vector<std::string> t_columns;
    };
    // `NOT (u.c = 1)` cannot be decided on t's rows: t's nodes must get
    // TRUE, not a condition that drops every row of t.
    const std::vector<row> table = {
        {"x > 1", "(t.x>1)", "true", {"x"}},         {"NOT (u.c = 1)", "true", "not (u.c=1)", {"x"}},
        {"x > 1 OR u.c = 2", "true", "true", {"x"}}, {"s = 'buy'", "(t.s='buy')", "true", {"x", "s"}},
        {"t.x + u.c > 1", "true", "true", {"x"}},    {"$table = 't'", "true", "false", {"x"}},
    };
    for (const row& r : table) {
        analysis_context a = two_tables();
        a.where_truth = condition_truth::evaluate;
        a.where = where_of(r.where);
        const prepared p = prepare(a);
        ASSERT_EQ(p.code, zdr_e_ok) << r.where;
        ASSERT_EQ(p.plan.tables.size(), 2u);
        EXPECT_EQ(p.plan.tables[0].table, "t");
        EXPECT_EQ(conditional_expression_to_string(p.plan.tables[0].node_where), r.sent_to_t) << r.where;
        EXPECT_EQ(conditional_expression_to_string(p.plan.tables[1].node_where), r.sent_to_u) << r.where;
        EXPECT_EQ(p.plan.tables[0].columns, r.t_columns) << r.where;
        // The client always tests the whole condition.
        EXPECT_EQ(p.plan.where_truth, condition_truth::evaluate);
        EXPECT_EQ(conditional_expression_to_string(p.plan.where), conditional_expression_to_string(a.where));
    }
}

TEST(PrepareSelect, PrewhereAndWhereAreBothTestedAndAFalseOneIsKept)
{
    analysis_context a = two_tables();
    a.prewhere_truth = condition_truth::evaluate;
    a.prewhere = where_of("x > 1");
    a.where_truth = condition_truth::evaluate;
    a.where = where_of("x < 9");
    prepared p = prepare(a);
    ASSERT_EQ(p.code, zdr_e_ok);
    EXPECT_EQ(conditional_expression_to_string(p.plan.where), "((x>1) and (x<9))");

    analysis_context folded = two_tables();
    folded.where_truth = condition_truth::always_false;
    p = prepare(folded);
    ASSERT_EQ(p.code, zdr_e_ok);
    EXPECT_EQ(p.plan.where_truth, condition_truth::always_false);
}

// What this version cannot run yet is refused by analysis before this step
// (tests/query/test_statement_frames.cpp); what is left here is the check
// that needs the resolved tables.
TEST(PrepareSelect, ATimeRestrictionNeedsTablesIndexedByTime)
{
    // A time restriction over a table not indexed by time.
    analysis_context ranged = two_tables(true);
    ranged.time_ranges = zdr::time::make_interval_list({0, 0}, {10, 0});
    const prepared refused = prepare(ranged);
    EXPECT_EQ(refused.code, zdr_e_not_implemented);
    // The refusal names the table and why.
    EXPECT_EQ(refused.messages,
              (std::vector<std::string>{
                  "Table 'u' is not indexed by time: a SELECT restricted to a time range cannot read it."}));
    ranged.time_ranges.clear();
    EXPECT_EQ(prepare(ranged).code, zdr_e_ok);
}

TEST(PrepareSelect, TheClausesTheDriverRunsStagesForComeFromTheStatement)
{
    struct row {
        const char* text;
        select_clauses expected;
    };
    const row table[] = {
        {"SELECT x FROM t", {}},
        {"SELECT x FROM t HAVING x > 1", {.having = true}},
        {"SELECT x FROM t RESTRICT TO max(x)", {.restricted = true}},
        {"SELECT x FROM FIND(TAG='a')", {.find_sources = true}},
        {"SELECT x FROM t, AS_TABLES(FIND(TAG='a'))", {.as_tables_sources = true}},
    };
    for (const row& r : table) {
        ast::parsed_statement parsed;
        std::string message;
        const std::string text = r.text;
        ASSERT_FALSE(zdr::query::grammar::parse_query(text.data(), text.data() + text.size(), parsed, message))
            << r.text << ": " << message;
        const prepared p = prepare(two_tables(), std::get<ast::parsed_select>(parsed));
        ASSERT_EQ(p.code, zdr_e_ok) << r.text;
        EXPECT_TRUE(p.plan.clauses == r.expected) << r.text;
    }
}

// The rows each read may stop at: OFFSET + LIMIT, only where the kept rows
// are the first (or, ordered by time descending, the last) rows in time of
// every table. The analysis' select list is x at 0 and $timestamp at 1.
TEST(PrepareSelect, ReadsStopAtOffsetPlusLimitOnlyWhereTheKeptRowsAreKnownBeforeReading)
{
    struct row {
        const char* text;
        std::vector<order_by_key> order_by; // as analysis resolves it
        bool client_where = false;          // a condition left for the client
        std::uint64_t row_limit;
        bool descending;
    };
    using ast::sort_order;
    const row table[] = {
        {"SELECT x FROM t LIMIT 5", {}, false, 5, false},
        {"SELECT x FROM t LIMIT 5 OFFSET 3", {}, false, 8, false},
        {"SELECT x FROM t OFFSET 3", {}, false, 0, false},
        {"SELECT x FROM t", {}, false, 0, false},
        {"SELECT x, $timestamp FROM t ORDER BY $timestamp LIMIT 2 OFFSET 1", {{1, sort_order::asc}}, false, 3, false},
        {"SELECT x, $timestamp FROM t ORDER BY $timestamp DESC LIMIT 4", {{1, sort_order::desc}}, false, 4, true},
        {"SELECT x FROM t ORDER BY x LIMIT 5", {{0, sort_order::asc}}, false, 0, false},
        {"SELECT x, $timestamp FROM t ORDER BY $timestamp, x LIMIT 5",
         {{1, sort_order::asc}, {0, sort_order::asc}},
         false,
         0,
         false},
        {"SELECT x FROM t WHERE x > 1 LIMIT 5", {}, true, 0, false},
        {"SELECT x FROM t HAVING x > 1 LIMIT 5", {}, false, 0, false},
        {"SELECT x FROM t LIMIT 18446744073709551615 OFFSET 1", {}, false, 0, false},
    };
    for (const row& r : table) {
        ast::parsed_statement parsed;
        std::string message;
        const std::string text = r.text;
        ASSERT_FALSE(zdr::query::grammar::parse_query(text.data(), text.data() + text.size(), parsed, message))
            << r.text << ": " << message;
        analysis_context a = two_tables();
        a.select_list.push_back(output(identifier("$timestamp"), 1, "$timestamp"));
        a.order_by = r.order_by;
        if (r.client_where) {
            a.where_truth = condition_truth::evaluate;
            a.where = where_of("x > 1");
        }
        const prepared p = prepare(a, std::get<ast::parsed_select>(parsed));
        ASSERT_EQ(p.code, zdr_e_ok) << r.text;
        EXPECT_EQ(p.plan.row_limit, r.row_limit) << r.text;
        EXPECT_EQ(p.plan.descending, r.descending) << r.text;
    }
}

TEST(PrepareSelect, ReadRangesAreTheRestrictionClampedToWhatTheClusterHolds)
{
    using zdr::time::interval_list;
    using ranges = std::vector<zdr::time::time_range>;
    auto at = [](std::int64_t s) { return zdr::timespec{s, 0}; };
    table_range held;
    held.first = at(100);
    held.end = at(200);
    table_range nothing; // an empty table: first == end

    const interval_list none;
    const interval_list two{{at(0), at(150)}, {at(180), at(300)}};
    const interval_list beyond{{at(300), at(400)}};
    EXPECT_EQ(read_ranges(none, &held), (ranges{{at(100), at(200)}}));
    EXPECT_EQ(read_ranges(two, &held), (ranges{{at(100), at(150)}, {at(180), at(200)}}));
    EXPECT_EQ(read_ranges(beyond, &held), (ranges{{at(100), at(100)}}));
    EXPECT_EQ(read_ranges(none, &nothing), (ranges{{at(0), at(0)}}));
    // Nothing known of the table: the restriction as it is, or everything.
    EXPECT_EQ(read_ranges(beyond, nullptr), (ranges{{at(300), at(400)}}));
    EXPECT_TRUE(read_ranges(none, nullptr).empty());
}

// What the client's GROUP BY stages read of the plan: the aggregated
// columns of each table (read bare when the client aggregates), its key
// columns in declared order, where empty buckets are made, and the bucket
// bound, refused before any read.
TEST(PrepareSelect, GroupingOfEachTable)
{
    auto at = [](std::int64_t s) { return zdr::timespec{s, 0}; };
    analysis_context a = two_tables();
    statement_table& t = a.tables.find("t")->second;
    aggregated_column_key sum_x{zdr::aggregation_type::sum, bare_column_key("t", "x").column};
    t.requested_columns.push_back({sum_x, requested_column{1, 2, 0, std::nullopt}});
    t.requested_columns.push_back({bare_column_key("t", "s"), requested_column{2, 5, 1, std::string("sides")}});
    a.group_by_duration.exact = {3600, 0};
    a.group_by_start = 1800'000'000'000;
    a.group_by_columns["t"].table = t.table;
    a.group_by_columns["t"].columns = {{1, "s"}};
    a.aggregate_on_client = true;
    table_range held;
    held.first = at(7200);
    held.end = at(7200 + 5 * 3600);
    a.table_ranges.emplace("u", held);

    const prepared p = prepare(a);
    ASSERT_EQ(p.code, zdr_e_ok) << (p.messages.empty() ? "" : p.messages.front());
    EXPECT_EQ(p.plan.grouping.duration.exact, (zdr::timespec{3600, 0}));
    EXPECT_EQ(p.plan.grouping.origin, 1800'000'000'000);
    EXPECT_TRUE(p.plan.grouping.keys);
    EXPECT_FALSE(p.plan.clauses.time_buckets); // a key column: no empty buckets
    ASSERT_EQ(p.plan.tables.size(), 2u);
    const select_table_read& rt = p.plan.tables[0];
    EXPECT_EQ(rt.aggregates, std::vector<aggregated_column_key>{sum_x});
    EXPECT_EQ(rt.group_keys, std::vector<std::string>{"s"});
    EXPECT_EQ(rt.columns, (std::vector<std::string>{"x", "s"}));
    // No IN RANGE: t's holdings are not known, u's are.
    EXPECT_TRUE(rt.fill_ranges.empty());
    EXPECT_EQ(p.plan.tables[1].fill_ranges, (std::vector<zdr::time::time_range>{{at(7200), at(7200 + 5 * 3600)}}));

    // One-nanosecond buckets over five hours of u: past the bound, refused.
    analysis_context fine = two_tables();
    fine.group_by_duration.exact = {0, 1};
    fine.table_ranges.emplace("u", held);
    const prepared refused = prepare(fine);
    EXPECT_EQ(refused.code, zdr_e_invalid_argument);
    EXPECT_EQ(refused.messages,
              std::vector<std::string>{"GROUP BY 1ns over the statement's range of table 'u' makes more than 1000000 "
                                       "buckets: narrow the range or widen the buckets."});
    // GROUP BY $timestamp makes no buckets up front: not refused.
    fine.group_by_timestamp = true;
    EXPECT_EQ(prepare(fine).code, zdr_e_ok);
}

// Aggregations analysis gave the nodes stay there only while every table's
// nodes decide the condition exactly; else the client aggregates the rows
// it reads and tests, and each table reads the aggregated column.
TEST(PrepareSelect, AggregationsGoToTheClientWhereTheNodesWouldTestALooserCondition)
{
    struct row {
        const char* where;
        bool on_nodes;
    };
    const row table[] = {
        {"x > 1", true},
        {"x * 2 = 4", true}, // int64 equality is exact
        {"$table = 't'", true},
        {"s = 'buy'", true},
        {"p > 1.5 AND x < 3", true},
        {"p = 1.5", false},     // near equality: a range on the nodes
        {"p != 1.5", false},    // exact != keeps the near-equal rows
        {"p * 1 = 1.5", false}, // undecided on the nodes
        {"s LIKE 'b%'", false}, // a symbol column outside =, != and IN
        {"x > 1 OR u.c = 2", false},
    };
    for (const row& r : table) {
        // t alone: u has no column x, so its nodes could not decide x > 1.
        analysis_context a = two_tables();
        a.tables.erase("u");
        statement_table& t = a.tables.find("t")->second;
        t.columns->columns.emplace("p", zdr::kernel::column_info{0, 2, std::nullopt});
        const aggregated_column_key sum_x{zdr::aggregation_type::sum, bare_column_key("t", "x").column};
        t.requested_columns.push_back({sum_x, requested_column{1, 2, 0, std::nullopt}});
        a.aggregate_on_nodes = true;
        a.where_truth = condition_truth::evaluate;
        a.where = where_of(r.where);
        const prepared p = prepare(a);
        ASSERT_EQ(p.code, zdr_e_ok) << r.where;
        EXPECT_EQ(p.plan.clauses.aggregate_on_nodes, r.on_nodes) << r.where;
        EXPECT_EQ(p.plan.clauses.aggregate_on_client, !r.on_nodes) << r.where;
        const std::vector<std::string>& columns = p.plan.tables.front().columns;
        EXPECT_NE(std::find(columns.begin(), columns.end(), "x"), columns.end()) << r.where;
    }
}

} // namespace

} // namespace test_prepare_select
