// Statements whose rows are read into result columns and then worked on by
// the client (a GROUP BY the client computes, INSERT ... SELECT), over enough
// rows that the read's layout and the grouping run as parallel jobs, through
// zdr_query against three node doubles.
//
// t ($timestamp, p DOUBLE, n INT64, k SYMBOL(keys)), shard 5 min; row i =
// 0..199,999 at 2024-01-01T00:00:00Z + 10 ms * i (seven shards over the
// three nodes): p = 100 + (i % 1000) / 100, null where i % 1000 == 7;
// n = i; k = one of five keys, i % 5. The expected values are worked out
// below from that formula, row by row.
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/node_ring.hpp"
#include "zdr/zdr_api.h"

namespace test_large_reads_end_to_end {

namespace {

constexpr std::int64_t t0 = 1704067200; // 2024-01-01T00:00:00Z
constexpr std::int64_t row_count = 200'000;
const char* const keys[] = {"k0", "k1", "k2", "k3", "k4"};

bool p_is_null(std::int64_t i) { return i % 1000 == 7; }
double p_of(std::int64_t i) { return 100.0 + static_cast<double>(i % 1000) / 100.0; }
zdr_timespec_t time_of(std::int64_t i) { return {t0 + i / 100, (i % 100) * 10'000'000}; }

class LargeReadsEndToEnd : public zdr::test::ring_test {
protected:
    void SetUp() override
    {
        ring_test::SetUp();
        run_ok("CREATE TABLE t ($timestamp TIMESTAMP, p DOUBLE, n INT64, k SYMBOL(keys)) SHARD_SIZE = 5min");
        std::vector<zdr_timespec_t> ts;
        std::vector<double> p;
        std::vector<std::int64_t> n;
        std::vector<zdr_string_t> k;
        for (std::int64_t i = 0; i < row_count; ++i) {
            ts.push_back(time_of(i));
            p.push_back(p_is_null(i) ? std::nan("") : p_of(i));
            n.push_back(i);
            k.push_back({keys[i % 5], std::strlen(keys[i % 5])});
        }
        const zdr_exp_batch_push_column_t columns[] = {{"p", zdr_column_type_double, p.data()},
                                                       {"n", zdr_column_type_int64, n.data()},
                                                       {"k", zdr_column_type_string, k.data()}};
        zdr_exp_batch_push_table_t table{};
        table.name = "t";
        table.data = {ts.size(), 3, ts.data(), columns};
        ASSERT_EQ(zdr_exp_batch_push_with_options(h.get(), zdr_exp_batch_push_fast, &table, nullptr, 1), zdr_e_ok);
    }

    // The result of `query` (released by the caller through `release`).
    zdr_query_result_t* query_ok(const std::string& query)
    {
        zdr_query_result_t* result = nullptr;
        const zdr_error_t code = zdr_query(h.get(), query.c_str(), &result);
        EXPECT_EQ(code, zdr_e_ok) << query << ": "
                                  << (result ? std::string(result->message.data, result->message.length) : "");
        return result;
    }
    void release(zdr_query_result_t* result) { EXPECT_EQ(zdr_release(h.get(), result), zdr_e_ok); }
};

// Per minute: count, first and last of n; sum of p * 2, min and max of p
// over the rows where p is not null.
struct minute {
    std::int64_t count = 0, first = 0, last = 0;
    double sum = 0, min = INFINITY, max = -INFINITY;
};

TEST_F(LargeReadsEndToEnd, ClientGroupByOverManyRowsFoldsEveryRowInTimeOrder)
{
    std::map<std::int64_t, minute> expected;
    for (std::int64_t i = 0; i < row_count; ++i) {
        minute& m = expected[time_of(i).tv_sec / 60 * 60];
        if (m.count == 0) m.first = i;
        ++m.count;
        m.last = i;
        if (p_is_null(i)) continue;
        m.sum += p_of(i) * 2;
        m.min = std::min(m.min, p_of(i));
        m.max = std::max(m.max, p_of(i));
    }
    zdr_query_result_t* r =
        query_ok("SELECT $timestamp, count(n), sum(p * 2), min(p), max(p), first(n), last(n) FROM t GROUP BY 1min");
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->column_count, 7u);
    ASSERT_EQ(r->row_count, expected.size());
    std::size_t row = 0;
    for (const auto& [start, m] : expected) {
        const zdr_query_cell_t* c = r->rows[row++];
        ASSERT_EQ(c[0].type, zdr_query_cell_timestamp);
        EXPECT_EQ(c[0].payload.timestamp.tv_sec, start);
        const auto integer = [](const zdr_query_cell_t& cell) {
            return cell.type == zdr_query_cell_count ? static_cast<std::int64_t>(cell.payload.count)
                                                     : cell.payload.int64_;
        };
        EXPECT_EQ(integer(c[1]), m.count) << start;
        ASSERT_EQ(c[2].type, zdr_query_cell_double);
        EXPECT_NEAR(c[2].payload.double_, m.sum, std::abs(m.sum) * 1e-12) << start;
        EXPECT_EQ(c[3].payload.double_, m.min) << start;
        EXPECT_EQ(c[4].payload.double_, m.max) << start;
        EXPECT_EQ(integer(c[5]), m.first) << start;
        EXPECT_EQ(integer(c[6]), m.last) << start;
    }
    release(r);
}

// Several aggregations of one symbol column fold its rows side by side
// (each a job of its own over the same column; the computed sum keeps the
// grouping on the client): per minute 6000 rows, the first and last key
// those of its first and last row, the sum of 2n that of 2i over its rows.
TEST_F(LargeReadsEndToEnd, ClientGroupByFoldsOneSymbolColumnInSeveralJobs)
{
    std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> rows_of; // minute: first and last row
    for (std::int64_t i = 0; i < row_count; ++i) {
        const auto [it, made] = rows_of.try_emplace(time_of(i).tv_sec / 60 * 60, i, i);
        it->second.second = i;
    }
    zdr_query_result_t* r = query_ok("SELECT $timestamp, count(k), first(k), last(k), sum(n * 2) FROM t GROUP BY 1min");
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->column_count, 5u);
    ASSERT_EQ(r->row_count, rows_of.size());
    const auto text = [](const zdr_query_cell_t& cell) {
        return cell.type == zdr_query_cell_string ? std::string(cell.payload.string.data, cell.payload.string.length)
                                                  : std::string("(not a text)");
    };
    std::size_t row = 0;
    for (const auto& [start, range] : rows_of) {
        const zdr_query_cell_t* c = r->rows[row++];
        EXPECT_EQ(c[0].payload.timestamp.tv_sec, start);
        const std::int64_t count =
            c[1].type == zdr_query_cell_count ? static_cast<std::int64_t>(c[1].payload.count) : c[1].payload.int64_;
        EXPECT_EQ(count, range.second - range.first + 1) << start;
        EXPECT_EQ(text(c[2]), keys[range.first % 5]) << start;
        EXPECT_EQ(text(c[3]), keys[range.second % 5]) << start;
        // 2i over i = first .. last, each term exact in a double as well.
        const std::int64_t sum = (range.first + range.second) * (range.second - range.first + 1);
        if (c[4].type == zdr_query_cell_double)
            EXPECT_EQ(c[4].payload.double_, static_cast<double>(sum)) << start;
        else
            EXPECT_EQ(c[4].payload.int64_, sum) << start;
    }
    release(r);
}

TEST_F(LargeReadsEndToEnd, InsertSelectOfManyRowsStoresEveryRowAsItWas)
{
    run_ok("CREATE TABLE u ($timestamp TIMESTAMP, p DOUBLE, n INT64, k SYMBOL(keys)) SHARD_SIZE = 5min");
    run_ok("INSERT INTO u SELECT $timestamp, p, n, k FROM t");
    zdr_query_result_t* r = query_ok("SELECT $timestamp, p, n, k FROM u");
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->column_count, 4u);
    ASSERT_EQ(r->row_count, static_cast<std::uint64_t>(row_count));
    std::size_t wrong = 0;
    for (std::int64_t i = 0; i < row_count && wrong < 5; ++i) {
        const zdr_query_cell_t* c = r->rows[i];
        const zdr_timespec_t t = time_of(i);
        const bool p_right = p_is_null(i) ? c[1].type == zdr_query_cell_none
                                          : c[1].type == zdr_query_cell_double && c[1].payload.double_ == p_of(i);
        const bool right = c[0].type == zdr_query_cell_timestamp && c[0].payload.timestamp.tv_sec == t.tv_sec &&
                           c[0].payload.timestamp.tv_nsec == t.tv_nsec && p_right &&
                           c[2].type == zdr_query_cell_int64 && c[2].payload.int64_ == i &&
                           c[3].type == zdr_query_cell_string &&
                           std::string(c[3].payload.string.data, c[3].payload.string.length) == keys[i % 5];
        if (!right) {
            ++wrong;
            ADD_FAILURE() << "row " << i;
        }
    }
    release(r);
}

} // namespace

} // namespace test_large_reads_end_to_end
