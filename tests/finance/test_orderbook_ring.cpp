// ORDERBOOK through zdr_query against three node doubles, starting from an
// order-book snapshot stored the way the feed handler stores it. The book is
// worked out by hand:
//
//   snapshot at 10:00:00, sequence 100
//     bids 100 x1 (id ..01), 99 x2 (id ..02)      asks 101 x1.5 (id ..03)
//   stored rows
//     buy   09:59:59 seq  90 open id ..04 50 x9   (older than the snapshot)
//     buy   10:00:05 seq 101 open id ..05 98 x3
//     sell  10:00:06 seq 102 done id ..03 canceled
//     sell  10:00:07 seq 103 open id ..06 103 x2
//
//   at 10:00:10 from the snapshot   bids 98 x3, 99 x2, 100 x1   asks 103 x2
//   at 09:59:59.5 (before the snapshot: replayed from a day before)
//                                    bids 50 x9
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "order_table_rows.hpp"
#include "tests/log/log_capture.hpp"
#include "tests/support/node/ops_select_aggregates.hpp"
#include "tests/support/node/table_rows.hpp"
#include "tests/support/node_ring.hpp"
#include "zdr/finance/crypto/coinbase/handle_snapshot_store.hpp"
#include "zdr/finance/orderbook/coinbase_orderbook.hpp"
#include "zdr/query/distributed/cluster_port.hpp"

namespace test_orderbook_ring {

namespace {

using zdr::finance::test::order_id_text;
using zdr::finance::test::order_row;

constexpr std::int64_t ten = 1704189600; // 2024-01-02T10:00:00Z

class OrderbookRing : public zdr::test::ring_test {
protected:
    void SetUp() override
    {
        ring_test::SetUp();
        ASSERT_EQ(zdr::finance::test::create_order_tables(h.get(), "snap/orders"), zdr_e_ok);
        push("snap/orders_buy", {{{ten - 1, 0}, "open", 4, 90, "", 50, 9}, {{ten + 5, 0}, "open", 5, 101, "", 98, 3}});
        push("snap/orders_sell",
             {{{ten + 6, 0}, "done", 3, 102, "canceled", 101, 1.5}, {{ten + 7, 0}, "open", 6, 103, "", 103, 2}});
        const std::string book = R"({"sequence": 100, "bids": [["100.0", "1.0", ")" + order_id_text(1) +
                                 R"("], ["99.0", "2.0", ")" + order_id_text(2) + R"("]], "asks": [["101.0", "1.5", ")" +
                                 order_id_text(3) + R"("]]})";
        ASSERT_EQ(zdr::finance::test::store_book_snapshot(h.get(), "TST-USD", {ten, 0}, book), zdr_e_ok);
    }

    void push(const char* name, const std::vector<order_row>& rows)
    {
        ASSERT_EQ(zdr::finance::test::push_order_rows(h.get(), name, rows), zdr_e_ok);
    }

    // "price amount side" per row.
    std::vector<std::string> book_at(const std::string& when)
    {
        const std::string query = "ORDERBOOK((SELECT * FROM \"snap/orders_buy\", \"snap/orders_sell\"), " + when +
                                  ", ENGINE = COINBASE, PRODUCT = 'TST-USD', MODE = COLLAPSED)";
        const auto answer = zdr::finance::test::run_book_query(h.get(), query);
        EXPECT_EQ(answer.code, zdr_e_ok) << query;
        return answer.rows;
    }
};

TEST_F(OrderbookRing, StartsFromTheStoredSnapshotAndSkipsOlderRows)
{
    EXPECT_EQ(book_at("2024-01-02T10:00:10"),
              (std::vector<std::string>{"98 3 BUY", "99 2 BUY", "100 1 BUY", "103 2 SELL"}));
}

TEST_F(OrderbookRing, BeforeTheSnapshotReplaysTheRowsOfTheDayBefore)
{
    EXPECT_EQ(book_at("2024-01-02T09:59:59.5"), (std::vector<std::string>{"50 9 BUY"}));
}

// Nodes that refuse the first and last sequence of the tables, which only
// narrow the range the rows are read over: the book is the same, and the
// log says which read a node refused and why, as an aggregated read's
// failure says it.
TEST_F(OrderbookRing, ARefusedSequenceSpanLogsTheNodesRefusal)
{
    zdr::test::log_capture log{zdr::log::level::error};
    for (std::size_t i = 0; i < ring->size(); ++i)
        core(i).state<zdr::test::node::aggregated_read_refusal_switch>().set(
            zdr::test::node::aggregated_read_refusal{static_cast<std::uint8_t>(zdr::aggregation_type::first), 4});
    const auto book = book_at("2024-01-02T10:00:10");
    for (std::size_t i = 0; i < ring->size(); ++i)
        core(i).state<zdr::test::node::aggregated_read_refusal_switch>().set(std::nullopt);
    EXPECT_EQ(book, (std::vector<std::string>{"98 3 BUY", "99 2 BUY", "100 1 BUY", "103 2 SELL"}));
    const std::string expected =
        "could not update the orderbook query range, potential performance hit: A node refused the aggregated read "
        "of table 'snap/orders_buy' (first(sequence), last(sequence)): the operation is not implemented (zdr kernel "
        "error 4).";
    const std::vector<std::string> lines = log.messages();
    std::string seen;
    for (const std::string& line : lines) seen += line + "\n";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), expected), 1) << seen;
}

// The handle's snapshot store with switches that make its listings or blob
// reads fail as a stalled cluster makes them fail, and a count of the
// writes (existence checks and blob updates) a store of a snapshot makes.
class flaky_snapshot_store final : public zdr::finance::coinbase::snapshot_store {
public:
    explicit flaky_snapshot_store(zdr::client::handle& h) : inner_{h} {}

    zdr_error_t fail_listing = zdr_e_ok;
    zdr_error_t fail_reading = zdr_e_ok;
    int writes = 0;

    zdr_error_t list_by_prefix(std::string_view prefix, std::size_t max_count, std::vector<std::string>& names) override
    {
        if (fail_listing != zdr_e_ok) return fail_listing;
        return inner_.list_by_prefix(prefix, max_count, names);
    }
    zdr_error_t read_entry(const zdr::entry_ref& ref) override
    {
        ++writes;
        return inner_.read_entry(ref);
    }
    zdr_error_t get_blob_content(const zdr::entry_ref& ref, std::vector<std::uint8_t>& content) override
    {
        if (fail_reading != zdr_e_ok) return fail_reading;
        return inner_.get_blob_content(ref, content);
    }
    zdr_error_t update_blob(const zdr::entry_ref& ref, std::span<const std::uint8_t> content) override
    {
        ++writes;
        return inner_.update_blob(ref, content);
    }

private:
    zdr::finance::coinbase::handle_snapshot_store inner_;
};

// A snapshot listing or restore that fails fails the statement with its
// code; only a product without any snapshot replays from the day before,
// and that replay, which crosses a 180-second checkpoint (its checkpoint
// lies a day back, its rows at 10:00:05 to 10:00:07), stores nothing.
TEST_F(OrderbookRing, SnapshotFailuresFailTheStatementAndAReplayWithoutOneStoresNothing)
{
    struct case_ {
        const char* what;
        const char* product;
        zdr_error_t listing;
        zdr_error_t reading;
        zdr_error_t code;
        std::vector<std::string> rows; // COLLAPSED at 10:00:10, by hand (header)
    };
    const std::vector<case_> cases{
        {"listing times out", "TST-USD", zdr_e_timeout, zdr_e_ok, zdr_e_timeout, {}},
        {"listing loses its connection", "TST-USD", zdr_e_connection_refused, zdr_e_ok, zdr_e_connection_refused, {}},
        {"restore times out", "TST-USD", zdr_e_ok, zdr_e_timeout, zdr_e_timeout, {}},
        {"from the snapshot",
         "TST-USD",
         zdr_e_ok,
         zdr_e_ok,
         zdr_e_ok,
         {"98 3 BUY", "99 2 BUY", "100 1 BUY", "103 2 SELL"}},
        // Without the snapshot's orders: the rows alone (the cancel of ..03
        // finds no order).
        {"no snapshot at all", "OTHER-USD", zdr_e_ok, zdr_e_ok, zdr_e_ok, {"50 9 BUY", "98 3 BUY", "103 2 SELL"}},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        flaky_snapshot_store store{*h};
        store.fail_listing = c.listing;
        store.fail_reading = c.reading;
        zdr::query::client_cluster_operations cluster{*h};
        zdr::finance::coinbase_orderbook book{
            store, zdr::finance::order_table_source{
                       cluster, {zdr::make_named_id("snap/orders_buy"), zdr::make_named_id("snap/orders_sell")}}};
        zdr::finance::orderbook_timeline timeline;
        timeline.is_list = true;
        timeline.points = {{ten + 10, 0}};
        zdr::query::query_result out;
        std::string message;
        const zdr_error_t code = book.run(out, message, zdr::finance::execution_mode::collapsed, c.product, timeline,
                                          zdr::finance::level_limit{});
        EXPECT_EQ(code, c.code) << message;
        std::vector<std::string> rows;
        for (const zdr_query_cell_t* r : out.rows) {
            char line[96];
            std::snprintf(line, sizeof line, "%g %g %.*s", r[1].payload.double_, r[2].payload.double_,
                          static_cast<int>(r[3].payload.string.length), r[3].payload.string.data);
            rows.emplace_back(line);
        }
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(store.writes, 0);
        if (c.code != zdr_e_ok) {
            EXPECT_FALSE(message.empty());
        }
    }
}

// A month of order rows (one "open" at 100 x 1 every 10 minutes from
// 2024-01-01T00:00 to 2024-01-28T23:50, 4032 rows, 5-minute shards) read by
// a weekly ORDERBOOK. Its reads: the first covers the day before the first
// point and 10 s more, [S - 86410 s, S + 1 ns) (S = 2024-01-01T00:00, 288
// shards counted), then four weeks and 10 s each (2016 shards counted).
// Each is cut into chunks of 256 shards (76800 s), each chunk ending on a
// shard boundary: the day's read in 2 ([S - 86410 s, S - 9600 s) and the
// rest), each week's in 8 (7 x 76800 s = 537600 s < 604800 s): 34 batches,
// one message each to every node, the longest chunk 76810 s.
TEST(OrderbookMonth, ReadsGoOutInChunksOf256Shards)
{
    zdr::test::node_ring ring;
    zdr_error_t connected = zdr_e_ok;
    auto h = ring.connect(connected);
    ASSERT_EQ(connected, zdr_e_ok);
    ASSERT_EQ(zdr::finance::test::create_order_tables(h.get(), "month/orders"), zdr_e_ok);
    constexpr std::int64_t jan1 = 1704067200; // 2024-01-01T00:00:00Z
    std::vector<order_row> rows;
    for (int i = 0; i < 28 * 144; ++i) rows.push_back({{jan1 + 600 * i, 0}, "open", i + 1, i + 1, "", 100, 1});
    ASSERT_EQ(zdr::finance::test::push_order_rows(h.get(), "month/orders_buy", rows), zdr_e_ok);
    for (std::size_t i = 0; i < ring.size(); ++i) {
        ring.core(i).reset_operation_counts();
        zdr::test::node::reset_shard_reads(ring.core(i));
    }

    const auto answer = zdr::finance::test::run_book_query(
        h.get(), "ORDERBOOK((SELECT * FROM \"month/orders_buy\"), (2024-01-01, 2024-02-01, 1w), ENGINE = COINBASE, "
                 "PRODUCT = 'MONTH-USD', MODE = COLLAPSED)");
    ASSERT_EQ(answer.code, zdr_e_ok);
    // The rows up to each week's point: 1, 1 + 1008 k.
    EXPECT_EQ(answer.rows,
              (std::vector<std::string>{"100 1 BUY", "100 1009 BUY", "100 2017 BUY", "100 3025 BUY", "100 4032 BUY"}));
    for (std::size_t i = 0; i < ring.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ring.core(i).batch_count(151), 34u);
        const auto requests = zdr::test::node::read_requests(ring.core(i), "month/orders_buy");
        ASSERT_EQ(requests.size(), 34u);
        __int128 longest = 0;
        for (const auto& ranges : requests) {
            ASSERT_EQ(ranges.size(), 1u);
            const auto& [begin, end] = ranges.front();
            longest = std::max<__int128>(longest, static_cast<__int128>(end.first - begin.first) * 1'000'000'000 +
                                                      (end.second - begin.second));
        }
        EXPECT_EQ(static_cast<std::int64_t>(longest), std::int64_t{76'810} * 1'000'000'000);
    }
}

// One pull of both order tables over three days of rows (every 10 minutes a
// buy row, 5 minutes later a sell row; 864 shards, so each table's read comes
// in chunks of 256 shards from every node), with type and reason stored as
// texts and as symbols. The rows come merged by sequence, every value with
// its row, and the pull never held more than twice the bytes of the rows it
// gave (counted over its chunks, pieces and sets, column by column).
TEST(OrderbookMonth, APullHoldsAtMostTwiceTheRowsItGives)
{
    constexpr std::int64_t jan1 = 1704067200; // 2024-01-01T00:00:00Z
    constexpr int per_side = 3 * 144;
    zdr::test::node_ring ring;
    zdr_error_t connected = zdr_e_ok;
    auto h = ring.connect(connected);
    ASSERT_EQ(connected, zdr_e_ok);
    for (const char* kind : {"STRING", "SYMBOL(coinbase_orders)"}) {
        SCOPED_TRACE(kind);
        const std::string stem = std::string("held/") + (kind[1] == 'T' ? "text" : "symbol");
        for (const char* side : {"_buy", "_sell"}) {
            const std::string reason_kind = kind[1] == 'T' ? "STRING" : "SYMBOL(coinbase_reasons)";
            const std::string create = "CREATE TABLE \"" + stem + side + "\" ($timestamp TIMESTAMP, type " + kind +
                                       ", order_id STRING, sequence INT64, reason " + reason_kind +
                                       ", price DOUBLE, funds DOUBLE, size DOUBLE) SHARD_SIZE = 5min";
            zdr_query_result_t* result = nullptr;
            ASSERT_EQ(zdr_query(h.get(), create.c_str(), &result), zdr_e_ok) << create;
            zdr_release(h.get(), result);
        }
        // Row i of a side: buy sequence 2i + 1 at 600 i s, sell 2i + 2 at
        // 600 i + 300 s; a third of them "done" and "canceled".
        std::vector<order_row> buy, sell;
        for (int i = 0; i < per_side; ++i) {
            const bool done = i % 3 == 2;
            buy.push_back({{jan1 + 600 * i, 0},
                           done ? "done" : "open",
                           2 * i + 1,
                           2 * i + 1,
                           done ? "canceled" : "",
                           100.0 + i,
                           1});
            sell.push_back({{jan1 + 600 * i + 300, 0},
                            done ? "done" : "open",
                            2 * i + 2,
                            2 * i + 2,
                            done ? "canceled" : "",
                            200.0 + i,
                            2});
        }
        ASSERT_EQ(zdr::finance::test::push_order_rows(h.get(), (stem + "_buy").c_str(), buy), zdr_e_ok);
        ASSERT_EQ(zdr::finance::test::push_order_rows(h.get(), (stem + "_sell").c_str(), sell), zdr_e_ok);

        zdr::query::client_cluster_operations cluster{*h};
        zdr::finance::order_table_source source{
            cluster, {zdr::make_named_id(stem + "_buy"), zdr::make_named_id(stem + "_sell")}};
        zdr::finance::order_columns rows;
        ASSERT_EQ(source.pull({{jan1, 0}, {jan1 + 3 * 86400, 0}}, rows), zdr_e_ok);
        namespace ix = zdr::finance::order_column_index;
        const auto& sequence = std::get<std::vector<std::int64_t>>(rows[ix::sequence]);
        ASSERT_EQ(sequence.size(), std::size_t{2 * per_side});
        for (std::size_t r = 0; r < sequence.size(); ++r) {
            SCOPED_TRACE(r);
            const auto i = static_cast<std::int64_t>(r / 2);
            const bool is_buy = r % 2 == 0;
            const bool done = i % 3 == 2;
            ASSERT_EQ(sequence[r], static_cast<std::int64_t>(r + 1));
            EXPECT_EQ(std::get<std::vector<zdr::timespec>>(rows[ix::timestamp])[r].tv_sec,
                      jan1 + 600 * i + (is_buy ? 0 : 300));
            EXPECT_EQ(std::get<std::vector<std::int64_t>>(rows[ix::buy])[r], is_buy ? 1 : 0);
            EXPECT_EQ(std::get<std::vector<std::string>>(rows[ix::type])[r], done ? "done" : "open");
            EXPECT_EQ(std::get<std::vector<std::string>>(rows[ix::reason])[r], done ? "canceled" : "");
            EXPECT_EQ(std::get<std::vector<double>>(rows[ix::price])[r],
                      (is_buy ? 100.0 : 200.0) + static_cast<double>(i));
            EXPECT_EQ(std::get<std::vector<double>>(rows[ix::size])[r], is_buy ? 1.0 : 2.0);
            // The id's twelve decimal digits, read as six hex bytes.
            const auto& id = std::get<std::vector<zdr::finance::order_id_bytes>>(rows[ix::order_id])[r];
            const std::string digits = order_id_text(static_cast<int>(r + 1)).substr(24);
            EXPECT_TRUE(id.valid);
            for (std::size_t b = 0; b < 16; ++b) {
                const int want = b < 10 ? 0 : (digits[2 * (b - 10)] - '0') * 16 + (digits[2 * (b - 10) + 1] - '0');
                EXPECT_EQ(id.bytes[b], want) << b;
            }
        }
        const auto& stats = source.last_pull();
        constexpr std::size_t row_bytes = sizeof(zdr::timespec) + 2 * sizeof(std::int64_t) + 2 * sizeof(std::string) +
                                          sizeof(zdr::finance::order_id_bytes) + 3 * sizeof(double);
        EXPECT_EQ(stats.rows, std::size_t{2 * per_side});
        EXPECT_EQ(stats.row_bytes, stats.rows * row_bytes);
        EXPECT_GE(stats.peak_bytes, stats.row_bytes);
        EXPECT_LE(stats.peak_bytes, 2 * stats.row_bytes);
    }
}

} // namespace

} // namespace test_orderbook_ring
