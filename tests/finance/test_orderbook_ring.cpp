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
#include <cstring>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "tests/support/node_ring.hpp"
#include "zdr/api/snapshot_store.hpp"
#include "zdr/finance/crypto/coinbase/execution_engine.hpp"
#include "zdr/zdr_api.h"

namespace test_orderbook_ring {

namespace {

constexpr std::int64_t ten = 1704189600; // 2024-01-02T10:00:00Z

std::string id(int n)
{
    return "00000000-0000-0000-0000-0000000000" + std::string(n < 10 ? "0" : "") + std::to_string(n);
}

struct order_row {
    zdr_timespec_t t;
    const char* type;
    int id;
    std::int64_t sequence;
    const char* reason;
    double price;
    double size;
};

class OrderbookRing : public zdr::test::ring_test {
protected:
    void SetUp() override
    {
        ring_test::SetUp();
        for (const char* side : {"buy", "sell"}) {
            const std::string create = std::string("CREATE TABLE \"snap/orders_") + side +
                                       "\" ($timestamp TIMESTAMP, type STRING, order_id STRING, sequence INT64, "
                                       "reason STRING, price DOUBLE, funds DOUBLE, size DOUBLE) SHARD_SIZE = 5min";
            zdr_query_result_t* result = nullptr;
            ASSERT_EQ(zdr_query(h.get(), create.c_str(), &result), zdr_e_ok);
            zdr_release(h.get(), result);
        }
        push("snap/orders_buy", {{{ten - 1, 0}, "open", 4, 90, "", 50, 9}, {{ten + 5, 0}, "open", 5, 101, "", 98, 3}});
        push("snap/orders_sell",
             {{{ten + 6, 0}, "done", 3, 102, "canceled", 101, 1.5}, {{ten + 7, 0}, "open", 6, 103, "", 103, 2}});

        zdr::finance::coinbase::execution_engine engine;
        const auto book = boost::json::parse(R"({"sequence": 100,
            "bids": [["100.0", "1.0", ")" + id(1) +
                                             R"("], ["99.0", "2.0", ")" + id(2) + R"("]],
            "asks": [["101.0", "1.5", ")" + id(3) +
                                             R"("]]})");
        ASSERT_TRUE(engine.load_snapshot({ten, 0}, book));
        ASSERT_EQ(zdr::api::store_snapshot(h.get(), engine, "TST-USD", {ten, 0}, true), zdr_e_ok);
    }

    void push(const char* name, const std::vector<order_row>& rows)
    {
        std::vector<zdr_timespec_t> ts;
        std::vector<zdr_string_t> type, order_id, reason;
        std::vector<std::string> ids;
        std::vector<std::int64_t> sequence;
        std::vector<double> price, funds, size;
        for (const auto& r : rows) ids.push_back(id(r.id));
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const auto& r = rows[i];
            ts.push_back(r.t);
            type.push_back({r.type, std::strlen(r.type)});
            order_id.push_back({ids[i].data(), ids[i].size()});
            reason.push_back({r.reason, std::strlen(r.reason)});
            sequence.push_back(r.sequence);
            price.push_back(r.price);
            funds.push_back(0);
            size.push_back(r.size);
        }
        const zdr_exp_batch_push_column_t columns[] = {
            {"type", zdr_column_type_string, type.data()},        {"order_id", zdr_column_type_string, order_id.data()},
            {"sequence", zdr_column_type_int64, sequence.data()}, {"reason", zdr_column_type_string, reason.data()},
            {"price", zdr_column_type_double, price.data()},      {"funds", zdr_column_type_double, funds.data()},
            {"size", zdr_column_type_double, size.data()}};
        zdr_exp_batch_push_table_t table{};
        table.name = name;
        table.data = {ts.size(), 7, ts.data(), columns};
        ASSERT_EQ(zdr_exp_batch_push_with_options(h.get(), zdr_exp_batch_push_fast, &table, nullptr, 1), zdr_e_ok);
    }

    // "price amount side" per row.
    std::vector<std::string> book_at(const std::string& when)
    {
        const std::string query = "ORDERBOOK((SELECT * FROM \"snap/orders_buy\", \"snap/orders_sell\"), " + when +
                                  ", ENGINE = COINBASE, PRODUCT = 'TST-USD', MODE = COLLAPSED)";
        zdr_query_result_t* result = nullptr;
        EXPECT_EQ(zdr_query(h.get(), query.c_str(), &result), zdr_e_ok) << query;
        std::vector<std::string> rows;
        if (result == nullptr) return rows;
        for (std::uint64_t r = 0; r < result->row_count; ++r) {
            const zdr_query_cell_t* c = result->rows[r];
            char line[96];
            std::snprintf(line, sizeof line, "%g %g %.*s", c[1].payload.double_, c[2].payload.double_,
                          static_cast<int>(c[3].payload.string.length), c[3].payload.string.data);
            rows.emplace_back(line);
        }
        zdr_release(h.get(), result);
        return rows;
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

} // namespace

} // namespace test_orderbook_ring
