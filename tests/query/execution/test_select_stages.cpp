// The SELECT stages over hand-filled columns: the column map's key, the
// column walkers, the client-side condition and the plain driver with its
// finishing. Expected rows are worked out by hand in the comments.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <date/tz.h>
#include <gtest/gtest.h>

#include "tests/query/execution/select_fixture.hpp"
#include "zdr/query/execution/aggregated_column_map.hpp"
#include "zdr/query/execution/client_condition.hpp"
#include "zdr/query/execution/finish_select.hpp"
#include "zdr/query/execution/select_driver.hpp"
#include "zdr/query/expression/column_walkers.hpp"
#include "zdr/query/expression/print.hpp"

namespace test_select_stages {

namespace {

using namespace zdr::query;
using namespace zdr::test::select_fixture;

// In the int64 columns built here, the smallest int64 stands for null: the row holding it must
// satisfy IS NULL and fail x > 2, and the rows added when columns are padded must read back as
// this value.
constexpr std::int64_t null_int64 = std::numeric_limits<std::int64_t>::min();

// Checks that equality, hash, map lookup and ordering agree on what makes two keys the same, since
// a map that found two of them at odds would lose or duplicate columns.
TEST(AggregatedColumnKey, EqualKeysHashAlikeAndDistinctPartsMakeDistinctKeys)
{
    // A qualifier whose id was never filled in names the same table.
    aggregated_column_key filled = bare_column_key("t", "x");
    // Built by hand rather than through bare_column_key, so only the text of the qualifier is set.
    aggregated_column_key unfilled;
    unfilled.column = identifier("x");
    unfilled.column.table_name = "t";
    ASSERT_TRUE(aggregated_column_key_equal(filled, unfilled));
    // Equality alone is not enough: if equal keys hashed differently, a lookup could probe the
    // wrong place and miss a stored entry.
    EXPECT_EQ(hash_aggregated_column_key(filled), hash_aggregated_column_key(unfilled));

    aggregated_column_map map;
    map.emplace(filled, int64_column({{1, 0}}, {1}));
    EXPECT_TRUE(map.contains(unfilled));

    // Each variant differs from the filled key in one part only (aggregation, table or path), so a
    // part left out of the comparison shows up as a false match.
    aggregated_column_key first = filled;
    first.aggregation = zdr::aggregation_type::first;
    aggregated_column_key last = filled;
    last.aggregation = zdr::aggregation_type::last;
    aggregated_column_key other_table = bare_column_key("u", "x");
    aggregated_column_key with_path = filled;
    with_path.column.path = {std::string("a")};
    for (const aggregated_column_key& key : {first, last, other_table, with_path}) {
        EXPECT_FALSE(aggregated_column_key_equal(filled, key)) << to_text(key.column);
        // The second member is true only when the key was new, so a variant taken for one already
        // stored fails here.
        EXPECT_TRUE(map.emplace(key, int64_column({}, {})).second) << to_text(key.column);
    }
    // The first key plus its four variants: 1 + 4 = 5.
    EXPECT_EQ(map.size(), 5u);

    // Growth past the first table size keeps every entry reachable.
    for (int i = 0; i < 200; ++i) map.emplace(bare_column_key("t", "c" + std::to_string(i)), nullptr);
    for (int i = 0; i < 200; ++i) EXPECT_TRUE(map.contains(bare_column_key("t", "c" + std::to_string(i))));
    // These two keys went in before the 200 others, so they must have survived each growth; the
    // first is again looked up through the key without an id.
    EXPECT_TRUE(map.contains(unfilled));
    EXPECT_TRUE(map.contains(with_path));

    // The order: aggregation byte first, then the reference.
    EXPECT_TRUE(aggregated_column_key_less(first, filled)); // first (0) before none (21)
    // Both keys have the same aggregation, so the reference decides, and table t comes before u.
    EXPECT_TRUE(aggregated_column_key_less(filled, other_table));
    // Equal keys must not be less than one another, or an ordered container would treat them as
    // two entries.
    EXPECT_FALSE(aggregated_column_key_less(filled, unfilled));
}

// Each condition is printed, qualified for table a and printed again. Names without a table gain
// a, names that already have one keep it, so x > b.y becomes a.x>b.y, and a condition without
// columns stays as it was.
TEST(ColumnWalkers, QualifyOnlyUnqualifiedReferencesOnAClone)
{
    struct row {
        const char* where;
        const char* qualified_for_a;
    };
    const row table[] = {
        {"a.x > b.y", "(a.x>b.y)"}, {"x > b.y", "(a.x>b.y)"},
        {"x > y", "(a.x>a.y)"},     {"NOT (b.c = 1) OR x IS NULL", "(not (b.c=1) or is null a.x)"},
        {"1 = 1", "(1=1)"},
    };
    for (const row& r : table) {
        const conditional_expression statement = where_of(r.where);
        // Taken before the call, so that the last check in the loop can notice a change made in
        // place.
        const std::string before = conditional_expression_to_string(statement);
        const conditional_expression qualified = qualified_condition_for_table(statement, "a");
        EXPECT_EQ(conditional_expression_to_string(qualified), r.qualified_for_a) << r.where;
        // The statement's tree, whose nodes other copies share, is untouched.
        EXPECT_EQ(conditional_expression_to_string(statement), before) << r.where;
    }
}

// In the condition below, x appears twice and is kept once, t.y is left out because it has a
// table, $timestamp because it is special, which leaves x and z.
TEST(ColumnWalkers, CollectSkipsQualifiedAndSpecialColumnsAndKeepsEachOnce)
{
    column_reference_set set;
    collect_unqualified_columns(set, where_of("x > 1 AND t.y = 2 AND $timestamp > 0 AND x < z"));
    std::vector<std::string> names;
    for (const identifier& reference : set) names.push_back(to_text(reference));
    EXPECT_EQ(names, (std::vector<std::string>{"x", "z"}));
}

// Table t, five rows:  x = 1, 5, 3, null, 8;  y = 10, 20, 30, 40, 50.
// Table u, two rows:   x = 7, 1.
aggregated_column_map two_tables()
{
    // The tables differ in row count, 5 against 2, so the length of a bitmap also tells which
    // table it was computed for.
    const std::vector<zdr::timespec> t_times{{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}};
    const std::vector<zdr::timespec> u_times{{1, 0}, {9, 0}};
    aggregated_column_map map;
    // Columns of one table share their times, which makes index i the same row in x and y; the
    // conditions that combine both rely on it.
    map.emplace(bare_column_key("t", "x"), int64_column(t_times, {1, 5, 3, null_int64, 8}));
    map.emplace(bare_column_key("t", "y"), int64_column(t_times, {10, 20, 30, 40, 50}));
    map.emplace(bare_column_key("u", "x"), int64_column(u_times, {7, 1}));
    return map;
}

// Row 0 is the leftmost character, and the text is as long as the bitmap's row count, so comparing
// it checks the length too.
std::string rows_of(const zdr::query::row_bitmap& b)
{
    std::string out;
    for (std::uint64_t i = 0; i < b.row_count; ++i) out += b.test(i) ? '1' : '0';
    return out;
}

// A name without a table means the column of the table being tested: x > 2 gives 01101 on t but 10
// on u, whose x is 7, 1. For x > 2 OR y = 40 on t, 01101 combined with 00010 gives 01111.
TEST(ClientCondition, RowsOfOneTableSatisfyTheWholeCondition)
{
    const aggregated_column_map map = two_tables();
    struct row {
        const char* where;
        const char* table;
        const char* rows;
    };
    // NOT flips the bitmap: the null row, for which x > 2 does not hold,
    // is kept by NOT (x > 2).
    // clang-format off
    const row table[] = {
        {"x > 2", "t", "01101"},
        {"x > 2", "u", "10"},
        {"t.x > 2 AND y < 50", "t", "01100"},
        {"x > 2 OR y = 40", "t", "01111"},
        {"NOT (x > 2)", "t", "10010"},
        {"x IS NULL", "t", "00010"},
        {"1 = 1", "t", "11111"},
        {"1 = 0", "t", "00000"},
        {"$table = 't'", "t", "11111"},
        {"$table = 't'", "u", "00"},
        {"$table = 'u' OR x = 1", "t", "10000"},
    };
    // clang-format on
    for (const row& r : table) {
        auto bitmap = evaluate_condition_on_table(where_of(r.where), map, r.table);
        // ASSERT, not EXPECT, because the next line dereferences the result.
        ASSERT_TRUE(bitmap.has_value()) << r.where;
        EXPECT_EQ(rows_of(*bitmap), r.rows) << r.where << " on " << r.table;
    }
}

// The condition names only x, yet y must lose the same rows or its values would no longer line up.
// On t, x >= 5 holds for rows 1 and 4 (5 and 8), so y keeps 20 and 50; the null row goes. On u
// only 7 stays.
TEST(ClientCondition, FilterKeepsTheSameRowsInEveryColumnOfTheTable)
{
    aggregated_column_map map = two_tables();
    const std::vector<std::string> tables{"t", "u"};
    ASSERT_EQ(filter_by_client_condition(where_of("x >= 5"), map, tables), zdr_e_ok);
    EXPECT_EQ(int64_rows(*map.at(bare_column_key("t", "x"))), (std::vector<std::int64_t>{5, 8}));
    EXPECT_EQ(int64_rows(*map.at(bare_column_key("t", "y"))), (std::vector<std::int64_t>{20, 50}));
    EXPECT_EQ(int64_rows(*map.at(bare_column_key("u", "x"))), (std::vector<std::int64_t>{7}));
}

// Table t: times 1..4 s;  x = 4, 1, 3, 2;  at = 1700000000 s + i hours.
select_plan plan_over_t(std::list<client_function>& outputs, table_cluster& cluster)
{
    const std::vector<zdr::timespec> times{{1, 0}, {2, 0}, {3, 0}, {4, 0}};
    stored_table t;
    t.times = times;
    t.columns["x"] = int64_column(times, {4, 1, 3, 2});
    t.columns["at"] = timestamp_column(times, {{1700000000, 0}, {1700003600, 0}, {1700007200, 0}, {1700010800, 0}});
    cluster.tables["t"] = t;

    select_plan plan;
    plan.tables.push_back({"t", {"x", "at"}, conditional_expression{true}, {}});
    // The plan keeps a pointer to the caller's list, so that list must outlive the plan.
    plan.outputs = &outputs;
    return plan;
}

// Either truth value alone, prewhere or where, is enough to skip the read. The result then has no
// group for t, not even an empty one.
TEST(PlainSelect, AConditionFoldedToFalseReadsNothingAndReturnsNoRows)
{
    for (const bool prewhere : {false, true}) {
        table_cluster cluster;
        std::list<client_function> outputs{output(identifier("x"), 0, "x")};
        select_plan plan = plan_over_t(outputs, cluster);
        (prewhere ? plan.prewhere_truth : plan.where_truth) = condition_truth::always_false;
        result_map out;
        std::uint64_t points = 0;
        ASSERT_EQ(run_select(cluster, plan, nullptr, out, points), zdr_e_ok);
        EXPECT_TRUE(out.empty());
        EXPECT_TRUE(cluster.reads.empty());
    }
}

TEST(PlainSelect, TheClientTestsTheWholeConditionAfterALoosenedPush)
{
    // The nodes were sent TRUE for t (the projection could not keep
    // x > 2); they return every row, the client keeps x = 4 and 3.
    table_cluster cluster;
    std::list<client_function> outputs{output(identifier("x"), 0, "x")};
    select_plan plan = plan_over_t(outputs, cluster);
    // The condition is set on the plan only; the one stored with table t is still TRUE, and that
    // is what the read below must show.
    plan.where_truth = condition_truth::evaluate;
    plan.where = where_of("x > 2");
    result_map out;
    std::uint64_t points = 0;
    ASSERT_EQ(run_select(cluster, plan, nullptr, out, points), zdr_e_ok);
    ASSERT_EQ(cluster.reads.size(), 1u);
    EXPECT_EQ(conditional_expression_to_string(cluster.reads[0].where), "true");
    ASSERT_EQ(out.count("t"), 1u);
    ASSERT_EQ(out["t"].size(), 1u);
    EXPECT_EQ(int64_rows(*out["t"][0].column), (std::vector<std::int64_t>{4, 3}));
}

// Three outputs, one written as t.x, draw on a single stored column.
TEST(PlainSelect, TheSameColumnSelectedTwiceFillsEachOutputOnce)
{
    table_cluster cluster;
    std::list<client_function> outputs{output(identifier("x"), 0, "x"), output(identifier("x"), 1, "x"),
                                       output(identifier("t", "x"), 2, "t.x")};
    select_plan plan = plan_over_t(outputs, cluster);
    // The name is listed twice on purpose: the read must ask for x once, with $timestamp in front.
    plan.tables[0].columns = {"x", "x"};
    result_map out;
    std::uint64_t points = 0;
    ASSERT_EQ(run_select(cluster, plan, nullptr, out, points), zdr_e_ok);
    ASSERT_EQ(cluster.reads.size(), 1u);
    EXPECT_EQ(cluster.reads[0].columns, (std::vector<std::string>{"$timestamp", "x"}));
    ASSERT_EQ(out["t"].size(), 3u);
    for (const output_column& entry : out["t"])
        EXPECT_EQ(int64_rows(*entry.column), (std::vector<std::int64_t>{4, 1, 3, 2})) << entry.function.text;
}

// Table t exists and could be read, but the missing table's code becomes the statement's code and
// no partial result for t is left in the output.
TEST(PlainSelect, AFailingReadFailsTheStatement)
{
    table_cluster cluster;
    std::list<client_function> outputs{output(identifier("x"), 0, "x")};
    select_plan plan = plan_over_t(outputs, cluster);
    plan.tables.push_back({"missing", {"x"}, conditional_expression{true}, {}});
    result_map out;
    std::uint64_t points = 0;
    EXPECT_EQ(run_select(cluster, plan, nullptr, out, points), zdr_e_alias_not_found);
    EXPECT_TRUE(out.empty());
}

TEST(Finishing, NoZoneIsUtcAndAnotherZoneShiftsOnlyTimestampValues)
{
    // Europe/Paris in November 2023 is UTC+1: 1700000000 s (22:13:20 UTC)
    // reads 1700003600 s.
    const date::time_zone* paris = date::locate_zone("Europe/Paris");
    const date::time_zone* utc = date::locate_zone("Etc/UTC");
    struct row {
        const date::time_zone* zone;
        std::int64_t first_at;
    };
    for (const row r : {row{nullptr, 1700000000}, row{utc, 1700000000}, row{paris, 1700003600}}) {
        // A fresh cluster and plan for each zone, so a shift from one pass cannot carry over into
        // the next.
        table_cluster cluster;
        std::list<client_function> outputs{output(identifier("at"), 0, "at"), output(identifier("x"), 1, "x")};
        select_plan plan = plan_over_t(outputs, cluster);
        result_map out;
        std::uint64_t points = 0;
        ASSERT_EQ(run_select(cluster, plan, r.zone, out, points), zdr_e_ok);
        ASSERT_EQ(out["t"].size(), 2u);
        const timestamped_column& at = *out["t"][0].column;
        EXPECT_EQ(timestamp_rows(at).front().tv_sec, r.first_at);
        // The row's own time stays at 1 s even for Paris; only the values of the timestamp column
        // move.
        EXPECT_EQ(std::get<zdr::query::timestamp_values>(at.values).timestamps.front().tv_sec, 1);
        EXPECT_EQ(int64_rows(*out["t"][1].column), (std::vector<std::int64_t>{4, 1, 3, 2}));
    }
}

TEST(Finishing, UnevenColumnsArePaddedOnceAndTableLessValuesTakeEachTablesRows)
{
    // Group t: a column of 3 rows and one of 1 row shared by two items; the
    // short one gets 2 null rows at the null timestamp, once.
    auto longer = int64_column({{1, 0}, {2, 0}, {3, 0}}, {1, 2, 3});
    auto shorter = int64_column({{2, 0}}, {9});
    result_map groups;
    groups["t"] = {{output(identifier("a"), 0, "a"), longer},
                   {output(identifier("b"), 1, "b"), shorter},
                   {output(identifier("b"), 2, "b"), shorter}};
    auto constant = int64_column({zdr::null_timespec}, {42});
    groups["$none"] = {{output(std::int64_t{42}, 3, "42"), constant}};

    // Both outputs named b resolve to this one entry, which is how two items come to share a
    // column.
    aggregated_column_map map;
    map.emplace(bare_column_key("t", "a"), longer);
    map.emplace(bare_column_key("t", "b"), shorter);
    std::list<client_function> outputs{output(identifier("a"), 0, "a"), output(identifier("b"), 1, "b"),
                                       output(identifier("b"), 2, "b"), output(std::int64_t{42}, 3, "42")};
    const std::vector<std::string> tables{"t"};
    result_map out;
    ASSERT_EQ(finish_select(out, finish_inputs{outputs, map, tables, nullptr}), zdr_e_ok);
    // The value 42 belongs to no table and gets no group of its own; it joins the group of t.
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out.count("t"), 1u);
    const auto& group = out["t"];
    ASSERT_EQ(group.size(), 4u);
    // The null rows come before the stored one, giving null, null, 9 for a length of 3.
    EXPECT_EQ(int64_rows(*group[1].column), (std::vector<std::int64_t>{null_int64, null_int64, 9}));
    // Compares the pointers: both items still hold the same column, and with 3 rows in it the
    // padding was applied once, not once per item.
    EXPECT_EQ(group[1].column, group[2].column);
    EXPECT_EQ(int64_rows(*group[3].column), (std::vector<std::int64_t>{42, 42, 42}));
    const auto& times = std::get<zdr::query::int64_values>(group[3].column->values).timestamps;
    // The repeated constant takes its row times from the table, so its third row is at 3 s.
    EXPECT_EQ(times[2].tv_sec, 3);
}

} // namespace

} // namespace test_select_stages
