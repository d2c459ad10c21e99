// What of ORDERBOOK and SLIPPAGE the golden files cannot reach:
// levels of prices one ulp apart, the level cuts, the slippage walk, step
// lengths, and the replay's refusal of rows that would put a NaN in the
// book. Expected values are worked out by hand beside each case.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "zdr/finance/orderbook/orderbook_runner.hpp"
#include "zdr/finance/orderbook/price_levels.hpp"
#include "zdr/finance/orderbook/slippage.hpp"

namespace zdr::finance {
namespace {

coinbase::book_listing listing(order_side side, std::vector<double> prices, std::vector<double> sizes = {})
{
    coinbase::book_listing out{side, {}};
    for (std::size_t i = 0; i < prices.size(); ++i)
        out.entries.push_back({prices[i], sizes.empty() ? 1.0 : sizes[i], test::id_of(static_cast<std::uint8_t>(i))});
    return out;
}

std::vector<std::pair<double, double>> pairs(const std::vector<price_level>& levels)
{
    std::vector<std::pair<double, double>> out;
    for (const auto& l : levels) out.emplace_back(l.price, l.amount);
    return out;
}

TEST(CollapsedLevels, LimitsTable)
{
    const double up = std::nextafter(100.0, 200.0);
    struct row {
        const char* what;
        level_limit limit;
        coinbase::book_listing side;
        std::vector<std::pair<double, double>> expected;
    };
    const std::vector<row> rows{
        {"max 2 merges the ulp-apart price into 100",
         make_level_limit(2, -1, -1),
         listing(order_side::sell, {100, up, 101, 102}, {1, 2, 4, 8}),
         {{100, 3}, {101, 4}}},
        // The level being summed takes a nearly equal price even when the
        // level count is reached: its total does not depend on MAX_LEVEL.
        {"max 1 still sums the ulp-apart price",
         make_level_limit(1, -1, -1),
         listing(order_side::sell, {100, up, 101}, {1, 2, 4}),
         {{100, 3}}},
        {"abs 5 keeps 95 on the bound",
         make_level_limit(0, 5, -1),
         listing(order_side::buy, {94, 95, 97, 100}),
         {{95, 1}, {97, 1}, {100, 1}}},
        {"abs above the best bid floors at 0",
         make_level_limit(0, 1000, -1),
         listing(order_side::buy, {1, 2, 3}),
         {{1, 1}, {2, 1}, {3, 1}}},
        {"rel 2 keeps asks up to 20",
         make_level_limit(0, -1, 2),
         listing(order_side::sell, {10, 15, 20, 25}),
         {{10, 1}, {15, 1}, {20, 1}}},
        {"none sums equal prices only",
         make_level_limit(0, -1, -1),
         listing(order_side::buy, {99, 100, 100}, {1, 2, 3}),
         {{99, 1}, {100, 5}}},
        {"empty side", make_level_limit(3, -1, -1), listing(order_side::buy, {}), {}},
    };
    for (const auto& r : rows) EXPECT_EQ(pairs(build_collapsed_levels(r.limit, r.side)), r.expected) << r.what;
}

TEST(LevelCut, FullModeCuts)
{
    // Bids keep [cut, end), asks [begin, cut).
    const auto bids = listing(order_side::buy, {98, 99, 100, 100});
    EXPECT_EQ(level_cut(make_level_limit(2, -1, -1), bids), 1u); // 99, 100, 100
    EXPECT_EQ(level_cut(make_level_limit(5, -1, -1), listing(order_side::buy, {99, 100})), 0u);
    EXPECT_EQ(level_cut(make_level_limit(1, -1, -1), listing(order_side::buy, {100})), 0u);
    EXPECT_EQ(level_cut(make_level_limit(0, 0, -1), bids), 2u); // only the best price
    EXPECT_EQ(level_cut(make_level_limit(0, -1, -1), bids), 0u);

    const auto asks = listing(order_side::sell, {101, 101, 102, 126.25, 127});
    EXPECT_EQ(level_cut(make_level_limit(2, -1, -1), asks), 3u);
    EXPECT_EQ(level_cut(make_level_limit(0, 0, -1), asks), 2u);
    // LEVEL_REL_DELTA = 1.25: asks up to 101 x 1.25 = 126.25, bids from 100 / 1.25 = 80.
    EXPECT_EQ(level_cut(make_level_limit(0, -1, 1.25), asks), 4u);
    EXPECT_EQ(level_cut(make_level_limit(0, -1, 1.25), listing(order_side::buy, {79.5, 80, 90, 100})), 1u);
    EXPECT_EQ(level_cut(make_level_limit(0, -1, -1), asks), 5u);
}

TEST(Slippage, Walks)
{
    // BUY 1000 over asks (10, 50), (11, 100): 500 buys 50 at 10, 500 buys 500/11 at 11.
    EXPECT_EQ(walk_levels_up({{10, 50}, {11, 100}}, 1000), (std::vector<book_fill>{{10, 50}, {11, 500.0 / 11}}));
    // SELL 1000 over bids (9, 100), (10, 50): 50 at 10 (500), then 500/9 at 9.
    EXPECT_EQ(walk_levels_down({{9, 100}, {10, 50}}, 1000), (std::vector<book_fill>{{9, 500.0 / 9}, {10, 50}}));
    // Exactly the first entry's value: that entry whole, nothing more.
    EXPECT_EQ(walk_levels_up({{10, 50}, {11, 100}}, 500), (std::vector<book_fill>{{10, 50}}));
    // More than the side holds: every entry whole.
    EXPECT_EQ(walk_levels_up({{10, 50}, {11, 100}}, 1e9), (std::vector<book_fill>{{10, 50}, {11, 100}}));
}

TEST(Slippage, RefusesBadAmountsAndBooksWithoutColumns)
{
    query::query_result book, out;
    book.assign_column_names({"$timestamp", "price", "amount", "side"});
    bool has = true;
    std::string message;
    for (double amount : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()})
        EXPECT_EQ(run_slippage(book, order_side::buy, amount, out, has, message), zdr_e_invalid_argument) << amount;
    EXPECT_EQ(run_slippage(book, static_cast<order_side>(3), 10, out, has, message), zdr_e_invalid_argument);
    // An empty book: no fill, no table, no error.
    EXPECT_EQ(run_slippage(book, order_side::sell, 10, out, has, message), zdr_e_ok);
    EXPECT_FALSE(has);

    query::query_result odd;
    odd.assign_column_names({"price", "qty", "side"});
    zdr_query_cell_t* cells = odd.append_block(3);
    cells[0].type = zdr_query_cell_double;
    cells[1].type = zdr_query_cell_double;
    cells[2].type = zdr_query_cell_none;
    odd.append_row(cells);
    EXPECT_EQ(run_slippage(odd, order_side::sell, 10, out, has, message), zdr_e_column_not_found);
}

TEST(Timeline, StepLengthsAndOffsets)
{
    constexpr std::int64_t s = 1'000'000'000;
    EXPECT_EQ(step_nanoseconds({0, 0, 0, {3600, 0}}), 3600 * s);
    EXPECT_EQ(step_nanoseconds({0, 0, 1, {0, 0}}), 86'400 * s);
    EXPECT_EQ(step_nanoseconds({0, 1, 0, {0, 0}}), 2'629'746 * s);
    EXPECT_EQ(step_nanoseconds({1, 0, 0, {0, 5}}), 31'556'952 * s + 5);
    // One month less 2,629,746 s: not a usable step.
    EXPECT_EQ(step_nanoseconds({0, 1, 0, {-2'629'746, 0}}), 0);

    std::vector<std::chrono::nanoseconds> offsets{std::chrono::hours{1}, std::chrono::nanoseconds{0},
                                                  std::chrono::minutes{-30}, std::chrono::hours{1}};
    normalize_offsets(offsets);
    EXPECT_EQ(offsets, (std::vector<std::chrono::nanoseconds>{std::chrono::minutes{-30}, std::chrono::hours{1}}));

    query::ast::orderbook_time_definition points = std::vector<zdr::timespec>{{7200, 0}, {0, 0}, {7200, 0}};
    const auto timeline = make_orderbook_timeline(points, offsets);
    ASSERT_TRUE(timeline.has_value());
    // 0, 0 - 30 min, 0 + 1 h, 7200, 7200 - 30 min, 7200 + 1 h; sorted, 3600 once.
    const std::vector<zdr::timespec> expected{{-1800, 0}, {0, 0}, {3600, 0}, {5400, 0}, {7200, 0}, {10800, 0}};
    ASSERT_EQ(timeline->points.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(timeline->points[i].tv_sec, expected[i].tv_sec) << i;

    query::ast::orderbook_time_definition select = query::ast::parsed_select{};
    EXPECT_FALSE(make_orderbook_timeline(select, offsets).has_value());
}

TEST(Timeline, PointCounts)
{
    const auto range = [](std::int64_t begin, std::int64_t end, zdr::time::duration step) {
        query::grouped_time_interval r;
        r.range.begin = {begin, 0};
        r.range.end = {end, 0};
        r.group_duration = step;
        return query::ast::orderbook_time_definition{r};
    };
    struct case_ {
        query::ast::orderbook_time_definition definition;
        std::size_t offsets;
        std::uint64_t points; // by hand
    };
    const std::vector<case_> cases{
        // [0, 100000 s) at 1 s; one second more; a step 1 ns short of 1 s
        // (100000 x 0.999999999 s still lies before the end).
        {range(0, 100'000, {0, 0, 0, {1, 0}}), 0, 100'000},
        {range(0, 100'001, {0, 0, 0, {1, 0}}), 0, 100'001},
        {range(0, 100'000, {0, 0, 0, {0, 999'999'999}}), 0, 100'001},
        // One day at a step of one day; no step (one book); an empty range.
        {range(0, 86'400, {0, 0, 1, {0, 0}}), 0, 1},
        {range(0, 10, {0, 0, 0, {0, 0}}), 0, 1},
        {range(10, 10, {0, 0, 0, {1, 0}}), 0, 1},
        // 2020-01-01 to 2030-01-01 at 1 ns: 3653 days of nanoseconds.
        {range(1577836800, 1893456000, {0, 0, 0, {0, 1}}), 0, 315'619'200'000'000'000},
        {std::vector<zdr::timespec>{{1, 0}, {2, 0}, {3, 0}}, 0, 3},
        {std::vector<zdr::timespec>{{1, 0}, {2, 0}, {3, 0}}, 4, 15},
        {std::vector<zdr::timespec>{}, 4, 0},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::vector<std::chrono::nanoseconds> offsets(cases[i].offsets, std::chrono::seconds{1});
        EXPECT_EQ(orderbook_time_point_count(cases[i].definition, offsets), cases[i].points) << i;
    }
    EXPECT_EQ(max_orderbook_time_points, 100'000u);
}

TEST(Timeline, EventReplayRangeStartsAtTheLatest2230)
{
    constexpr std::int64_t jan2 = 1704153600; // 2024-01-02T00:00:00Z
    const auto range_of = [](zdr::timespec begin, zdr::timespec end) {
        orderbook_timeline t;
        t.start = begin;
        t.end = end;
        return event_replay_range(t).first.tv_sec;
    };
    EXPECT_EQ(range_of({jan2 + 23 * 3600, 0}, {jan2 + 86400, 0}), jan2 + 81'000);
    EXPECT_EQ(range_of({jan2 + 10 * 3600, 0}, {jan2 + 86400, 0}), jan2 - 86400 + 81'000);
    // One second before the epoch: the day before it, at 22:30.
    EXPECT_EQ(range_of({-1, 0}, {10, 0}), -86400 + 81'000);
}

TEST(Replay, RowsThatWouldPlaceANanInTheBookStopTheReplay)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto rows = [&](std::vector<std::string> types, std::vector<double> prices, std::vector<double> sizes) {
        order_columns set = make_order_columns();
        const auto n = types.size();
        for (std::size_t i = 0; i < n; ++i) {
            std::get<2>(set[0]).push_back({static_cast<std::int64_t>(i), 0});
            std::get<1>(set[1]).push_back(1);
            std::get<3>(set[2]).push_back(types[i]);
            std::get<3>(set[3]).push_back("");
            std::get<3>(set[4]).push_back("00000000-0000-0000-0000-00000000000" + std::to_string(i % 2));
            std::get<1>(set[5]).push_back(static_cast<std::int64_t>(i + 1));
            std::get<0>(set[6]).push_back(prices[i]);
            std::get<0>(set[7]).push_back(sizes[i]);
            std::get<0>(set[8]).push_back(nan);
        }
        return set;
    };
    {
        // A market order's received row carries NaNs the book never takes.
        coinbase::execution_engine e;
        const auto s = e.replay(rows({"open", "received"}, {100, nan}, {1, nan}));
        EXPECT_EQ(s.applied, 2u);
        EXPECT_EQ(s.unsound_sequence, 0u);
    }
    {
        coinbase::execution_engine e;
        const auto s = e.replay(rows({"open", "open"}, {100, nan}, {1, 2}));
        EXPECT_EQ(s.applied, 1u);
        EXPECT_EQ(s.unsound_sequence, 2u);
        EXPECT_EQ(e.sequence, 1u);
    }
    {
        // A change of the resting order to a NaN size (rows alternate ids 0, 1, 0).
        coinbase::execution_engine e;
        const auto s = e.replay(rows({"open", "received", "change"}, {100, nan, 100}, {1, nan, nan}));
        EXPECT_EQ(s.unsound_sequence, 3u);
        EXPECT_EQ(e.bids.size(), 1u);
    }
}

TEST(Replay, RowsWithValuesNoBookHoldsStopTheReplayAtTheirSequence)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Rows on the bid side, ids by position: row k has id k % 2 (so a third
    // row changes or ends the first row's order).
    struct row {
        const char* type;
        const char* reason;
        double price;
        double size;
    };
    struct case_ {
        const char* what;
        std::vector<row> rows;
        std::uint64_t stops_at; // 0: every row applied
        coinbase::unsound_value why;
        double total; // the bid side's sizes after the replay
    };
    using coinbase::unsound_value;
    const std::vector<case_> cases{
        {"infinite price", {{"open", "", 100, 1}, {"open", "", inf, 1}}, 2, unsound_value::infinite, 1},
        {"infinite size", {{"open", "", 100, 1}, {"open", "", 99, inf}}, 2, unsound_value::infinite, 1},
        {"negative price", {{"open", "", -100, 1}}, 1, unsound_value::negative, 0},
        {"negative size", {{"open", "", 100, 1}, {"open", "", 99, -2}}, 2, unsound_value::negative, 1},
        {"change to an infinite price",
         {{"open", "", 100, 1}, {"received", "", nan, nan}, {"change", "", inf, 1}},
         3,
         unsound_value::infinite,
         1},
        {"done leaving a negative size",
         {{"open", "", 100, 1}, {"received", "", nan, nan}, {"done", "filled", 100, -1}},
         3,
         unsound_value::negative,
         1},
        {"sizes summing past the largest double at two prices",
         {{"open", "", 100, 1e308}, {"open", "", 99, 1e308}},
         2,
         unsound_value::overflow,
         1e308},
        {"a change growing an order past it",
         {{"open", "", 100, 1e308}, {"open", "", 99, 7e307}, {"change", "", 100, 1.5e308}},
         3,
         unsound_value::overflow,
         1.7e308},
        // Taking the first order out leaves room for the second's growth.
        {"room made by a cancel",
         {{"open", "", 100, 1e308}, {"open", "", 99, 5e307}, {"done", "canceled", 100, 0}, {"change", "", 99, 1.7e308}},
         0,
         unsound_value::none,
         1.7e308},
        {"the largest double alone",
         {{"open", "", 100, 1.7976931348623157e308}},
         0,
         unsound_value::none,
         1.7976931348623157e308},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        order_columns set = make_order_columns();
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            std::get<2>(set[0]).push_back({static_cast<std::int64_t>(i), 0});
            std::get<1>(set[1]).push_back(1);
            std::get<3>(set[2]).push_back(c.rows[i].type);
            std::get<3>(set[3]).push_back(c.rows[i].reason);
            std::get<3>(set[4]).push_back("00000000-0000-0000-0000-00000000000" + std::to_string(i % 2));
            std::get<1>(set[5]).push_back(static_cast<std::int64_t>(i + 1));
            std::get<0>(set[6]).push_back(c.rows[i].price);
            std::get<0>(set[7]).push_back(c.rows[i].size);
            std::get<0>(set[8]).push_back(nan);
        }
        coinbase::execution_engine e;
        const auto s = e.replay(set);
        EXPECT_EQ(s.unsound_sequence, c.stops_at);
        EXPECT_EQ(s.unsound, c.why);
        EXPECT_EQ(e.sequence, c.stops_at == 0 ? c.rows.size() : c.stops_at - 1);
        double total = 0;
        for (const auto& entry : e.bid_entries().entries) total += entry.size;
        EXPECT_DOUBLE_EQ(total, c.total);
        EXPECT_DOUBLE_EQ(e.bids.size_total(), c.total);
    }
}

} // namespace
} // namespace zdr::finance
