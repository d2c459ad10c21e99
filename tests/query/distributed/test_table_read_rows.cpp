// Table reads over rows pushed with the batch push (thousands of rows over
// many shards; the batch push refuses times before 1970) through the query port of a handle
// connected to three node doubles. The expected figures come from
// table_read_fixture.py beside this file, which computes them from the same
// fixture formulas.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/client/tables/cluster_fixture.hpp"
#include "tests/support/node/table_rows.hpp"
#include "zdr/chord/messages.hpp"
#include "zdr/client/metadata/symbol_cache.hpp"
#include "zdr/client/requests/transaction_token.hpp"
#include "zdr/client/tables/reserved_columns.hpp"
#include "zdr/client/tables/table_operations.hpp"
#include "zdr/query/distributed/cluster_port.hpp"
#include "zdr/query/expression/factories.hpp"
#include "zdr/query/table_reads.hpp"
#include "zdr/zdr_api.h"

namespace test_table_read_rows {

namespace {

using namespace zdr::query;
namespace client = zdr::client;
using zdr::kernel::column_type;
using cond = conditional_expression;

constexpr std::int64_t t0 = 1704067200; // 2024-01-01T00:00:00Z

class TableReadRows : public zdr::test::tables::three_nodes {
protected:
    void SetUp() override
    {
        three_nodes::SetUp();
        std::vector<column_description> defs = {{"$timestamp", column_type::timestamp, std::nullopt},
                                                {"price", column_type::double_, std::nullopt},
                                                {"qty", column_type::int64, std::nullopt},
                                                {"side", column_type::symbol, std::string{"sides"}},
                                                {"venue", column_type::string, std::nullopt}};
        create(defs, "trades", 3'600'000);
        if (HasFatalFailure()) return;
        push_fixture();
    }

    // Creates `name` on the ring with the checked `defs`, the first the row time.
    void create(const std::vector<column_description>& defs, const std::string& name, std::int64_t shard_size_ms)
    {
        message_list messages;
        auto checked = check_column_definitions(defs, messages);
        ASSERT_TRUE(checked.has_value());
        client::create_table_arguments a;
        a.name = name;
        a.shard_size = shard_size_ms;
        a.columns = *checked;
        a.first_column_is_timestamp = true;
        ASSERT_EQ(client::create_table_on_ring(*h, a), zdr_e_ok);
    }

    // Rows i = 0..3999 from 2024-01-01 on, every 47 s plus a few ms, and
    // (see the script).
    void push_fixture()
    {
        // (time, row number) in time order: the early rows first.
        std::vector<std::pair<zdr_timespec_t, std::int64_t>> order;
        for (std::int64_t i = 0; i < 4000; ++i) order.push_back({{t0 + 47 * i, (7919 * i % 1000) * 1'000'000}, i});
        std::vector<zdr_timespec_t> ts;
        std::vector<double> price;
        std::vector<std::int64_t> qty;
        std::vector<std::string> venue_text;
        std::vector<zdr_string_t> side, venue;
        venue_text.reserve(order.size());
        for (const auto& [t, i] : order) {
            ts.push_back(t);
            price.push_back(static_cast<double>(i % 1000) * 0.25);
            qty.push_back(i % 50 == 0 ? std::numeric_limits<std::int64_t>::min() : i % 13);
            venue_text.push_back(i % 7 == 0 ? std::string{} : "v" + std::to_string(i % 5));
            const char* s = i % 3 == 0 ? "buy" : "sell";
            side.push_back({s, std::strlen(s)});
            venue.push_back({venue_text.back().data(), venue_text.back().size()});
        }
        const zdr_exp_batch_push_column_t columns[] = {{"price", zdr_column_type_double, price.data()},
                                                       {"qty", zdr_column_type_int64, qty.data()},
                                                       {"side", zdr_column_type_string, side.data()},
                                                       {"venue", zdr_column_type_string, venue.data()}};
        zdr_exp_batch_push_table_t table{};
        table.name = "trades";
        table.data = {ts.size(), 4, ts.data(), columns};
        ASSERT_EQ(zdr_exp_batch_push_with_options(h.get(), zdr_exp_batch_push_fast, &table, nullptr, 1), zdr_e_ok)
            << h->last_error().second;
    }
};

struct figures {
    const char* what;
    std::uint64_t rows;
    double price_sum;
    std::int64_t qty_sum;
    std::uint64_t qty_nulls;
    std::uint64_t buys;
    std::uint64_t venue_nulls;
    zdr::timespec first;
    zdr::timespec last;
};

figures figures_of(const char* what, const table_read& r)
{
    figures f{what, r.timestamps.size(), 0, 0, 0, 0, 0, {}, {}};
    const auto& price = std::get<double_storage>(r.results[1]->values).values;
    const auto& qty = std::get<int64_storage>(r.results[2]->values).values;
    const auto& side = std::get<handle_storage>(r.results[3]->values).values;
    const auto& venue = std::get<handle_storage>(r.results[4]->values).values;
    for (std::size_t i = 0; i < f.rows; ++i) {
        f.price_sum += price[i];
        if (qty[i] == std::numeric_limits<std::int64_t>::min())
            ++f.qty_nulls;
        else
            f.qty_sum += qty[i];
        if (side[i] && std::string_view(reinterpret_cast<const char*>(side[i]->data()), side[i]->size()) == "buy")
            ++f.buys;
        if (!venue[i] || venue[i]->size() == 0) ++f.venue_nulls;
    }
    if (f.rows != 0) {
        f.first = r.timestamps.front();
        f.last = r.timestamps.back();
    }
    return f;
}

struct figure_query {
    std::vector<zdr::time::time_range> ranges;
    cond where;
    figures expected;
};

// The reads of the figures tests and their figures (table_read_fixture.py).
std::vector<figure_query> figure_queries()
{
    const cond ts{identifier{"$timestamp"}};
    const cond side{identifier{"side"}};
    const cond buy{std::string{"buy"}};
    const std::vector<zdr::time::time_range> all = {{{-86400, 0}, {0, 0}}, {{t0, 0}, {t0 + 3 * 86400, 0}}};
    return {
        {all,
         cond{true},
         {"everything", 4000, 499500.0, 23503, 80, 1334, 572, {1704067200, 0}, {1704255153, 81000000}}},
        {{{{t0 + 7200, 0}, {t0 + 10800, 0}}},
         make_conditional_and_node(make_conditional_greater_node(cond{identifier{"price"}}, cond{40.0}),
                                   make_conditional_equal_node(side, buy)),
         {"one hour, price > 40 and side = 'buy'",
          23,
          1121.25,
          143,
          0,
          23,
          3,
          {1704074814, 878000000},
          {1704077916, 532000000}}},
        {all,
         make_conditional_and_node(
             make_conditional_and_node(make_conditional_greater_equal_node(ts, cond{zdr::timespec{t0 + 3600, 0}}),
                                       make_conditional_less_node(ts, cond{zdr::timespec{t0 + 5400, 0}})),
             make_conditional_in_node(
                 side, cond{std::make_shared<ordered_set<std::string>>(ordered_set<std::string>{{"buy"}})})),
         {"$timestamp window, side IN ('buy')",
          13,
          312.0,
          78,
          0,
          13,
          2,
          {1704070866, 682000000},
          {1704072558, 766000000}}},
        {{{{-86400, 0}, {0, 0}}},
         make_conditional_greater_equal_node(cond{identifier{"qty"}}, cond{std::int64_t{5}}),
         {"before 1970, qty >= 5", 0, 0, 0, 0, 0, 0, {0, 0}, {0, 0}}},
        {all,
         make_conditional_not_node(make_conditional_equal_node(side, buy)),
         {"NOT (side = 'buy')", 2666, 332916.75, 15658, 53, 0, 381, {1704067247, 919000000}, {1704255106, 162000000}}},
        {all,
         make_conditional_is_null_node(cond{identifier{"qty"}}),
         {"qty IS NULL", 80, 9500.0, 0, 80, 27, 12, {1704067200, 0}, {1704252850, 50000000}}},
    };
}

TEST_F(TableReadRows, ReadsEqualTheIndependentFigures)
{
    client_cluster_operations port{*h};
    for (const figure_query& q : figure_queries()) {
        table_read r;
        r.table = zdr::make_named_id("trades");
        r.columns = {"$timestamp", "price", "qty", "side", "venue"};
        r.where = q.where;
        r.ranges = q.ranges;
        ASSERT_EQ(port.read_table(r), zdr_e_ok) << q.expected.what;
        ASSERT_TRUE(std::is_sorted(r.timestamps.begin(), r.timestamps.end())) << q.expected.what;
        const figures got = figures_of(q.expected.what, r);
        EXPECT_EQ(got.rows, q.expected.rows) << q.expected.what;
        EXPECT_EQ(got.price_sum, q.expected.price_sum) << q.expected.what;
        EXPECT_EQ(got.qty_sum, q.expected.qty_sum) << q.expected.what;
        EXPECT_EQ(got.qty_nulls, q.expected.qty_nulls) << q.expected.what;
        EXPECT_EQ(got.buys, q.expected.buys) << q.expected.what;
        EXPECT_EQ(got.venue_nulls, q.expected.venue_nulls) << q.expected.what;
        EXPECT_EQ(got.first, q.expected.first) << q.expected.what;
        EXPECT_EQ(got.last, q.expected.last) << q.expected.what;
        EXPECT_EQ(r.point_count, q.expected.rows) << q.expected.what;
        // Every result column has a row per row time, at the same time.
        for (const auto& c : r.results) EXPECT_EQ(c->size(), r.timestamps.size()) << q.expected.what;
        if (got.rows != 0) {
            EXPECT_EQ(std::get<double_storage>(r.results[1]->values).timestamps.back(), got.last) << q.expected.what;
        }
    }
}

// The rows written straight as result cells, side shown twice: the same
// figures, read by the pushing handle (its symbol cache knows "buy" and
// "sell") and by a fresh handle (the codes are resolved once the replies
// are in). Each pooled text counts one use per cell that shows it.
TEST_F(TableReadRows, CellReadsEqualTheIndependentFigures)
{
    zdr_error_t connected = zdr_e_ok;
    const std::unique_ptr<client::handle> fresh = ring->connect(connected);
    ASSERT_EQ(connected, zdr_e_ok);
    for (client::handle* reader : {h.get(), fresh.get()}) {
        client_cluster_operations port{*reader};
        for (const figure_query& q : figure_queries()) {
            const std::string what = std::string{q.expected.what} + (reader == h.get() ? "" : ", fresh handle");
            table_read r;
            r.table = zdr::make_named_id("trades");
            r.columns = {"$timestamp", "price", "qty", "side", "venue"};
            r.where = q.where;
            r.ranges = q.ranges;
            table_read_cells cells;
            cells.sources = {0, 1, 2, 3, 4, 3};
            r.cells = &cells;
            ASSERT_EQ(port.read_table(r), zdr_e_ok) << what;
            ASSERT_TRUE(cells.written) << what;
            EXPECT_TRUE(r.results.empty()) << what;
            EXPECT_EQ(r.point_count, q.expected.rows) << what;

            figures got{q.expected.what, cells.rows.row_count(), 0, 0, 0, 0, 0, {}, {}};
            std::uint64_t sells = 0;
            std::map<std::string, std::uint64_t> venues;
            zdr::timespec previous{std::numeric_limits<std::int64_t>::min(), 0};
            const auto text = [](const zdr_query_cell_t& c) {
                return std::string{c.payload.string.data, c.payload.string.length};
            };
            for (const zdr_query_cell_t* row : cells.rows.rows) {
                ASSERT_EQ(row[0].type, zdr_query_cell_timestamp) << what;
                const zdr::timespec t{row[0].payload.timestamp.tv_sec, row[0].payload.timestamp.tv_nsec};
                EXPECT_FALSE(t < previous) << what;
                previous = t;
                if (got.first == zdr::timespec{}) got.first = t;
                got.last = t;
                ASSERT_EQ(row[1].type, zdr_query_cell_double) << what;
                got.price_sum += row[1].payload.double_;
                if (row[2].type == zdr_query_cell_none) {
                    ++got.qty_nulls;
                } else {
                    ASSERT_EQ(row[2].type, zdr_query_cell_int64) << what;
                    got.qty_sum += row[2].payload.int64_;
                }
                ASSERT_EQ(row[3].type, zdr_query_cell_string) << what;
                (text(row[3]) == "buy" ? got.buys : sells) += 1;
                EXPECT_EQ(row[5].type, row[3].type) << what;
                EXPECT_EQ(row[5].payload.string.data, row[3].payload.string.data) << what;
                if (row[4].type == zdr_query_cell_none) {
                    ++got.venue_nulls;
                } else {
                    ASSERT_EQ(row[4].type, zdr_query_cell_string) << what;
                    ++venues[text(row[4])];
                }
            }
            EXPECT_EQ(got.rows, q.expected.rows) << what;
            EXPECT_EQ(got.price_sum, q.expected.price_sum) << what;
            EXPECT_EQ(got.qty_sum, q.expected.qty_sum) << what;
            EXPECT_EQ(got.qty_nulls, q.expected.qty_nulls) << what;
            EXPECT_EQ(got.buys, q.expected.buys) << what;
            EXPECT_EQ(sells, q.expected.rows - q.expected.buys) << what;
            EXPECT_EQ(got.venue_nulls, q.expected.venue_nulls) << what;
            EXPECT_EQ(got.first, q.expected.first) << what;
            EXPECT_EQ(got.last, q.expected.last) << what;
            EXPECT_EQ(cells.rows.payloads.use_count("buy"), 2 * q.expected.buys) << what;
            EXPECT_EQ(cells.rows.payloads.use_count("sell"), 2 * sells) << what;
            for (const auto& [venue, count] : venues)
                EXPECT_EQ(cells.rows.payloads.use_count(venue), count) << what << " " << venue;
        }
    }
}

// A text column ("$table") written as result cells: the given text in every
// row, one pooled copy counting a use per cell, none for a read without rows.
TEST_F(TableReadRows, CellReadsShowTheTableTextInEveryRow)
{
    client_cluster_operations port{*h};
    for (const figure_query& q : figure_queries()) {
        table_read r;
        r.table = zdr::make_named_id("trades");
        r.columns = {"$timestamp", "price"};
        r.where = q.where;
        r.ranges = q.ranges;
        table_read_cells cells;
        cells.sources = {0, table_read_cells::table_text_source, 1, table_read_cells::table_text_source};
        cells.table_text = "trades";
        r.cells = &cells;
        ASSERT_EQ(port.read_table(r), zdr_e_ok) << q.expected.what;
        ASSERT_TRUE(cells.written) << q.expected.what;
        ASSERT_EQ(cells.rows.row_count(), q.expected.rows) << q.expected.what;
        double price_sum = 0;
        for (const zdr_query_cell_t* row : cells.rows.rows) {
            for (const std::size_t j : {1u, 3u}) {
                ASSERT_EQ(row[j].type, zdr_query_cell_string) << q.expected.what;
                EXPECT_EQ((std::string_view{row[j].payload.string.data, row[j].payload.string.length}), "trades")
                    << q.expected.what;
            }
            ASSERT_EQ(row[2].type, zdr_query_cell_double) << q.expected.what;
            price_sum += row[2].payload.double_;
        }
        EXPECT_EQ(price_sum, q.expected.price_sum) << q.expected.what;
        EXPECT_EQ(cells.rows.payloads.use_count("trades"), 2 * q.expected.rows) << q.expected.what;
    }
}

// Whether the message is a batch of table reads (operation 151, the first
// two payload bytes little-endian) or of the range estimate's requests (152
// and 192).
bool carries_operation(const zdr::chord::chord_message& m, std::initializer_list<std::uint8_t> operations)
{
    const auto* batch = std::get_if<zdr::chord::carrier_requests>(&m);
    if (batch == nullptr || batch->empty()) return false;
    const zdr::slice& p = batch->front().payload;
    return p.size() >= 2 && p.data()[1] == 0 &&
           std::find(operations.begin(), operations.end(), p.data()[0]) != operations.end();
}

// Reads with a row limit (LIMIT, LIMIT with OFFSET, ORDER BY time DESC)
// ask each node for at most OFFSET + LIMIT rows of the table: the rows kept
// are row i of the fixture for i = first, first + step, ... (rows are 47 s
// apart, in order of i), over eight fresh handles (each starts its node
// shuffle afresh, so the nodes answer in changing orders). A node that drops
// the read's connection fails the statement whichever node it is; one that
// drops the range estimate's leaves the statement its rows (the estimate is
// advisory).
TEST_F(TableReadRows, LimitedReadsKeepTheirRowsAndFailWithAnyNode)
{
    struct limited {
        const char* query;
        std::int64_t first;
        std::int64_t step;
        std::int64_t rows;
    };
    const limited cases[] = {
        {"SELECT $timestamp, qty FROM trades LIMIT 5", 0, 1, 5},
        {"SELECT $timestamp, qty FROM trades LIMIT 3 OFFSET 1000", 1000, 1, 3},
        {"SELECT $timestamp, qty FROM trades ORDER BY $timestamp DESC LIMIT 4", 3999, -1, 4},
        {"SELECT $timestamp, qty FROM trades LIMIT 16384", 0, 1, 4000},
        {"SELECT $timestamp, qty FROM trades LIMIT 16385 OFFSET 3990", 3990, 1, 10},
    };
    const auto expect_rows = [](const limited& c, const zdr_query_result_t* r) {
        ASSERT_EQ(r->row_count, static_cast<std::uint64_t>(c.rows)) << c.query;
        ASSERT_EQ(r->column_count, 2u) << c.query;
        for (std::int64_t k = 0; k < c.rows; ++k) {
            const std::int64_t i = c.first + k * c.step;
            const zdr_query_cell_t* row = r->rows[static_cast<std::size_t>(k)];
            ASSERT_EQ(row[0].type, zdr_query_cell_timestamp) << c.query << " row " << k;
            EXPECT_EQ(row[0].payload.timestamp.tv_sec, t0 + 47 * i) << c.query << " row " << k;
            EXPECT_EQ(row[0].payload.timestamp.tv_nsec, (7919 * i % 1000) * 1'000'000) << c.query << " row " << k;
            if (i % 50 == 0) {
                EXPECT_EQ(row[1].type, zdr_query_cell_none) << c.query << " row " << k;
            } else {
                ASSERT_EQ(row[1].type, zdr_query_cell_int64) << c.query << " row " << k;
                EXPECT_EQ(row[1].payload.int64_, i % 13) << c.query << " row " << k;
            }
        }
    };
    constexpr int handles = 8;
    for (int attempt = 0; attempt < handles; ++attempt) {
        zdr_error_t connected = zdr_e_ok;
        const std::unique_ptr<client::handle> fresh = ring->connect(connected);
        ASSERT_EQ(connected, zdr_e_ok);
        for (const limited& c : cases) {
            SCOPED_TRACE(testing::Message() << "handle " << attempt);
            zdr_query_result_t* r = nullptr;
            ASSERT_EQ(zdr_query(fresh.get(), c.query, &r), zdr_e_ok) << c.query << ": " << fresh->last_error().second;
            expect_rows(c, r);
            EXPECT_EQ(zdr_release(fresh.get(), r), zdr_e_ok);
        }
    }
    for (std::size_t failing = 0; failing < ring->size(); ++failing) {
        for (int attempt = 0; attempt < handles; ++attempt) {
            SCOPED_TRACE(testing::Message() << "node " << failing << " drops, handle " << attempt);
            zdr_error_t connected = zdr_e_ok;
            const std::unique_ptr<client::handle> fresh = ring->connect(connected);
            ASSERT_EQ(connected, zdr_e_ok);
            const limited& c = cases[0];
            zdr_query_result_t* r = nullptr;
            cluster->node(failing).set_request_hook([](const zdr::chord::chord_message& m) {
                zdr::test::node::request_fault f;
                if (carries_operation(m, {151})) f.action = zdr::test::node::reply_action::close;
                return f;
            });
            const zdr_error_t dropped = zdr_query(fresh.get(), c.query, &r);
            EXPECT_TRUE(zdr::is_failure(dropped)) << std::hex << dropped;
            if (r != nullptr) {
                EXPECT_EQ(zdr_release(fresh.get(), r), zdr_e_ok);
            }
            r = nullptr;
            cluster->node(failing).set_request_hook([](const zdr::chord::chord_message& m) {
                zdr::test::node::request_fault f;
                if (carries_operation(m, {152, 192})) f.action = zdr::test::node::reply_action::close;
                return f;
            });
            const zdr_error_t estimated = zdr_query(fresh.get(), c.query, &r);
            cluster->node(failing).set_request_hook({});
            ASSERT_EQ(estimated, zdr_e_ok) << fresh->last_error().second;
            expect_rows(c, r);
            EXPECT_EQ(zdr_release(fresh.get(), r), zdr_e_ok);
        }
    }
}

// The statement's timestamp is asked first and answered while the column
// listing goes out. When its node fails it, the statement fails as the
// timestamp request alone does under the same fault, with the same text
// whichever table it names (a missing table's listing message stays out),
// and the handle's next statement reads its rows: no reply is left behind
// on a pooled connection. A late timestamp still gives the rows.
TEST_F(TableReadRows, TheStatementTimestampDecidesBeforeTheListing)
{
    struct fault {
        const char* what;
        zdr::test::node::reply_action action;
        bool fails;
    };
    const fault faults[] = {
        {"closed", zdr::test::node::reply_action::close, true},
        {"half a frame", zdr::test::node::reply_action::close_mid_frame, true},
        {"answered late", zdr::test::node::reply_action::respond_late, false},
    };
    const char* const limited = "SELECT $timestamp, qty FROM trades LIMIT 5";
    const auto hook_timestamps = [&](const fault* f) {
        for (std::size_t i = 0; i < ring->size(); ++i) {
            if (f == nullptr) {
                cluster->node(i).set_request_hook({});
                continue;
            }
            cluster->node(i).set_request_hook([f](const zdr::chord::chord_message& m) {
                zdr::test::node::request_fault out;
                if (std::holds_alternative<zdr::chord::chord_request_timestamp>(m)) {
                    out.action = f->action;
                    out.delay = std::chrono::milliseconds{30};
                }
                return out;
            });
        }
    };
    const auto expect_five_rows = [&](client::handle& on) {
        zdr_query_result_t* r = nullptr;
        ASSERT_EQ(zdr_query(&on, limited, &r), zdr_e_ok) << on.last_error().second;
        ASSERT_EQ(r->row_count, 5u);
        for (std::int64_t i = 0; i < 5; ++i)
            EXPECT_EQ(r->rows[i][0].payload.timestamp.tv_sec, t0 + 47 * i) << "row " << i;
        EXPECT_EQ(zdr_release(&on, r), zdr_e_ok);
    };
    for (const fault& f : faults) {
        SCOPED_TRACE(f.what);
        zdr_error_t connected = zdr_e_ok;
        const std::unique_ptr<client::handle> fresh = ring->connect(connected);
        ASSERT_EQ(connected, zdr_e_ok);
        hook_timestamps(&f);
        if (!f.fails) {
            expect_five_rows(*fresh);
            hook_timestamps(nullptr);
            continue;
        }
        // The timestamp request alone, to the node that answers it.
        client::transaction_token token;
        const zdr_error_t alone = zdr::chord::ring::build_transaction_token(token, *fresh, zdr::id{}, false, true);
        ASSERT_TRUE(zdr::is_failure(alone)) << std::hex << alone;
        std::string first_text;
        for (const char* query : {limited, "SELECT * FROM no_such_table"}) {
            SCOPED_TRACE(query);
            zdr_query_result_t* r = nullptr;
            EXPECT_EQ(zdr_query(fresh.get(), query, &r), alone) << fresh->last_error().second;
            EXPECT_EQ(r, nullptr);
            const std::string text = fresh->last_error().second;
            EXPECT_EQ(text.find("no_such_table"), std::string::npos) << text;
            if (first_text.empty())
                first_text = text;
            else
                EXPECT_EQ(text, first_text);
        }
        hook_timestamps(nullptr);
        expect_five_rows(*fresh);
    }
}

TEST_F(TableReadRows, AnHourReachesOnlyTheShardsOfThatHour)
{
    client_cluster_operations port{*h};
    for (std::size_t i = 0; i < ring->size(); ++i) zdr::test::node::reset_shard_reads(core(i));
    table_read r;
    r.table = zdr::make_named_id("trades");
    r.columns = {"price"};
    // The whole fixture, narrowed to [T0 + 2 h, T0 + 3 h) by the condition.
    r.ranges = {{{-86400, 0}, {t0 + 3 * 86400, 0}}};
    const cond ts{identifier{"$timestamp"}};
    r.where = make_conditional_and_node(make_conditional_greater_equal_node(ts, cond{zdr::timespec{t0 + 7200, 0}}),
                                        make_conditional_less_node(ts, cond{zdr::timespec{t0 + 10800, 0}}));
    ASSERT_EQ(port.read_table(r), zdr_e_ok);
    EXPECT_EQ(r.timestamps.size(), 76u); // rows 154 to 229 (table_read_fixture.py formulas)
    std::map<std::int64_t, std::uint64_t> reached;
    for (std::size_t i = 0; i < ring->size(); ++i)
        for (const auto& [shard, reads] : zdr::test::node::shard_reads(core(i), "trades")) reached[shard] += reads;
    EXPECT_EQ(reached, (std::map<std::int64_t, std::uint64_t>{{(t0 + 7200) * 1000, 1}}));
}

TEST_F(TableReadRows, TheSameColumnTwiceFillsEachOutputOnce)
{
    client_cluster_operations port{*h};
    table_read r;
    r.table = zdr::make_named_id("trades");
    r.columns = {"side", "price", "side"};
    r.ranges = {{{t0 + 7200, 0}, {t0 + 10800, 0}}};
    ASSERT_EQ(port.read_table(r), zdr_e_ok);
    ASSERT_EQ(r.results.size(), 3u);
    for (const auto& c : r.results) EXPECT_EQ(c->size(), 76u);
    EXPECT_EQ(std::get<handle_storage>(r.results[0]->values).values.size(), 76u);
}

// A read over all time goes out by what the table holds: in one round when
// it holds fewer than 256 shards in range, cut at its known shards when it
// holds more, and not at all for ranges over none of its shards. Walking all
// time by 256 one-hour shards at a time took over 100,000 rounds.
TEST_F(TableReadRows, AllTimeReadsGoOutByTheShardsTheTableHolds)
{
    client_cluster_operations port{*h};
    table_range_map estimated;
    ASSERT_EQ(port.estimate_tables_range({listed_table{zdr::make_named_id("trades"), std::nullopt}}, estimated),
              zdr_e_ok);
    ASSERT_EQ(estimated["trades"].shard_starts.size(), 53u); // hours 0..52 of the fixture

    // 400 hourly shard starts around the fixture: more than one round's 256.
    table_range many;
    for (std::int64_t hour = -300; hour < 100; ++hour) many.shard_starts.push_back((t0 + hour * 3600) * 1000);
    table_range elsewhere; // shards, none of them in the range read
    elsewhere.shard_starts = {(t0 - 7200) * 1000, (t0 - 3600) * 1000};
    const zdr::time::time_range all_time{{0, 0}, {95'617'584'000, 0}};
    const zdr::time::time_range from_t0{{t0, 0}, {t0 + 3 * 86400, 0}};

    struct read_case {
        const char* what;
        const table_range* holdings;
        zdr::time::time_range range;
        std::size_t rows;
        std::uint64_t shard_reads; // reads that reached a shard of rows
    };
    const read_case cases[] = {{"estimated", &estimated["trades"], all_time, 4000, 53},
                               {"more than a round", &many, all_time, 4000, 53},
                               {"no known shard in range", &elsewhere, from_t0, 0, 0}};
    for (const read_case& c : cases) {
        for (std::size_t i = 0; i < ring->size(); ++i) zdr::test::node::reset_shard_reads(core(i));
        table_read r;
        r.table = zdr::make_named_id("trades");
        r.columns = {"price"};
        r.ranges = {c.range};
        r.holdings = c.holdings;
        ASSERT_EQ(port.read_table(r), zdr_e_ok) << c.what;
        EXPECT_EQ(r.timestamps.size(), c.rows) << c.what;
        EXPECT_TRUE(std::is_sorted(r.timestamps.begin(), r.timestamps.end(),
                                   [](const zdr::timespec& a, const zdr::timespec& b) {
                                       return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
                                   }))
            << c.what;
        std::uint64_t reads = 0;
        for (std::size_t i = 0; i < ring->size(); ++i)
            for (const auto& [shard, n] : zdr::test::node::shard_reads(core(i), "trades")) reads += n;
        EXPECT_EQ(reads, c.shard_reads) << c.what;
    }
}

// Columns 0 and 2 of each of the first `count` rows show the row's text,
// `want(i)` (no cell for an empty text), and the result counts one use of a
// text per cell showing it.
template <typename Want>
void expect_symbol_cells(const table_read_cells& cells, std::int64_t count, Want want_of)
{
    std::map<std::string, std::uint64_t> uses;
    for (std::int64_t i = 0; i < count; ++i) {
        const zdr_query_cell_t* row = cells.rows.rows[static_cast<std::size_t>(i)];
        const std::string want = want_of(i);
        for (const std::size_t column : {0u, 2u}) {
            if (want.empty()) {
                EXPECT_EQ(row[column].type, zdr_query_cell_none) << i;
                continue;
            }
            ASSERT_EQ(row[column].type, zdr_query_cell_string) << i;
            EXPECT_EQ(std::string(row[column].payload.string.data, row[column].payload.string.length), want) << i;
            ++uses[want];
        }
    }
    for (const auto& [text, used] : uses) EXPECT_EQ(cells.rows.payloads.use_count(text), used) << text;
}

// The columns of the table's day from t0, read by `reader` as cells shown
// from `sources`.
void read_first_day(client::handle& reader, const std::string& name, std::vector<std::string> columns,
                    std::vector<std::size_t> sources, table_read_cells& cells)
{
    client_cluster_operations port{reader};
    table_read r;
    r.table = zdr::make_named_id(name);
    r.columns = std::move(columns);
    r.ranges = {{{t0, 0}, {t0 + 86400, 0}}};
    cells.sources = std::move(sources);
    r.cells = &cells;
    ASSERT_EQ(port.read_table(r), zdr_e_ok);
    ASSERT_TRUE(cells.written);
}

// Symbol cells over chunks of many tiles of rows: 1,000 rows in one day
// shard, their symbol chosen by row (empty texts are null codes), each row's
// cell checked against its own row's text, by the pushing handle (codes
// cached) and by a fresh one (codes resolved once the replies are in). And
// 300,000 rows, a reply large enough to be written by several threads in
// ranges of rows; a fresh handle takes that small symbol table whole before
// the read (the large read of SymbolCellsOfALargeReadOverAWideSymbolTable
// resolves its codes range by range).
TEST_F(TableReadRows, SymbolCellsOfLongChunksShowEachRowsText)
{
    std::vector<column_description> defs = {{"$timestamp", column_type::timestamp, std::nullopt},
                                            {"n", column_type::int64, std::nullopt},
                                            {"tag", column_type::symbol, std::string{"tags"}}};
    const char* const names[] = {"alpha", "", "beta", "gamma", "delta", "", "epsilon"};
    for (const std::int64_t count : {std::int64_t{1000}, std::int64_t{300'000}}) {
        SCOPED_TRACE(count);
        const std::string name = fmt::format("tagged_{}", count);
        create(defs, name, 86'400'000);
        if (HasFatalFailure()) return;
        const auto tag_of = [&](std::int64_t i) { return std::string{names[(i * 5 + i / 300) % 7]}; };
        std::vector<zdr_timespec_t> ts;
        std::vector<std::int64_t> n;
        std::vector<std::string> texts;
        std::vector<zdr_string_t> tags;
        texts.reserve(static_cast<std::size_t>(count));
        // A row a second; four in the larger table, to keep it in one day.
        const std::int64_t per_second = count > 80'000 ? 4 : 1;
        for (std::int64_t i = 0; i < count; ++i) {
            ts.push_back({t0 + i / per_second, i % per_second * (1'000'000'000 / per_second)});
            n.push_back(i);
            texts.push_back(tag_of(i));
            tags.push_back({texts.back().data(), texts.back().size()});
        }
        const zdr_exp_batch_push_column_t columns[] = {{"n", zdr_column_type_int64, n.data()},
                                                       {"tag", zdr_column_type_string, tags.data()}};
        zdr_exp_batch_push_table_t table{};
        table.name = name.c_str();
        table.data = {ts.size(), 2, ts.data(), columns};
        ASSERT_EQ(zdr_exp_batch_push_with_options(h.get(), zdr_exp_batch_push_fast, &table, nullptr, 1), zdr_e_ok)
            << h->last_error().second;

        zdr_error_t connected = zdr_e_ok;
        const std::unique_ptr<client::handle> fresh = ring->connect(connected);
        ASSERT_EQ(connected, zdr_e_ok);
        for (client::handle* reader : {h.get(), fresh.get()}) {
            SCOPED_TRACE(reader == h.get() ? "pushing handle" : "fresh handle");
            table_read_cells cells;
            read_first_day(*reader, name, {"$timestamp", "n", "tag"}, {2, 1, 2}, cells);
            if (HasFatalFailure()) return;
            ASSERT_EQ(cells.rows.row_count(), static_cast<std::uint64_t>(count));
            for (std::int64_t i = 0; i < count; ++i) {
                const zdr_query_cell_t* row = cells.rows.rows[static_cast<std::size_t>(i)];
                ASSERT_EQ(row[1].type, zdr_query_cell_int64);
                ASSERT_EQ(row[1].payload.int64_, i);
            }
            expect_symbol_cells(cells, count, tag_of);
        }
    }
}

// A fresh handle's large cell read of a symbol column: a symbol table of a
// few codes is taken whole before the read, also its code that no row read
// shows; one of more than 8,192 codes is left to the codes the replies hold,
// which are resolved once they are in and the cells of each range of rows
// rewritten. 140,000 rows of one day (14 MB of cells, written by several
// threads), each cell checked against its row's own text, each text counting
// a use per cell.
TEST_F(TableReadRows, SymbolCellsOfALargeReadOverAWideSymbolTable)
{
    constexpr std::int64_t count = 140'000;
    constexpr std::int64_t wide = 9'000; // distinct texts of the wide table's rows
    const char* const few[] = {"alpha", "", "beta", "gamma"};
    struct tagged_table {
        const char* name;
        const char* symbols;
        std::function<std::string(std::int64_t)> tag_of;
        std::size_t cached_after; // codes the fresh handle caches after the read
    };
    const tagged_table tables[] = {
        // Three texts in the rows read, a fourth ("omega") in a row of the
        // next day only.
        {"few_tags_read", "few_tags", [&](std::int64_t i) { return std::string{few[(i * 3 + i / 500) % 4]}; }, 4},
        // 9,000 texts in the rows read and "omega" beside them.
        {"wide_tags_read", "wide_tags", [&](std::int64_t i) { return fmt::format("w{}", (i * 7) % wide); },
         static_cast<std::size_t>(wide)},
    };
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    // The instrumented node double takes longer over 140,000 rows than the
    // ring's time-out.
    constexpr std::int64_t instrumented_timeout_ms = 120'000;
    ASSERT_EQ(h->set_timeout(instrumented_timeout_ms), zdr_e_ok);
#endif
    for (const tagged_table& t : tables) {
        SCOPED_TRACE(t.name);
        create({{"$timestamp", column_type::timestamp, std::nullopt},
                {"n", column_type::int64, std::nullopt},
                {"tag", column_type::symbol, std::string{t.symbols}}},
               t.name, 86'400'000);
        if (HasFatalFailure()) return;
        std::vector<zdr_timespec_t> ts;
        std::vector<std::int64_t> n;
        std::vector<std::string> texts;
        std::vector<zdr_string_t> tags;
        texts.reserve(count + 1);
        // Two rows a second, then one more row on the next day.
        for (std::int64_t i = 0; i <= count; ++i) {
            ts.push_back(i < count ? zdr_timespec_t{t0 + i / 2, i % 2 * 500'000'000} : zdr_timespec_t{t0 + 90'000, 0});
            n.push_back(i);
            texts.push_back(i < count ? t.tag_of(i) : std::string{"omega"});
            tags.push_back({texts.back().data(), texts.back().size()});
        }
        const zdr_exp_batch_push_column_t columns[] = {{"n", zdr_column_type_int64, n.data()},
                                                       {"tag", zdr_column_type_string, tags.data()}};
        zdr_exp_batch_push_table_t table{};
        table.name = t.name;
        table.data = {ts.size(), 2, ts.data(), columns};
        ASSERT_EQ(zdr_exp_batch_push_with_options(h.get(), zdr_exp_batch_push_fast, &table, nullptr, 1), zdr_e_ok)
            << h->last_error().second;

        zdr_error_t connected = zdr_e_ok;
        const std::unique_ptr<client::handle> fresh = ring->connect(connected);
        ASSERT_EQ(connected, zdr_e_ok);
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
        ASSERT_EQ(fresh->set_timeout(instrumented_timeout_ms), zdr_e_ok);
#endif
        table_read_cells cells;
        read_first_day(*fresh, t.name, {"$timestamp", "n", "tag"}, {2, 1, 2}, cells);
        if (HasFatalFailure()) return;
        ASSERT_EQ(cells.rows.row_count(), static_cast<std::uint64_t>(count));
        for (std::int64_t i = 0; i < count; ++i)
            ASSERT_EQ(cells.rows.rows[static_cast<std::size_t>(i)][1].payload.int64_, i);
        expect_symbol_cells(cells, count, t.tag_of);
        const client::symbol_table_handle cached = client::symbol_table_handle_init(*fresh, t.symbols);
        EXPECT_EQ(cached.cached_symbols(), t.cached_after);
    }
}

// Two tables whose symbol columns share one symbol table, pushed one after
// the other (the second adds codes between and after the first's), read by
// one fresh handle: the first read resolves its codes, the second finds
// some cached and asks for the rest; every row shows its own text.
TEST_F(TableReadRows, SymbolCellsOfTablesSharingASymbolTable)
{
    const std::vector<column_description> defs = {{"$timestamp", column_type::timestamp, std::nullopt},
                                                  {"tag", column_type::symbol, std::string{"shared_tags"}}};
    constexpr std::int64_t count = 700;
    const std::vector<std::vector<std::string>> names = {{"alpha", "", "beta", "gamma"},
                                                         {"beta", "zeta", "", "alpha", "eta", "theta"}};
    const auto tag_of = [&](std::size_t table, std::int64_t i) {
        const std::vector<std::string>& n = names[table];
        return n[static_cast<std::size_t>((i * 3 + i / 97) % static_cast<std::int64_t>(n.size()))];
    };
    const std::string tables[] = {"tags_first", "tags_second"};
    for (std::size_t t = 0; t < 2; ++t) {
        create(defs, tables[t], 86'400'000);
        if (HasFatalFailure()) return;
        std::vector<zdr_timespec_t> ts;
        std::vector<std::string> texts;
        std::vector<zdr_string_t> tags;
        texts.reserve(count);
        for (std::int64_t i = 0; i < count; ++i) {
            ts.push_back({t0 + i, 0});
            texts.push_back(tag_of(t, i));
            tags.push_back({texts.back().data(), texts.back().size()});
        }
        const zdr_exp_batch_push_column_t columns[] = {{"tag", zdr_column_type_string, tags.data()}};
        zdr_exp_batch_push_table_t table{};
        table.name = tables[t].c_str();
        table.data = {ts.size(), 1, ts.data(), columns};
        ASSERT_EQ(zdr_exp_batch_push_with_options(h.get(), zdr_exp_batch_push_fast, &table, nullptr, 1), zdr_e_ok)
            << h->last_error().second;
    }

    zdr_error_t connected = zdr_e_ok;
    const std::unique_ptr<client::handle> fresh = ring->connect(connected);
    ASSERT_EQ(connected, zdr_e_ok);
    for (std::size_t t = 0; t < 2; ++t) {
        SCOPED_TRACE(tables[t]);
        table_read_cells cells;
        read_first_day(*fresh, tables[t], {"$timestamp", "tag"}, {1, 0, 1}, cells);
        if (HasFatalFailure()) return;
        ASSERT_EQ(cells.rows.row_count(), static_cast<std::uint64_t>(count));
        for (std::int64_t i = 0; i < count; ++i) {
            const zdr_query_cell_t* row = cells.rows.rows[static_cast<std::size_t>(i)];
            ASSERT_EQ(row[1].type, zdr_query_cell_timestamp) << i;
            EXPECT_EQ(row[1].payload.timestamp.tv_sec, t0 + i) << i;
        }
        expect_symbol_cells(cells, count, [&](std::int64_t i) { return tag_of(t, i); });
    }
}

} // namespace

} // namespace test_table_read_rows
