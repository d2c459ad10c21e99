// The aggregated read: aggregations the node doubles compute from their own
// rows, merged on the client key by key, and filed as result columns that
// the finish stage turns into the output. The plans are built here as the
// SELECT preparation would build them.
//
// trades ($timestamp, x INT64, p DOUBLE, s STRING, side SYMBOL(sides)),
// shard 20 min (one row a shard, so the rows of one group lie on several
// nodes); side holds the texts of s; row i = 0..11 at 2024-01-01T00:00:00Z +
// 20 min * i:
//   i   0    1    2    3    4    5    6    7    8    9    10   11
//   x   0    2    4    1    3    0    2    4    1    3    0    2
//   p   0    0.5  1    1.5  null 2.5  3    3.5  4    4.5  5    5.5
//   s   buy  sell sell buy  sell sell buy  sell sell buy  sell sell
// Expected values: aggregated_read_expected.py beside this file.
#include <cmath>
#include <cstring>
#include <list>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/query/execution/select_fixture.hpp"
#include "tests/support/node/ops_select_aggregates.hpp"
#include "tests/support/node_ring.hpp"
#include "zdr/query/distributed/aggregated_select.hpp"
#include "zdr/query/distributed/cluster_port.hpp"
#include "zdr/query/execution/select_driver.hpp"
#include "zdr/query/expression/factories.hpp"
#include "zdr/query/expression/makers.hpp"
#include "zdr/zdr_api.h"

namespace test_aggregated_read {

namespace {

using namespace zdr;
using zdr::aggregation_type;

constexpr std::int64_t t0 = 1704067200; // 2024-01-01T00:00:00Z
constexpr std::int64_t spread_rows = 5000;

std::unique_ptr<test::node_ring> make_ring(std::size_t nodes, std::unique_ptr<client::handle>& h)
{
    auto ring = std::make_unique<test::node_ring>(test::ring_options{nodes});
    zdr_error_t connected = zdr_e_ok;
    h = ring->connect(connected);
    EXPECT_EQ(connected, zdr_e_ok);
    zdr_query_result_t* result = nullptr;
    EXPECT_EQ(zdr_query(h.get(),
                        "CREATE TABLE trades ($timestamp TIMESTAMP, x INT64, p DOUBLE, s STRING, side SYMBOL(sides)) "
                        "SHARD_SIZE = 20min",
                        &result),
              zdr_e_ok);
    EXPECT_EQ(zdr_release(h.get(), result), zdr_e_ok);
    std::vector<zdr_timespec_t> ts;
    std::vector<std::int64_t> x;
    std::vector<double> p;
    std::vector<zdr_string_t> s;
    for (std::int64_t i = 0; i < 12; ++i) {
        ts.push_back({t0 + 1200 * i, 0});
        x.push_back(i * 7 % 5);
        p.push_back(i == 4 ? std::nan("") : 0.5 * static_cast<double>(i));
        const char* text = i % 3 == 0 ? "buy" : "sell";
        s.push_back({text, std::strlen(text)});
    }
    const zdr_exp_batch_push_column_t columns[] = {{"x", zdr_column_type_int64, x.data()},
                                                   {"p", zdr_column_type_double, p.data()},
                                                   {"s", zdr_column_type_string, s.data()},
                                                   {"side", zdr_column_type_string, s.data()}};
    zdr_exp_batch_push_table_t table{};
    table.name = "trades";
    table.data = {ts.size(), 4, ts.data(), columns};
    EXPECT_EQ(zdr_exp_batch_push_with_options(h.get(), zdr_exp_batch_push_fast, &table, nullptr, 1), zdr_e_ok);

    EXPECT_EQ(zdr_query(h.get(), "CREATE TABLE versions ($timestamp TIMESTAMP, id INT64, v INT64, px DOUBLE)", &result),
              zdr_e_ok);
    EXPECT_EQ(zdr_release(h.get(), result), zdr_e_ok);
    std::vector<zdr_timespec_t> vt{{t0, 0}, {t0, 0}, {t0, 0}, {t0 + 60, 0}, {t0 + 60, 0}, {t0 + 60, 0}};
    std::vector<std::int64_t> id{1, 1, 2, 1, 2, 2};
    std::vector<std::int64_t> v{1, 2, 1, 1, 3, 2};
    std::vector<double> px{10, 11, 20, 12, 21, 22};
    const zdr_exp_batch_push_column_t version_columns[] = {{"id", zdr_column_type_int64, id.data()},
                                                           {"v", zdr_column_type_int64, v.data()},
                                                           {"px", zdr_column_type_double, px.data()}};
    zdr_exp_batch_push_table_t versions{};
    versions.name = "versions";
    versions.data = {vt.size(), 3, vt.data(), version_columns};
    EXPECT_EQ(zdr_exp_batch_push_with_options(h.get(), zdr_exp_batch_push_fast, &versions, nullptr, 1), zdr_e_ok);

    EXPECT_EQ(zdr_query(h.get(), "CREATE TABLE calendar ($timestamp TIMESTAMP, v INT64) SHARD_SIZE = 1d", &result),
              zdr_e_ok);
    EXPECT_EQ(zdr_release(h.get(), result), zdr_e_ok);
    std::vector<zdr_timespec_t> ct;
    for (const std::int64_t offset : {1238400, 2678340, 2678400, 5140800, 5184000, 11232000})
        ct.push_back({t0 + offset, 0});
    std::vector<std::int64_t> cv{1, 2, 3, 4, 5, 6};
    const zdr_exp_batch_push_column_t calendar_columns[] = {{"v", zdr_column_type_int64, cv.data()}};
    zdr_exp_batch_push_table_t calendar{};
    calendar.name = "calendar";
    calendar.data = {ct.size(), 1, ct.data(), calendar_columns};
    EXPECT_EQ(zdr_exp_batch_push_with_options(h.get(), zdr_exp_batch_push_fast, &calendar, nullptr, 1), zdr_e_ok);

    // spread: 5000 rows a second apart in one-minute shards (spread over the
    // nodes), v = a permutation of 0.0 .. 499.9 in steps of 0.1.
    EXPECT_EQ(zdr_query(h.get(), "CREATE TABLE spread ($timestamp TIMESTAMP, v DOUBLE) SHARD_SIZE = 1min", &result),
              zdr_e_ok);
    EXPECT_EQ(zdr_release(h.get(), result), zdr_e_ok);
    std::vector<zdr_timespec_t> st;
    std::vector<double> sv;
    for (std::int64_t i = 0; i < spread_rows; ++i) {
        st.push_back({t0 + i, 0});
        sv.push_back(static_cast<double>(i * 2011 % spread_rows) / 10);
    }
    const zdr_exp_batch_push_column_t spread_columns[] = {{"v", zdr_column_type_double, sv.data()}};
    zdr_exp_batch_push_table_t spread{};
    spread.name = "spread";
    spread.data = {st.size(), 1, st.data(), spread_columns};
    EXPECT_EQ(zdr_exp_batch_push_with_options(h.get(), zdr_exp_batch_push_fast, &spread, nullptr, 1), zdr_e_ok);
    return ring;
}

// One item of a select list: an aggregation of a column, or a bare column.
struct item {
    aggregation_type kind;
    std::string column;
    // At or above 0: the quantile of that fraction by the kind's method.
    double fraction = -1;
};

struct plan_case {
    std::string name;
    std::vector<item> items;
    time::duration bucket;
    std::vector<std::string> grouping;
    std::string table = "trades";
    query::statement_restriction restriction{};
    // Further tables of the statement, read beside `table`, and whether it
    // groups by $table.
    std::vector<std::string> more_tables{};
    bool by_table = false;
    // HAVING as query text; empty: none.
    std::string having{};
};

// Every output row as text: the row's time ("-" for the null timestamp,
// else seconds after the first row), then each item's value, in order.
struct outcome {
    zdr_error_t code = zdr_e_ok;
    std::vector<std::string> rows;
    std::vector<std::string> messages;
    std::uint64_t points = 0;
    // Per item, its double values (the statistics compared within a bound).
    std::vector<std::vector<double>> numbers;
};

std::string cell(const query::timestamped_column& c, std::size_t row, double* number)
{
    return std::visit(
        [&](const auto& store) -> std::string {
            using V = typename std::decay_t<decltype(store)>::value_type;
            const V& v = store.values[row];
            if constexpr (std::is_same_v<V, double>) {
                *number = v;
                return std::isnan(v) ? "null" : fmt::format("{:.12g}", v);
            } else if constexpr (std::is_same_v<V, std::int64_t>) {
                return v == std::numeric_limits<std::int64_t>::min() ? "null" : std::to_string(v);
            } else if constexpr (std::is_same_v<V, zdr::timespec>) {
                return std::to_string(v.tv_sec - t0);
            } else if constexpr (requires {
                                     v->size();
                                     v->data();
                                 }) {
                if (!v || v->size() == 0) return "null";
                return std::string(reinterpret_cast<const char*>(v->data()), v->size());
            } else {
                return "?";
            }
        },
        c.values);
}

std::string row_time(const query::timestamped_column& c, std::size_t row)
{
    return std::visit(
        [&](const auto& store) -> std::string {
            const zdr::timespec& t = store.timestamps[row];
            return t == zdr::null_timespec ? "-" : std::to_string(t.tv_sec - t0);
        },
        c.values);
}

outcome run(client::handle& h, const plan_case& c)
{
    std::list<query::client_function> outputs;
    for (std::size_t i = 0; i < c.items.size(); ++i) {
        query::client_function f;
        const query::expression column{query::identifier{c.items[i].column}};
        f.expression = c.items[i].kind == aggregation_type::none
                           ? column
                           : query::expression{query::make_expression_aggregation_op_node(column, c.items[i].kind)};
        if (c.items[i].fraction >= 0)
            f.expression = query::make_quantile(column, c.items[i].fraction, c.items[i].kind).value;
        f.output_position = i;
        f.text = fmt::format("item{}", i);
        outputs.push_back(std::move(f));
    }
    query::select_plan plan;
    std::vector<std::string> tables{c.table};
    tables.insert(tables.end(), c.more_tables.begin(), c.more_tables.end());
    for (const std::string& t : tables) {
        query::select_table_read& read = plan.tables.emplace_back();
        read.table = t;
        read.group_keys = c.grouping;
    }
    plan.outputs = &outputs;
    plan.clauses.aggregate_on_nodes = true;
    plan.grouping.duration = c.bucket;
    plan.grouping.keys = !c.grouping.empty();
    plan.grouping.by_table = c.by_table;
    plan.restriction = c.restriction;
    plan.clauses.restricted = c.restriction.type != kernel::restriction_type::none;
    if (!c.having.empty()) {
        plan.having = test::select_fixture::where_of(c.having);
        plan.clauses.having = true;
    }

    query::client_cluster_operations cluster{h};
    query::result_map output;
    outcome out;
    out.code = query::run_select(cluster, plan, nullptr, output, out.points, &out.messages);
    if (out.code != zdr_e_ok) return out;
    // The groups of several tables merged into one set stand under one name.
    const std::vector<std::string> groups =
        output.contains("$multitables") ? std::vector<std::string>{"$multitables"} : tables;
    for (const std::string& table : groups) {
        const auto group = output.find(table);
        if (group == output.end()) {
            out.rows.push_back("no output for " + table);
            continue;
        }
        const std::vector<query::output_column>& columns = group->second;
        const std::size_t n = columns.empty() || !columns.front().column ? 0 : columns.front().column->size();
        out.numbers.resize(columns.size());
        for (std::size_t r = 0; r < n; ++r) {
            std::string text = (c.more_tables.empty() ? "" : table + ' ') + row_time(*columns.front().column, r);
            for (std::size_t k = 0; k < columns.size(); ++k) {
                double number = std::nan("");
                text += ' ' + (columns[k].column && r < columns[k].column->size() ? cell(*columns[k].column, r, &number)
                                                                                  : std::string{"missing"});
                out.numbers[k].push_back(number);
            }
            out.rows.push_back(std::move(text));
        }
    }
    return out;
}

time::duration hours(std::int64_t n) { return time::duration{0, 0, 0, {n * 3600, 0}}; }

class AggregatedRead : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        one_ring = make_ring(1, one).release();
        three_ring = make_ring(3, three).release();
    }
    static void TearDownTestSuite()
    {
        one.reset();
        three.reset();
        delete one_ring;
        delete three_ring;
        one_ring = three_ring = nullptr;
    }

    static inline std::unique_ptr<client::handle> one;
    static inline std::unique_ptr<client::handle> three;
    static inline test::node_ring* one_ring = nullptr;
    static inline test::node_ring* three_ring = nullptr;
};

using rows = std::vector<std::string>;
using at = aggregation_type;

// Exact kinds: the same rows, bit for bit, over one node and over three.
TEST_F(AggregatedRead, GroupsComputedByTheNodesAndMergedKeyByKey)
{
    const struct {
        plan_case c;
        rows expected;
    } cases[] = {
        {{"hourly",
          {{at::count, "p"},
           {at::sum, "x"},
           {at::min, "p"},
           {at::max, "p"},
           {at::first, "p"},
           {at::last, "p"},
           {at::arithmetic_mean, "p"},
           {at::none, "$timestamp"}},
          hours(1),
          {}},
         {"0 3 6 0 1 0 1 0.5 0", "3600 2 4 1.5 2.5 1.5 2.5 2 3600", "7200 3 7 3 4 3 4 3.5 7200",
          "10800 3 5 4.5 5.5 4.5 5.5 5 10800"}},
        {{"by s", {{at::none, "s"}, {at::count, "p"}, {at::sum, "x"}}, {}, {"s"}}, {"- buy 4 6", "- sell 7 16"}},
        {{"2h and s", {{at::none, "s"}, {at::sum, "x"}, {at::count, "x"}}, hours(2), {"s"}},
         {"0 buy 1 2", "0 sell 9 4", "7200 buy 5 2", "7200 sell 7 4"}},
        {{"2h, s and x", {{at::none, "s"}, {at::none, "x"}, {at::count, "p"}}, hours(2), {"s", "x"}},
         // By s, then x, within each bucket: the packed keys of several columns.
         {"0 buy 0 1", "0 buy 1 1", "0 sell 0 1", "0 sell 2 1", "0 sell 3 0", "0 sell 4 1", "7200 buy 2 1",
          "7200 buy 3 1", "7200 sell 0 1", "7200 sell 1 1", "7200 sell 2 1", "7200 sell 4 1"}},
        // A symbol column travels as codes: keys and chosen rows come back as
        // its texts, in text order.
        {{"by side", {{at::none, "side"}, {at::count, "p"}, {at::sum, "x"}}, {}, {"side"}},
         {"- buy 4 6", "- sell 7 16"}},
        {{"hourly side", {{at::first, "side"}, {at::last, "side"}}, hours(1), {}},
         {"0 buy sell", "3600 buy sell", "7200 buy sell", "10800 buy sell"}},
        {{"2h, side and x", {{at::none, "side"}, {at::none, "x"}, {at::count, "p"}}, hours(2), {"side", "x"}},
         {"0 buy 0 1", "0 buy 1 1", "0 sell 0 1", "0 sell 2 1", "0 sell 3 0", "0 sell 4 1", "7200 buy 2 1",
          "7200 buy 3 1", "7200 sell 0 1", "7200 sell 1 1", "7200 sell 2 1", "7200 sell 4 1"}},
        {{"whole",
          {{at::median, "x"}, {at::distinct_count, "x"}, {at::spread, "p"}, {at::sum_of_squares, "x"}},
          {},
          {}},
         {"- 2 5 5.5 64"}},
        // In time order over the nodes' spans: x changes at 11 of its 11
        // steps, by 26 in all; p (the null left out) by 0.5 at nine of its
        // ten steps and by 1 over the null.
        {{"sequences",
          {{at::adjacent_count, "x"}, {at::sum_of_abs_changes, "x"}, {at::sum_of_abs_changes, "p"}},
          {},
          {}},
         {"- 11 26 5.5"}},
        {{"product", {{at::product, "v"}}, {}, {}, "calendar"}, {"- 720"}},
        // Kinds whose nodes key their one group differently, in one row.
        {{"mixed", {{at::count, "v"}, {at::adjacent_count, "v"}, {at::first, "v"}}, {}, {}, "calendar"}, {"- 6 5 1"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.c.name);
        const outcome a = run(*one, k.c);
        const outcome b = run(*three, k.c);
        ASSERT_EQ(a.code, zdr_e_ok) << (a.messages.empty() ? "" : a.messages.front());
        ASSERT_EQ(b.code, zdr_e_ok) << (b.messages.empty() ? "" : b.messages.front());
        EXPECT_EQ(a.rows, k.expected);
        EXPECT_EQ(b.rows, a.rows);
        const std::uint64_t stored = k.c.table == "trades" ? 12 : 6;
        EXPECT_EQ(a.points, stored);
        EXPECT_EQ(b.points, stored);
    }
}

// calendar ($timestamp, v INT64), v = 1..6 at 2024-01-15T08:00, 01-31T23:59,
// 02-01T00:00, 02-29T12:00, 03-01T00:00, 05-10T00:00. Months and years floor
// to the first of a month, counting steps of months from the grid's origin
// (the plan's, here the epoch: January 1970); the buckets print as seconds
// after 2024-01-01 (aggregated_read_expected.py).
TEST_F(AggregatedRead, CalendarBucketsFloorToTheFirstOfTheMonth)
{
    const struct {
        const char* name;
        time::duration bucket;
        rows expected; // count(v) sum(v)
    } cases[] = {
        {"1 month", {0, 1, 0, {}}, {"0 2 3", "2678400 2 7", "5184000 1 5", "10454400 1 6"}},
        {"2 months", {0, 2, 0, {}}, {"0 4 10", "5184000 1 5", "10454400 1 6"}},
        {"1 year", {1, 0, 0, {}}, {"0 6 21"}},
        {"1 day",
         {0, 0, 1, {}},
         {"1209600 1 1", "2592000 1 2", "2678400 1 3", "5097600 1 4", "5184000 1 5", "11232000 1 6"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const plan_case c{k.name, {{at::count, "v"}, {at::sum, "v"}}, k.bucket, {}, "calendar"};
        const outcome a = run(*one, c);
        const outcome b = run(*three, c);
        ASSERT_EQ(a.code, zdr_e_ok) << (a.messages.empty() ? "" : a.messages.front());
        ASSERT_EQ(b.code, zdr_e_ok) << (b.messages.empty() ? "" : b.messages.front());
        EXPECT_EQ(a.rows, k.expected);
        EXPECT_EQ(b.rows, a.rows);
    }
}

// versions ($timestamp, id INT64, v INT64, px DOUBLE), rows (time, id, v, px):
//   t+0: (1, 1, 10) (1, 2, 11) (2, 1, 20); t+60: (1, 1, 12) (2, 3, 21) (2, 2, 22)
// RESTRICT TO keeps, of the rows that share $table, $timestamp and the
// columns after BY, the one whose column is chosen by the kind (ties: the
// earliest row), before the nodes aggregate. The points are the six rows
// the nodes read, counted before the restriction keeps some of them.
TEST_F(AggregatedRead, RestrictToKeepsOneRowPerGroupBeforeAggregating)
{
    using rt = kernel::restriction_type;
    const auto restrict_to = [](rt type, std::string column, std::vector<std::string> by) {
        query::statement_restriction r;
        r.type = type;
        r.column = query::identifier{std::move(column)};
        r.restricted_columns = {query::identifier{"$table"}, query::identifier{"$timestamp"}};
        for (std::string& b : by) r.restricted_columns.push_back(query::identifier{std::move(b)});
        return r;
    };
    const struct {
        const char* name;
        query::statement_restriction restriction;
        const char* expected; // sum(px) count(px)
    } cases[] = {
        {"max(v) by id", restrict_to(rt::max, "v", {"id"}), "- 64 4"},           // 11 + 20 + 12 + 21
        {"max(v)", restrict_to(rt::max, "v", {}), "- 32 2"},                     // 11 + 21
        {"min(v)", restrict_to(rt::min, "v", {}), "- 22 2"},                     // 10 + 12, the earliest of the ties
        {"first(v)", restrict_to(rt::first, "v", {}), "- 22 2"},                 // 10 + 12
        {"last(v)", restrict_to(rt::last, "v", {}), "- 42 2"},                   // 20 + 22
        {"abs_max(px) by id", restrict_to(rt::abs_max, "px", {"id"}), "- 65 4"}, // 11 + 20 + 12 + 22
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const plan_case c{k.name, {{at::sum, "px"}, {at::count, "px"}}, {}, {}, "versions", k.restriction};
        const outcome a = run(*one, c);
        const outcome b = run(*three, c);
        ASSERT_EQ(a.code, zdr_e_ok) << (a.messages.empty() ? "" : a.messages.front());
        ASSERT_EQ(b.code, zdr_e_ok) << (b.messages.empty() ? "" : b.messages.front());
        EXPECT_EQ(a.rows, rows{k.expected});
        EXPECT_EQ(b.rows, a.rows);
        EXPECT_EQ(a.points, 6u);
        EXPECT_EQ(b.points, 6u);
    }
}

// Several tables: with GROUP BY $table each table's groups are its own
// ($table is a key of every group), without it the groups of both are one
// set; computed in the one request round.
TEST_F(AggregatedRead, EveryTableKeepsItsOwnGroupsOrBothMakeOneSet)
{
    plan_case c{"two tables", {{at::count, "$timestamp"}, {at::max, "$timestamp"}}, {0, 2, 0, {}}, {}, "trades"};
    c.more_tables = {"calendar"};
    // The sums of the per-table rows below: January's bucket holds 12 + 4
    // rows, the latest of them calendar's.
    const rows one_set{"$multitables 0 16 5140800", "$multitables 5184000 1 5184000",
                       "$multitables 10454400 1 11232000"};
    for (auto* ring : {one.get(), three.get()}) {
        const outcome merged = run(*ring, c);
        ASSERT_EQ(merged.code, zdr_e_ok) << (merged.messages.empty() ? "" : merged.messages.front());
        EXPECT_EQ(merged.rows, one_set);
        EXPECT_EQ(merged.points, 18u);
    }
    c.by_table = true;
    // trades: 12 rows in January's bucket, the last at 03:40; calendar as
    // the two-month buckets above.
    const rows expected{"trades 0 12 13200", "calendar 0 4 5140800", "calendar 5184000 1 5184000",
                        "calendar 10454400 1 11232000"};
    const outcome a = run(*one, c);
    const outcome b = run(*three, c);
    ASSERT_EQ(a.code, zdr_e_ok) << (a.messages.empty() ? "" : a.messages.front());
    ASSERT_EQ(b.code, zdr_e_ok) << (b.messages.empty() ? "" : b.messages.front());
    EXPECT_EQ(a.rows, expected);
    EXPECT_EQ(b.rows, a.rows);
    EXPECT_EQ(a.points, 18u);
}

// HAVING over groups whose rows lie on several nodes (one trades row a
// shard): the result is the exact one over one node and over three, and a
// node drops groups by HAVING only where it holds them whole. Counts by s:
// buy 4 (p = 0, 1.5, 3, 4.5), sell 7 (p from 0.5, one null), each spread over
// the three nodes, so that a node dropping its part of a group by
// count(p) > 3 would lose groups.
TEST_F(AggregatedRead, HavingIsExactWhereverTheRowsOfAGroupLie)
{
    const struct {
        const char* having;
        rows expected; // s count(p) sum(x) min(p) max(p)
    } cases[] = {
        {"count(p) > 3", {"- buy 4 6 0 4.5", "- sell 7 16 0.5 5.5"}},
        {"count(p) > 4", {"- sell 7 16 0.5 5.5"}},
        {"count(p) < 5", {"- buy 4 6 0 4.5"}},
        {"min(p) > 0", {"- sell 7 16 0.5 5.5"}},
        {"max(p) < 5", {"- buy 4 6 0 4.5"}},
        {"s = 'buy' OR sum(x) > 10", {"- buy 4 6 0 4.5", "- sell 7 16 0.5 5.5"}},
        {"s = 'sell' AND count(p) = 7", {"- sell 7 16 0.5 5.5"}},
        {"count(p) > 5 AND max(p) < 5", {}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.having);
        plan_case c{
            "having", {{at::none, "s"}, {at::count, "p"}, {at::sum, "x"}, {at::min, "p"}, {at::max, "p"}}, {}, {"s"}};
        c.having = k.having;
        ASSERT_NE(test::select_fixture::where_of(c.having).tag(), query::condition_tag::null);
        const outcome a = run(*one, c);
        const outcome b = run(*three, c);
        ASSERT_EQ(a.code, zdr_e_ok) << (a.messages.empty() ? "" : a.messages.front());
        ASSERT_EQ(b.code, zdr_e_ok) << (b.messages.empty() ? "" : b.messages.front());
        EXPECT_EQ(a.rows, k.expected);
        EXPECT_EQ(b.rows, a.rows);
    }
    // Without GROUP BY columns the client makes the groups no node answered
    // (the one group of the statement, count 0): HAVING stays the client's,
    // or a group a node dropped would come back with no rows.
    const struct {
        const char* having;
        time::duration bucket;
        rows expected; // count(p)
    } unkeyed[] = {
        {"count(p) < 5", {}, {}},
        {"count(p) > 5", {}, {"- 11"}},
        {"count(p) < 3", hours(1), {"3600 2"}},
    };
    for (const auto& k : unkeyed) {
        SCOPED_TRACE(k.having);
        plan_case c{"unkeyed", {{at::count, "p"}}, k.bucket, {}};
        c.having = k.having;
        for (auto* ring : {one.get(), three.get()}) {
            const outcome o = run(*ring, c);
            ASSERT_EQ(o.code, zdr_e_ok) << (o.messages.empty() ? "" : o.messages.front());
            EXPECT_EQ(o.rows, k.expected);
        }
    }
    // Two tables merged into one set on one node: January's two-month
    // bucket holds 12 trades and 4 calendar rows; a node dropping calendar's
    // 4 by count($timestamp) > 4 would leave 12.
    plan_case merged{"two tables", {{at::count, "$timestamp"}, {at::max, "$timestamp"}}, {0, 2, 0, {}}, {}, "trades"};
    merged.more_tables = {"calendar"};
    merged.having = "count($timestamp) > 4";
    for (auto* ring : {one.get(), three.get()}) {
        const outcome m = run(*ring, merged);
        ASSERT_EQ(m.code, zdr_e_ok) << (m.messages.empty() ? "" : m.messages.front());
        EXPECT_EQ(m.rows, rows{"$multitables 0 16 5140800"});
    }
}

// The nodes' own answer: over one node HAVING leaves out the groups it does
// not hold for before they are sent; over three the nodes send every group.
TEST_F(AggregatedRead, OneNodeDropsTheGroupsHavingDoesNotHoldFor)
{
    const auto groups_of = [](client::handle& h) {
        query::aggregated_read read;
        read.having = test::select_fixture::where_of("count(p) > 4 AND s = 'sell'");
        EXPECT_EQ(read.having.tag(), query::condition_tag::and_);
        query::aggregated_table_read& t = read.tables.emplace_back();
        t.table = make_entry_id("trades");
        t.aggregations = {{at::count, query::identifier{"p"}}};
        t.grouping = {"s"};
        std::vector<std::string> messages;
        const zdr_error_t code = query::fetch_aggregated_tables(h, read, messages);
        EXPECT_EQ(code, zdr_e_ok) << (messages.empty() ? "" : messages.front());
        std::size_t n = 0;
        if (code == zdr_e_ok && !t.results.empty())
            std::visit([&](const auto& map) { n = map.size(); }, t.results.front().groups);
        return n;
    };
    EXPECT_EQ(groups_of(*one), 1u);   // sell
    EXPECT_EQ(groups_of(*three), 2u); // buy and sell, HAVING left to the client
}

// Moments over three nodes add in another order: within 1e-12 of the one
// node's, which is within 1e-12 of the independent computation.
TEST_F(AggregatedRead, MomentsMatchWithinTheirBound)
{
    // aggregated_read_expected.py: p of trades (12 digits), v = 1..6 of
    // calendar.
    const struct {
        plan_case c;
        std::vector<double> expected;
    } cases[] = {
        {{"moments", {{at::sample_variance, "p"}, {at::population_stddev, "p"}}, {}, {}},
         {3.51363636364, 1.78723665921}},
        {{"means", {{at::geometric_mean, "v"}, {at::harmonic_mean, "v"}}, {}, {}, "calendar"},
         {2.993795165523909, 2.4489795918367347}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.c.name);
        const outcome a = run(*one, k.c);
        const outcome b = run(*three, k.c);
        ASSERT_EQ(a.code, zdr_e_ok) << (a.messages.empty() ? "" : a.messages.front());
        ASSERT_EQ(b.code, zdr_e_ok) << (b.messages.empty() ? "" : b.messages.front());
        ASSERT_EQ(a.numbers.size(), k.expected.size());
        ASSERT_EQ(b.numbers.size(), k.expected.size());
        for (std::size_t i = 0; i < k.expected.size(); ++i) {
            ASSERT_EQ(a.numbers[i].size(), 1u);
            ASSERT_EQ(b.numbers[i].size(), 1u);
            EXPECT_NEAR(a.numbers[i][0], k.expected[i], 1e-10 * std::fabs(k.expected[i]));
            EXPECT_NEAR(b.numbers[i][0], a.numbers[i][0], 1e-12 * std::fabs(a.numbers[i][0]));
        }
    }
}

// The t-digest each node builds of its own rows, merged on the client:
// over one node and over three the quantiles lie within the digest's rank
// error of the exact ones (the k2 scale of compression 100 keeps a centroid
// near the median within about 2% of the rows, near the tails far less).
TEST_F(AggregatedRead, TdigestQuantilesStayWithinTheirRankBound)
{
    const double fractions[] = {0.01, 0.1, 0.25, 0.5, 0.75, 0.9, 0.99};
    plan_case c{"tdigest", {}, {}, {}, "spread"};
    for (const double q : fractions) c.items.push_back({at::tdigest, "v", q});
    // v holds 0.0 .. 499.9 once each: the rank of a value is 10 v.
    for (auto* ring : {one.get(), three.get()}) {
        const outcome o = run(*ring, c);
        ASSERT_EQ(o.code, zdr_e_ok) << (o.messages.empty() ? "" : o.messages.front());
        ASSERT_EQ(o.numbers.size(), std::size(fractions));
        for (std::size_t i = 0; i < std::size(fractions); ++i) {
            ASSERT_EQ(o.numbers[i].size(), 1u);
            const double q = fractions[i];
            const double rank = o.numbers[i][0] * 10 / spread_rows;
            EXPECT_NEAR(rank, q, 0.02 * 4 * q * (1 - q) + 0.002) << "q = " << q;
        }
    }
}

// The q-digest each node counts of its own rows, merged and compressed on
// the client: the approximate median over one node and over three lies
// within the digest's rank error of the exact median (fraction 0.01 over
// a tree of 16 levels: a few percent of the rows), for doubles and int64.
TEST_F(AggregatedRead, ApproximateMedianStaysWithinItsRankBound)
{
    // spread.v holds 0.0 .. 499.9 once each (rank 10 v); trades.x holds
    // i * 7 % 5 for i = 0 .. 11: 0 0 0 1 1 2 2 2 3 3 4 4, median 2.
    for (auto* ring : {one.get(), three.get()}) {
        const outcome doubles = run(*ring, plan_case{"v", {{at::approximate_median, "v"}}, {}, {}, "spread"});
        ASSERT_EQ(doubles.code, zdr_e_ok) << (doubles.messages.empty() ? "" : doubles.messages.front());
        ASSERT_EQ(doubles.numbers.size(), 1u);
        ASSERT_EQ(doubles.numbers[0].size(), 1u);
        EXPECT_NEAR(doubles.numbers[0][0] * 10 / spread_rows, 0.5, 0.05);
        const outcome ints = run(*ring, plan_case{"x", {{at::approximate_median, "x"}}, {}, {}});
        ASSERT_EQ(ints.code, zdr_e_ok) << (ints.messages.empty() ? "" : ints.messages.front());
        // One row "- <median>": an int64 median prints as its value.
        ASSERT_EQ(ints.rows.size(), 1u);
        ASSERT_EQ(ints.rows[0].substr(0, 2), "- ");
        EXPECT_NEAR(std::stod(ints.rows[0].substr(2)), 2.0, 1.0) << ints.rows[0];
    }
}

// Values from node replies are checked before use: each bad reply fails the
// statement with 0xa3000031 and a text saying what was wrong, never a trap.
TEST_F(AggregatedRead, HostileRepliesFailTheStatementWithAClearError)
{
    const auto u64 = [](std::vector<std::uint8_t>& out, std::uint64_t v) {
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    // int64 data point (index 5): TF time, F count, F value.
    std::vector<std::uint8_t> negative_count{5};
    u64(negative_count, 0);
    u64(negative_count, 0);
    u64(negative_count, static_cast<std::uint64_t>(-1));
    u64(negative_count, 0x8000000000000000ull);
    // t-digest (39): V32 compression 0, one centroid.
    std::vector<std::uint8_t> tdigest_zero{39, 0, 1};
    u64(tdigest_zero, std::bit_cast<std::uint64_t>(1.0));
    tdigest_zero.push_back(1);
    // q-digest over int64 (37): compression 0.01, min 0, max 3, n 1, one
    // cell whose id lies far outside the tree of a range of four.
    std::vector<std::uint8_t> qdigest_outside{37};
    u64(qdigest_outside, std::bit_cast<std::uint64_t>(0.01));
    u64(qdigest_outside, 0);
    u64(qdigest_outside, 3);
    qdigest_outside.insert(qdigest_outside.end(), {1, 1, 0xFF, 0x7F, 0, 1});
    // A count (1) where a minimum is asked.
    const std::vector<std::uint8_t> wrong_state{1, 3};

    const struct {
        const char* name;
        aggregation_type kind;
        std::string column;
        test::node::aggregated_read_faults faults;
        const char* text; // part of the message
    } cases[] = {
        {"count -1 beside INT64_MIN", at::min, "x", {std::nullopt, {}, negative_count}, "a count of -1"},
        {"t-digest compression 0", at::tdigest, "p", {std::nullopt, {}, tdigest_zero}, "a t-digest compression of 0"},
        {"q-digest node id", at::qdigest, "x", {std::nullopt, {}, qdigest_outside}, "node id outside its tree"},
        {"state of another kind", at::min, "p", {std::nullopt, {}, wrong_state}, "alternative 1"},
        {"group-map kind differs",
         at::count,
         "p",
         {std::uint8_t{3}, std::vector<std::uint8_t>(8, 0), std::nullopt},
         "kind 3 where kind 0"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        for (std::size_t n = 0; n < three_ring->size(); ++n)
            three_ring->core(n).state<test::node::aggregated_read_fault_switch>().set(k.faults);
        const outcome o = run(*three, {k.name, {{k.kind, k.column}}, hours(1), {}});
        for (std::size_t n = 0; n < three_ring->size(); ++n)
            three_ring->core(n).state<test::node::aggregated_read_fault_switch>().set({});
        EXPECT_EQ(o.code, zdr_e_invalid_reply);
        ASSERT_FALSE(o.messages.empty());
        EXPECT_NE(o.messages.front().find(k.text), std::string::npos) << o.messages.front();
    }
    // States whose own fields are out of range do not even decode (a
    // q-digest's compression above 1, its maximum below its minimum, a
    // count past the bytes left): the statement fails all the same.
    std::vector<std::uint8_t> compression_two{37};
    u64(compression_two, std::bit_cast<std::uint64_t>(2.0));
    u64(compression_two, 0);
    u64(compression_two, 3);
    compression_two.insert(compression_two.end(), {1, 0});
    std::vector<std::uint8_t> maximum_below{37};
    u64(maximum_below, std::bit_cast<std::uint64_t>(0.01));
    u64(maximum_below, 3);
    u64(maximum_below, 0);
    maximum_below.insert(maximum_below.end(), {1, 0});
    const std::vector<std::uint8_t> long_count{39, 100, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F};
    // A double digest over -1e300 .. 1e300: more 0.01 steps than 128 bits
    // count, refused before its sizes are worked out.
    std::vector<std::uint8_t> too_wide{38};
    u64(too_wide, std::bit_cast<std::uint64_t>(0.01));
    u64(too_wide, std::bit_cast<std::uint64_t>(-1e300));
    u64(too_wide, std::bit_cast<std::uint64_t>(1e300));
    too_wide.insert(too_wide.end(), {1, 0});
    for (const auto& state : {compression_two, maximum_below, long_count, too_wide}) {
        for (std::size_t n = 0; n < three_ring->size(); ++n)
            three_ring->core(n).state<test::node::aggregated_read_fault_switch>().set({std::nullopt, {}, state});
        const outcome o = run(*three, {"undecodable", {{at::qdigest, "x"}}, hours(1), {}});
        for (std::size_t n = 0; n < three_ring->size(); ++n)
            three_ring->core(n).state<test::node::aggregated_read_fault_switch>().set({});
        EXPECT_TRUE(is_failure(o.code)) << std::hex << o.code;
    }

    // The states a kind does merge are still checked on their own terms.
    aggregation::partial_result digest{std::in_place_index<aggregation::alt::tdigest>};
    EXPECT_EQ(query::check_reply_state(at::tdigest, digest), "");
    std::get<aggregation::alt::tdigest>(digest).compression = 0;
    EXPECT_EQ(query::check_reply_state(at::tdigest, digest), "a t-digest compression of 0");
    aggregation::partial_result q{std::in_place_index<aggregation::alt::qdigest_int64>};
    std::get<aggregation::alt::qdigest_int64>(q).cells.try_emplace(aggregation::uint128{1} << 100, 1);
    EXPECT_EQ(query::check_reply_state(at::qdigest, q), "a q-digest node id outside its tree");
    aggregation::partial_result counted{std::in_place_index<aggregation::alt::count>, aggregation::count_state{-1}};
    EXPECT_EQ(query::check_reply_state(at::count, counted), "a count of -1");

    // Sums keep the state of their column's type: the int64 sum (11) over
    // int64 columns, the double sum (10) over doubles; the other would merge
    // an int64 sum's bits as a double.
    const aggregation::partial_result double_sum{std::in_place_index<aggregation::alt::count_double>};
    const aggregation::partial_result int64_sum{std::in_place_index<aggregation::alt::count_double_int64>};
    constexpr std::int8_t int64_column = 2, double_column = 0;
    for (const at kind : {at::sum, at::arithmetic_mean, at::product, at::sum_of_squares, at::sum_of_abs}) {
        EXPECT_EQ(query::check_reply_state(kind, int64_sum, int64_column), "");
        EXPECT_EQ(query::check_reply_state(kind, double_sum, double_column), "");
        EXPECT_EQ(query::check_reply_state(kind, double_sum, int64_column),
                  "a state of alternative 10 over a column of type 2");
        EXPECT_EQ(query::check_reply_state(kind, int64_sum, double_column),
                  "a state of alternative 11 over a column of type 0");
    }
    // harmonic_mean keeps the double sum over either.
    EXPECT_EQ(query::check_reply_state(at::harmonic_mean, double_sum, int64_column), "");
}

// A node that refuses an aggregation fails the statement with the node's
// own code, and the message says which table and aggregations it refused
// and with what error; an aggregation the node does answer is unaffected.
TEST_F(AggregatedRead, NodeRefusalCarriesTheNodesErrorAndWhatWasAsked)
{
    const struct {
        const char* name;
        aggregation_type refused;
        int kernel_error;
        zdr_error_t code;
        const char* text;
    } cases[] = {
        {"not implemented", at::median, 4, zdr_e_not_implemented,
         "A node refused the aggregated read of table 'trades' (count(x), median(x)): the operation is not "
         "implemented (zdr kernel error 4)."},
        {"missing column", at::sum, 27, zdr_e_column_not_found,
         "A node refused the aggregated read of table 'trades' (count(x), sum(x)): the timeseries does not "
         "contain this column (zdr kernel error 27)."},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // One node of the three refuses: the statement fails all the same.
        three_ring->core(1).state<test::node::aggregated_read_refusal_switch>().set(
            test::node::aggregated_read_refusal{static_cast<std::uint8_t>(k.refused), k.kernel_error});
        const outcome refused = run(*three, {k.name, {{at::count, "x"}, {k.refused, "x"}}, hours(1), {}});
        const outcome answered = run(*three, {k.name, {{at::count, "x"}, {at::max, "x"}}, hours(1), {}});
        three_ring->core(1).state<test::node::aggregated_read_refusal_switch>().set(std::nullopt);
        EXPECT_EQ(refused.code, k.code) << std::hex << refused.code;
        ASSERT_EQ(refused.messages.size(), 1u);
        EXPECT_EQ(refused.messages.front(), k.text);
        EXPECT_EQ(answered.code, zdr_e_ok);
        EXPECT_EQ(answered.rows.size(), 4u);
    }
}

// The aggregates a sub-select asks of the nodes (one range per outer row, or
// one constant range in a WHERE) fail alike when a node refuses them: the
// node's code, and a message naming the table, each aggregation asked once
// and the node's error. versions holds 6 rows at t0 and t0 + 1 min; over a
// day from t0 sum(x) is 26 and max(p) over [t, t + 1h) is 1 for both times,
// so the answered statements keep all 6 rows.
TEST_F(AggregatedRead, SubSelectNodeRefusalCarriesTheNodesErrorAndWhatWasAsked)
{
    const struct {
        const char* name;
        aggregation_type refused;
        int kernel_error;
        const char* statement;
        zdr_error_t code;
        const char* text;
    } cases[] = {
        {"per outer row", at::median, 4,
         "SELECT id, (SELECT median(x) FROM trades IN RANGE(versions.$timestamp, +1h)) FROM versions",
         zdr_e_not_implemented,
         "A node refused the aggregated read of table 'trades' (median(x)): the operation is not implemented "
         "(zdr kernel error 4)."},
        {"constant range in WHERE", at::sum, 27,
         "SELECT id FROM versions WHERE id < (SELECT sum(x) FROM trades IN RANGE(2024-01-01, +1d))",
         zdr_e_column_not_found,
         "A node refused the aggregated read of table 'trades' (sum(x)): the timeseries does not contain this "
         "column (zdr kernel error 27)."},
        {"per row in WHERE", at::max, 4,
         "SELECT id FROM versions WHERE (SELECT max(p) FROM trades IN RANGE(versions.$timestamp, +1h)) >= 1",
         zdr_e_not_implemented,
         "A node refused the aggregated read of table 'trades' (max(p)): the operation is not implemented "
         "(zdr kernel error 4)."},
    };
    const auto query = [](const char* text, std::size_t& rows, std::string& message) {
        zdr_query_result_t* result = nullptr;
        const zdr_error_t code = zdr_query(three.get(), text, &result);
        rows = 0;
        message.clear();
        if (result != nullptr) {
            rows = result->row_count;
            message.assign(result->message.data, result->message.length);
            EXPECT_EQ(zdr_release(three.get(), result), zdr_e_ok);
        }
        return code;
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        std::size_t rows = 0;
        std::string message;
        three_ring->core(1).state<test::node::aggregated_read_refusal_switch>().set(
            test::node::aggregated_read_refusal{static_cast<std::uint8_t>(k.refused), k.kernel_error});
        const zdr_error_t refused = query(k.statement, rows, message);
        three_ring->core(1).state<test::node::aggregated_read_refusal_switch>().set(std::nullopt);
        EXPECT_EQ(refused, k.code) << std::hex << refused;
        EXPECT_NE(message.find(k.text), std::string::npos) << message;
        EXPECT_EQ(query(k.statement, rows, message), zdr_e_ok) << message;
        EXPECT_EQ(rows, 6u);
    }
}

} // namespace

} // namespace test_aggregated_read
