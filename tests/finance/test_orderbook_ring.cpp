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
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "order_table_rows.hpp"
#include "tests/support/node/table_rows.hpp"
#include "tests/support/node_ring.hpp"
#include "zdr/api/client_cluster_operations.hpp"
#include "zdr/finance/crypto/coinbase/handle_snapshot_store.hpp"
#include "zdr/finance/orderbook/coinbase_orderbook.hpp"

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
        {"from the snapshot", "TST-USD", zdr_e_ok, zdr_e_ok, zdr_e_ok, {"98 3 BUY", "99 2 BUY", "100 1 BUY", "103 2 SELL"}},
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
            store, zdr::finance::order_table_source{cluster,
                                                    {zdr::make_named_id("snap/orders_buy"),
                                                     zdr::make_named_id("snap/orders_sell")}}};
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
    for (int i = 0; i < 28 * 144; ++i)
        rows.push_back({{jan1 + 600 * i, 0}, "open", i + 1, i + 1, "", 100, 1});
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

} // namespace

} // namespace test_orderbook_ring
