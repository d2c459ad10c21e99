// SELECT through zdr_query against three node doubles, over rows pushed with
// the batch push. The fixture is small enough to work the expected rows out
// by hand; the table below is the independent record of it.
//
// trades ($timestamp, x INT64, p DOUBLE, side SYMBOL(sides)), shard 1 h;
// row i = 0..11 at 2024-01-01T00:00:00Z + 20 min * i (four shards):
//   i     0    1    2    3    4    5    6    7    8    9    10   11
//   x     0    2    4    1    3    0    2    4    1    3    0    2
//   p     0    0.5  1    1.5  null 2.5  3    3.5  4    4.5  5    5.5
//   side  buy  sell sell buy  sell sell buy  sell sell buy  sell sell
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/node_ring.hpp"
#include "zdr/zdr_api.h"

namespace test_select_end_to_end {

namespace {

constexpr std::int64_t t0 = 1704067200; // 2024-01-01T00:00:00Z

// One cell as text: "null", an integer, a double with one decimal, a text.
std::string cell_text(const zdr_query_cell_t& cell)
{
    switch (cell.type) {
    case zdr_query_cell_none: return "null";
    case zdr_query_cell_int64: return std::to_string(cell.payload.int64_);
    case zdr_query_cell_double: {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.1f", cell.payload.double_);
        return buffer;
    }
    case zdr_query_cell_timestamp: return "t+" + std::to_string(cell.payload.timestamp.tv_sec - t0);
    case zdr_query_cell_string: return std::string(cell.payload.string.data, cell.payload.string.length);
    default: return "?";
    }
}

struct table_text {
    std::vector<std::string> columns;
    std::vector<std::string> rows; // cells joined with ' '
};

class SelectEndToEnd : public zdr::test::ring_test {
protected:
    void SetUp() override
    {
        ring_test::SetUp();
        run_ok("CREATE TABLE trades ($timestamp TIMESTAMP, x INT64, p DOUBLE, side SYMBOL(sides)) SHARD_SIZE = 1h");
        std::vector<zdr_timespec_t> ts;
        std::vector<std::int64_t> x;
        std::vector<double> p;
        std::vector<zdr_string_t> side;
        for (std::int64_t i = 0; i < 12; ++i) {
            ts.push_back({t0 + 1200 * i, 0});
            x.push_back(i * 7 % 5);
            p.push_back(i == 4 ? std::nan("") : 0.5 * static_cast<double>(i));
            const char* s = i % 3 == 0 ? "buy" : "sell";
            side.push_back({s, std::strlen(s)});
        }
        const zdr_exp_batch_push_column_t columns[] = {{"x", zdr_column_type_int64, x.data()},
                                                       {"p", zdr_column_type_double, p.data()},
                                                       {"side", zdr_column_type_string, side.data()}};
        zdr_exp_batch_push_table_t table{};
        table.name = "trades";
        table.data = {ts.size(), 3, ts.data(), columns};
        ASSERT_EQ(zdr_exp_batch_push_with_options(h.get(), zdr_exp_batch_push_fast, &table, nullptr, 1), zdr_e_ok);
    }

    // Runs `query`; the result as text, its code in `code`.
    table_text select(const std::string& query, zdr_error_t& code, std::string* message = nullptr,
                      std::uint64_t* points = nullptr)
    {
        zdr_query_result_t* result = nullptr;
        code = zdr_query(h.get(), query.c_str(), &result);
        table_text out;
        if (result == nullptr) return out;
        if (message != nullptr) *message = std::string(result->message.data, result->message.length);
        if (points != nullptr) *points = result->point_count;
        for (std::uint64_t c = 0; c < result->column_count; ++c)
            out.columns.emplace_back(result->column_names[c].data, result->column_names[c].length);
        for (std::uint64_t r = 0; r < result->row_count; ++r) {
            std::string row;
            for (std::uint64_t c = 0; c < result->column_count; ++c) {
                if (c != 0) row += ' ';
                row += cell_text(result->rows[r][c]);
            }
            out.rows.push_back(std::move(row));
        }
        EXPECT_EQ(zdr_release(h.get(), result), zdr_e_ok);
        return out;
    }

    table_text select_ok(const std::string& query, std::uint64_t* points = nullptr)
    {
        zdr_error_t code = zdr_e_ok;
        std::string message;
        table_text out = select(query, code, &message, points);
        EXPECT_EQ(code, zdr_e_ok) << query << ": " << message;
        return out;
    }
};

using rows = std::vector<std::string>;

TEST_F(SelectEndToEnd, StarColumnListsAliasesAndPushedConditions)
{
    const table_text all = select_ok("SELECT * FROM trades WHERE side = 'buy'");
    EXPECT_EQ(all.columns, (rows{"$timestamp", "$table", "x", "p", "side"}));
    EXPECT_EQ(all.rows, (rows{"t+0 trades 0 0.0 buy", "t+3600 trades 1 1.5 buy", "t+7200 trades 2 3.0 buy",
                              "t+10800 trades 3 4.5 buy"}));

    const table_text aliased = select_ok("SELECT x AS a, p FROM trades WHERE x >= 3 AND p > 1");
    EXPECT_EQ(aliased.columns, (rows{"a", "p"}));
    EXPECT_EQ(aliased.rows, (rows{"4 3.5", "3 4.5"}));
}

TEST_F(SelectEndToEnd, OrderByWithNullsThenOffsetAndLimit)
{
    // x > 2: rows 2, 4, 7, 9; by x descending then p ascending (null
    // first): (4, 1.0) (4, 3.5) (3, null) (3, 4.5); OFFSET 1 LIMIT 2.
    const table_text t = select_ok("SELECT x, p, side FROM trades WHERE x > 2 ORDER BY x DESC, p LIMIT 2 OFFSET 1");
    EXPECT_EQ(t.rows, (rows{"4 3.5 sell", "3 null sell"}));
}

// ticks ($timestamp, x INT64), shard 1 min: row i = 0..599 at t0 + 6 s * i
// with x = i, so 60 shards spread over the three nodes. Where the rows
// LIMIT and OFFSET keep are known before reading, each node returns at most
// OFFSET + LIMIT rows (the point count is the rows the nodes returned);
// elsewhere every row the condition lets through.
TEST_F(SelectEndToEnd, LimitAndOffsetReadOnlyTheRowsTheyCanKeep)
{
    run_ok("CREATE TABLE ticks ($timestamp TIMESTAMP, x INT64) SHARD_SIZE = 1min");
    std::vector<zdr_timespec_t> ts;
    std::vector<std::int64_t> x;
    for (std::int64_t i = 0; i < 600; ++i) {
        ts.push_back({t0 + 6 * i, 0});
        x.push_back(i);
    }
    const zdr_exp_batch_push_column_t columns[] = {{"x", zdr_column_type_int64, x.data()}};
    zdr_exp_batch_push_table_t table{};
    table.name = "ticks";
    table.data = {ts.size(), 1, ts.data(), columns};
    ASSERT_EQ(zdr_exp_batch_push_with_options(h.get(), zdr_exp_batch_push_fast, &table, nullptr, 1), zdr_e_ok);

    constexpr std::uint64_t nodes = 3;
    struct row {
        const char* query;
        std::vector<std::string> expected;
        std::uint64_t most_points; // the rows the nodes may return at most
    };
    const row cases[] = {
        {"SELECT x FROM ticks LIMIT 5 OFFSET 3", {"3", "4", "5", "6", "7"}, nodes * 8},
        {"SELECT * FROM ticks LIMIT 2", {"t+0 ticks 0", "t+6 ticks 1"}, nodes * 2},
        {"SELECT x, $timestamp FROM ticks ORDER BY $timestamp LIMIT 2 OFFSET 1", {"1 t+6", "2 t+12"}, nodes * 3},
        {"SELECT $timestamp, x FROM ticks ORDER BY $timestamp DESC LIMIT 3",
         {"t+3594 599", "t+3588 598", "t+3582 597"},
         nodes * 3},
        {"SELECT $timestamp, x FROM ticks ORDER BY $timestamp DESC LIMIT 2 OFFSET 597", {"t+12 2", "t+6 1"}, 600},
        {"SELECT x FROM ticks WHERE $timestamp >= 2024-01-01T00:50:00 LIMIT 2", {"500", "501"}, nodes * 2},
        {"SELECT x FROM ticks LIMIT 3 OFFSET 598", {"598", "599"}, 600},
        // Rows the read cannot know it keeps: every row that passes the nodes.
        {"SELECT x FROM ticks ORDER BY x DESC LIMIT 2", {"599", "598"}, 600},
        {"SELECT x FROM ticks WHERE x >= 590 AND x % 2 = 1 LIMIT 3", {"591", "593", "595"}, 600},
    };
    for (const row& c : cases) {
        std::uint64_t points = 0;
        const table_text t = select_ok(c.query, &points);
        EXPECT_EQ(t.rows, c.expected) << c.query;
        EXPECT_LE(points, c.most_points) << c.query;
        EXPECT_GE(points, c.expected.size()) << c.query;
    }
    // Without a limit the nodes return every row.
    std::uint64_t points = 0;
    EXPECT_EQ(select_ok("SELECT x FROM ticks ORDER BY x DESC LIMIT 1", &points).rows, (rows{"599"}));
    EXPECT_EQ(points, 600u);
}

TEST_F(SelectEndToEnd, FalseConditionsAndTheSameColumnTwice)
{
    const table_text none = select_ok("SELECT x, p FROM trades WHERE 1 = 0");
    EXPECT_EQ(none.columns, (rows{"x", "p"}));
    EXPECT_TRUE(none.rows.empty());

    const table_text twice = select_ok("SELECT x, x AS y FROM trades WHERE p < 1.5");
    EXPECT_EQ(twice.rows, (rows{"0 0", "2 2", "4 4"}));
}

TEST_F(SelectEndToEnd, AMissingTableFailsWithItsCodeAndText)
{
    zdr_error_t code = zdr_e_ok;
    std::string message;
    const table_text t = select("SELECT x FROM nowhere", code, &message);
    EXPECT_EQ(code, zdr_e_alias_not_found);
    EXPECT_TRUE(t.rows.empty());
    EXPECT_FALSE(message.empty());
}

} // namespace

} // namespace test_select_end_to_end
