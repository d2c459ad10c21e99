// The PIVOT stage over hand-filled columns: the time axis, value texts that
// differ in a zero byte, the bound on the columns it makes and ORDER BY of
// labelled outputs. Expected columns are worked out by hand in the comments.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/query/execution/select_fixture.hpp"
#include "zdr/query/execution/select_stages.hpp"
#include "zdr/query/expression/makers.hpp"

namespace test_pivot_stage {

namespace {

using namespace zdr::query;
using namespace zdr::test::select_fixture;

constexpr std::int64_t null_int64 = std::numeric_limits<std::int64_t>::min();

zdr::timespec at(std::int64_t s) { return {s, 0}; }

std::shared_ptr<timestamped_column> text_column(const std::vector<zdr::timespec>& times,
                                                const std::vector<std::string>& values)
{
    auto column = make_timestamped_column(result_type::string);
    for (std::size_t i = 0; i < values.size(); ++i)
        column->append_value_at_end(times[i], value_cell::of_bytes(values[i].data(), values[i].size()));
    return column;
}

// The fixture's cluster, whose jobs run each on a thread of its own when
// `threads` is set, as a handle's run on its event loop's threads.
class job_cluster : public table_cluster {
public:
    bool threads = false;

    void run_jobs(std::size_t count, const std::function<void(std::size_t)>& job) override
    {
        if (!threads) return table_cluster::run_jobs(count, job);
        std::vector<std::thread> running;
        for (std::size_t j = 0; j < count; ++j) running.emplace_back(job, j);
        for (std::thread& t : running) t.join();
    }
};

// One table "t" whose column "k" is pivoted and whose "price" (and
// "size") are spread, as analysis leaves SELECT price [AS label], k ...
// PIVOT ON k [ORDER BY ...].
struct pivot_frame {
    job_cluster cluster;
    select_plan plan;
    pivot_request request;
    std::list<client_function> outputs;
    result_map groups;
    std::uint64_t points = 0;
    std::vector<std::string> messages;

    pivot_frame(const std::string& label, std::vector<std::string> spread)
    {
        std::uint64_t position = 0;
        for (const std::string& name : spread) {
            client_function f = zdr::test::select_fixture::output(identifier("t", name), position, name);
            if (name == "price") f.alias = label;
            request.values.emplace_back(f.alias, f.expression);
            request.value_names.push_back(f.alias.empty() ? name : f.alias);
            request.consumed.push_back(position);
            request.output_names.push_back(request.value_names.back());
            outputs.push_back(std::move(f));
            ++position;
        }
        outputs.push_back(zdr::test::select_fixture::output(identifier("t", "k"), position, "k"));
        request.consumed.push_back(position);
        request.output_names.push_back("k");
        request.name = "k";
        request.column = expression{identifier("t", "k")};
        plan.outputs = &outputs;
        plan.pivot = &request;
        plan.clauses.pivot = true;
    }

    void order_by(const std::string& name, std::int64_t position, bool descending)
    {
        const auto direction = descending ? ast::sort_order::desc : ast::sort_order::asc;
        request.order_by[name] = {request.order_keys.size(), direction};
        request.order_keys.emplace_back(position, direction);
    }

    select_run run() { return select_run{cluster, plan, nullptr, &messages, nullptr, groups, points}; }
};

std::vector<std::string> keys_of(const aggregated_column_map& columns)
{
    std::vector<std::string> out;
    for (const auto& [key, column] : columns) out.push_back(key.column.table_name + ":" + key.column.column_name);
    std::sort(out.begin(), out.end());
    return out;
}

TEST(PivotStage, RepeatedTimesAndTextsThatDifferInAZeroByte)
{
    // Rows: 1 s "a" 10, 1 s "a" 11, 1 s "a\0" 12, 2 s "" (null) 13, 3 s "a\0" 14.
    // Axis: 1 s twice ("a" has two rows there), 3 s; the null row's 2 s is
    // on no value's column.
    pivot_frame f("", {"price"});
    const std::vector<zdr::timespec> times{at(1), at(1), at(1), at(2), at(3)};
    const std::string zero("a\0", 2);
    select_run run = f.run();
    run.tables = {"t"};
    run.columns.emplace(bare_column_key("t", "k"), text_column(times, {"a", "a", zero, "", zero}));
    run.columns.emplace(bare_column_key("t", "price"), int64_column(times, {10, 11, 12, 13, 14}));
    ASSERT_EQ(spread_pivot(run), zdr_e_ok) << (f.messages.empty() ? "" : f.messages.front());

    EXPECT_EQ(keys_of(run.columns), (std::vector<std::string>{"$multitables:$timestamp", "$multitables:a.price",
                                                              "$multitables:a\\x00.price"}));
    const auto& a = *run.columns.at(bare_column_key("$multitables", "a.price"));
    const auto& a0 = *run.columns.at(bare_column_key("$multitables", "a\\x00.price"));
    EXPECT_EQ(int64_rows(a), (std::vector<std::int64_t>{10, 11, null_int64}));
    EXPECT_EQ(int64_rows(a0), (std::vector<std::int64_t>{12, null_int64, 14}));
    EXPECT_EQ(timestamp_rows(*run.columns.at(bare_column_key("$multitables", "$timestamp"))),
              (std::vector<zdr::timespec>{at(1), at(1), at(3)}));
    EXPECT_EQ(run.tables, std::vector<std::string>{"$multitables"});

    // Outputs: "a" sorts before "a\0"; both pivoted, unqualified.
    ASSERT_TRUE(run.reshape.pivoted);
    EXPECT_EQ(run.reshape.names, (std::vector<std::string>{"a.price", "a\\x00.price"}));
    ASSERT_EQ(run.reshape.outputs.size(), 2u);
    const auto* column = std::get_if<identifier>(&run.reshape.outputs.back().expression.storage());
    ASSERT_NE(column, nullptr);
    EXPECT_EQ(column->column_name, "a\\x00.price");
    EXPECT_TRUE(column->table_name.empty());
    EXPECT_EQ(run.reshape.outputs.back().output_position, std::optional<std::uint64_t>{1});
}

TEST(PivotStage, OrderByALabelledOutputOrdersByEachValuesColumn)
{
    // SELECT price AS p, size, k ... PIVOT ON k ORDER BY size, p DESC:
    // values 1 and 2; outputs 1.p (0), 1.size (1), 2.p (2), 2.size (3); the
    // keys are 1 and 3 ascending, then 0 and 2 descending, each a key of its
    // own in value order.
    pivot_frame f("p", {"price", "size"});
    f.order_by("size", 1, false);
    f.order_by("p", 0, true);
    const std::vector<zdr::timespec> times{at(1), at(2)};
    select_run run = f.run();
    run.tables = {"t"};
    run.columns.emplace(bare_column_key("t", "k"), int64_column(times, {2, 1}));
    run.columns.emplace(bare_column_key("t", "price"), int64_column(times, {5, 6}));
    run.columns.emplace(bare_column_key("t", "size"), int64_column(times, {7, 8}));
    ASSERT_EQ(spread_pivot(run), zdr_e_ok);
    EXPECT_EQ(run.reshape.names, (std::vector<std::string>{"1.p", "1.size", "2.p", "2.size"}));
    std::vector<std::pair<std::uint64_t, bool>> keys;
    for (const order_key& k : run.reshape.order_keys) keys.emplace_back(k.position, k.descending);
    EXPECT_EQ(keys, (std::vector<std::pair<std::uint64_t, bool>>{{1, false}, {3, false}, {0, true}, {2, true}}));
    // Value 2 is at 1 s only: its columns are null at 2 s.
    EXPECT_EQ(int64_rows(*run.columns.at(bare_column_key("$multitables", "2.price"))),
              (std::vector<std::int64_t>{5, null_int64}));
}

TEST(PivotStage, TheNumberOfColumnsIsBoundedBeforeTheyAreMade)
{
    // One distinct value past the bound; nothing of the map is replaced.
    pivot_frame f("", {"price"});
    std::vector<zdr::timespec> times;
    std::vector<std::int64_t> keys;
    for (std::size_t i = 0; i <= max_pivot_columns; ++i) {
        times.push_back(at(static_cast<std::int64_t>(i)));
        keys.push_back(static_cast<std::int64_t>(i));
    }
    select_run run = f.run();
    run.tables = {"t"};
    run.columns.emplace(bare_column_key("t", "k"), int64_column(times, keys));
    run.columns.emplace(bare_column_key("t", "price"), int64_column(times, keys));
    EXPECT_EQ(spread_pivot(run), zdr_e_invalid_argument);
    EXPECT_EQ(f.messages, (std::vector<std::string>{
                              "PIVOT ON k makes more than 10000 columns: its column has too many distinct values."}));
    EXPECT_EQ(keys_of(run.columns), (std::vector<std::string>{"t:k", "t:price"}));
    EXPECT_FALSE(run.reshape.pivoted);

    // 10,000 values (the last row repeats the first) on 10,001 times:
    // 10,000 columns of 10,001 rows are more values than the cells bound.
    pivot_frame cells("", {"price"});
    select_run wide = cells.run();
    wide.tables = {"t"};
    keys.back() = 0;
    wide.columns.emplace(bare_column_key("t", "k"), int64_column(times, keys));
    wide.columns.emplace(bare_column_key("t", "price"), int64_column(times, keys));
    EXPECT_EQ(spread_pivot(wide), zdr_e_invalid_argument);
    EXPECT_EQ(cells.messages, (std::vector<std::string>{"PIVOT ON k makes 10000 columns of 10001 rows: more than "
                                                        "100000000 values. Narrow the range or the values."}));
    EXPECT_EQ(keys_of(wide.columns), (std::vector<std::string>{"t:k", "t:price"}));

    // A value column of another row count is refused.
    pivot_frame g("", {"price"});
    select_run uneven = g.run();
    uneven.tables = {"t"};
    uneven.columns.emplace(bare_column_key("t", "k"), int64_column({at(1), at(2)}, {1, 2}));
    uneven.columns.emplace(bare_column_key("t", "price"), int64_column({at(1)}, {1}));
    EXPECT_EQ(spread_pivot(uneven), zdr_e_internal_local);
    EXPECT_EQ(g.messages, (std::vector<std::string>{"Unsupported PIVOT operation due to columns of different sizes"}));
}

// SELECT max(price), k ... GROUP BY 10s PIVOT ON k over one table: the
// rows are grouped by (bucket, k) before anything is spread, and what is
// left is one row per bucket that holds a row of any value.
TEST(PivotStage, GroupedByTimeBucketsTheAggregatesAreSpread)
{
    pivot_frame f("", {});
    const expression max_price = make_aggregation(zdr::aggregation_type::max, expression{identifier("t", "price")});
    f.outputs.push_front(zdr::test::select_fixture::output(identifier("t", "price"), 0, "max(price)"));
    f.outputs.front().expression = max_price;
    f.outputs.back().output_position = 1;
    f.request.values.emplace_back("", max_price);
    f.request.value_names = {"max(price)"};
    f.request.consumed = {0, 1};
    f.request.output_names = {"max(price)", "k"};
    f.plan.clauses.aggregate_on_client = true;
    f.plan.grouping.duration = zdr::time::duration{0, 0, 0, {10, 0}};
    select_run run = f.run();
    run.tables = {"t"};
    // Buckets of 10 s: [0, 10) k=1 {10}, k=2 {20}; [10, 20) k=1 {30, 40};
    // [20, 30) nothing; [30, 40) k=2 {50}; a NULL k at 25 s goes nowhere.
    const std::vector<zdr::timespec> times{at(1), at(2), at(11), at(12), at(25), at(35)};
    run.columns.emplace(bare_column_key("t", "k"), int64_column(times, {1, 2, 1, 1, null_int64, 2}));
    run.columns.emplace(bare_column_key("t", "price"), int64_column(times, {10, 20, 30, 40, 60, 50}));
    ASSERT_EQ(spread_pivot(run), zdr_e_ok) << f.messages.size();
    EXPECT_TRUE(run.reshape.grouped);
    EXPECT_EQ(keys_of(run.columns),
              (std::vector<std::string>{"$multitables:$timestamp", "$multitables:1.price", "$multitables:2.price"}));
    const auto values = [&](const std::string& name) {
        const auto found = run.columns.find(
            aggregated_column_key{zdr::aggregation_type::max, bare_column_key("$multitables", name).column});
        EXPECT_NE(found, run.columns.end()) << name;
        std::vector<std::int64_t> out;
        if (found == run.columns.end()) return out;
        const auto& store = std::get<int64_values>(found->second->values);
        EXPECT_EQ(std::vector<zdr::timespec>(store.timestamps.begin(), store.timestamps.end()),
                  (std::vector<zdr::timespec>{at(0), at(10), at(30)}));
        out.assign(store.values.begin(), store.values.end());
        return out;
    };
    EXPECT_EQ(values("1.price"), (std::vector<std::int64_t>{10, 40, null_int64}));
    EXPECT_EQ(values("2.price"), (std::vector<std::int64_t>{20, null_int64, 50}));
    EXPECT_EQ(run.reshape.names, (std::vector<std::string>{"max(1.price)", "max(2.price)"}));
}

// SELECT last(price), count(price), k ... GROUP BY 7s PIVOT ON k over
// 150,000 rows, enough for them to be grouped in runs of whole buckets on
// several threads: every text its own buffer, a NULL k now and then, NULL
// prices, three rows of the null timestamp first, and a value met only in
// the last rows. The expected columns come from the loop below, which
// keeps per (bucket, k) the price of the latest row of a price and counts
// them, by the rules of the kinds, apart from the library.
TEST(PivotStage, GroupedByTimeBucketsOverManyRowsInRunsOfWholeBuckets)
{
    constexpr std::size_t n = 150'000;
    constexpr std::int64_t width = 7'000'000'000; // 7 s in nanoseconds
    const std::vector<std::string> names{"AAPL", "MSFT", "NVDA"};
    std::vector<zdr::timespec> times(n);
    std::vector<std::string> keys(n);
    std::vector<std::int64_t> prices(n);
    for (std::size_t i = 0; i < n; ++i) {
        // 37 ms apart from 2023-11-14T22:13:20; the first three rows at the null time.
        const std::int64_t ns = 1'700'000'000'000'000'000 + static_cast<std::int64_t>(i) * 37'000'000;
        times[i] = i < 3 ? zdr::null_timespec : zdr::timespec{ns / 1'000'000'000, ns % 1'000'000'000};
        keys[i] = i % 11 == 4 ? "" : i > n - 2'000 && i % 5 == 0 ? "TSLA" : names[(i * 7 + i / 5) % 3];
        if (i < 3) keys[i] = names[i];
        prices[i] = i % 13 == 6 ? null_int64 : static_cast<std::int64_t>((i * 7'919) % 100'003) - 50'000;
    }
    // Per (bucket, k): the latest row's price (rows of one k never share a
    // time) and the count of prices; the bucket of the null time is null.
    using bucket_key = std::pair<zdr::timespec, std::string>;
    std::map<bucket_key, std::pair<std::int64_t, std::int64_t>> expected;
    std::map<zdr::timespec, bool> axis;
    const auto bucket_of = [&](const zdr::timespec& t) {
        if (t == zdr::null_timespec) return t;
        const std::int64_t ns = t.tv_sec * 1'000'000'000 + t.tv_nsec;
        const std::int64_t start = ns / width * width;
        return zdr::timespec{start / 1'000'000'000, start % 1'000'000'000};
    };
    for (std::size_t i = 0; i < n; ++i) {
        if (keys[i].empty()) continue;
        const zdr::timespec b = bucket_of(times[i]);
        axis[b] = true;
        auto [at, fresh] = expected.try_emplace({b, keys[i]}, null_int64, 0);
        if (prices[i] == null_int64) continue;
        at->second.first = prices[i];
        ++at->second.second;
    }

    // In time order on threads and on the calling thread; out of order (two
    // rows swapped) the rows are grouped in one pass, with the same columns.
    for (const auto& [threads, swapped] : {std::pair{true, false}, std::pair{false, false}, std::pair{true, true}}) {
        SCOPED_TRACE(testing::Message() << "threads " << threads << ", swapped " << swapped);
        pivot_frame f("", {});
        f.cluster.threads = threads;
        const expression last = make_aggregation(zdr::aggregation_type::last, expression{identifier("t", "price")});
        const expression count = make_aggregation(zdr::aggregation_type::count, expression{identifier("t", "price")});
        f.outputs.push_front(zdr::test::select_fixture::output(identifier("t", "price"), 1, "count(price)"));
        f.outputs.front().expression = count;
        f.outputs.push_front(zdr::test::select_fixture::output(identifier("t", "price"), 0, "last(price)"));
        f.outputs.front().expression = last;
        f.outputs.back().output_position = 2;
        f.request.values.emplace_back("", last);
        f.request.values.emplace_back("", count);
        f.request.value_names = {"last(price)", "count(price)"};
        f.request.consumed = {0, 1, 2};
        f.request.output_names = {"last(price)", "count(price)", "k"};
        f.plan.clauses.aggregate_on_client = true;
        f.plan.grouping.duration = zdr::time::duration{0, 0, 0, {7, 0}};
        std::vector<zdr::timespec> row_times = times;
        std::vector<std::string> row_keys = keys;
        std::vector<std::int64_t> row_prices = prices;
        if (swapped) {
            std::swap(row_times[n / 2], row_times[n / 2 + 1]);
            std::swap(row_keys[n / 2], row_keys[n / 2 + 1]);
            std::swap(row_prices[n / 2], row_prices[n / 2 + 1]);
        }
        select_run run = f.run();
        run.tables = {"t"};
        run.columns.emplace(bare_column_key("t", "k"), text_column(row_times, row_keys));
        run.columns.emplace(bare_column_key("t", "price"), int64_column(row_times, row_prices));
        ASSERT_EQ(spread_pivot(run), zdr_e_ok) << (f.messages.empty() ? "" : f.messages.front());
        ASSERT_TRUE(run.reshape.grouped);

        std::vector<zdr::timespec> want_axis;
        for (const auto& [b, unused] : axis) want_axis.push_back(b);
        EXPECT_EQ(timestamp_rows(*run.columns.at(bare_column_key("$multitables", "$timestamp"))), want_axis);
        for (const std::string k : {"AAPL", "MSFT", "NVDA", "TSLA"}) {
            std::vector<std::int64_t> want_last, want_count;
            for (const zdr::timespec& b : want_axis) {
                const auto found = expected.find({b, k});
                want_last.push_back(found == expected.end() ? null_int64 : found->second.first);
                want_count.push_back(found == expected.end() ? 0 : found->second.second);
            }
            const auto column = [&](zdr::aggregation_type kind) -> std::vector<std::int64_t> {
                const auto found =
                    run.columns.find(aggregated_column_key{kind, bare_column_key("$multitables", k + ".price").column});
                if (found == run.columns.end()) return {};
                return int64_rows(*found->second);
            };
            EXPECT_EQ(column(zdr::aggregation_type::last), want_last) << k;
            EXPECT_EQ(column(zdr::aggregation_type::count), want_count) << k;
        }
        EXPECT_EQ(run.reshape.names,
                  (std::vector<std::string>{"last(AAPL.price)", "count(AAPL.price)", "last(MSFT.price)",
                                            "count(MSFT.price)", "last(NVDA.price)", "count(NVDA.price)",
                                            "last(TSLA.price)", "count(TSLA.price)"}));
    }
}

} // namespace

} // namespace test_pivot_stage
