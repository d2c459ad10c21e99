// A GROUP BY the client computes (aggregations of expressions), through
// zdr_query over a table of ten-minute shards stored in one node double and
// in three: buckets inside a shard, buckets across the seams of shards
// (their rows come in the chunks of several replies) and buckets over many
// shards. Each bucket's values are worked out below row by row from the
// rows' formula; the two rings must give the same cells, bit for bit (every
// group folds its rows in time order, however the replies arrive).
//
// t ($timestamp, p DOUBLE, n INT64, q INT64), row i = 0 .. 11,999 at
// 2024-03-01T00:00:00Z + 1.3 s * i: p = 50 + (37 i mod 1000) / 10, null
// where i mod 17 = 3; n = 7919 i mod 10007 - 5000, null where i mod 23 = 11;
// q = i.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/node_ring.hpp"
#include "zdr/zdr_api.h"

namespace test_group_by_across_chunks {

namespace {

constexpr std::int64_t t0 = 1709251200; // 2024-03-01T00:00:00Z
constexpr std::int64_t row_count = 12'000;

bool p_is_null(std::int64_t i) { return i % 17 == 3; }
bool n_is_null(std::int64_t i) { return i % 23 == 11; }
double p_of(std::int64_t i) { return 50.0 + static_cast<double>(i * 37 % 1000) / 10.0; }
std::int64_t n_of(std::int64_t i) { return i * 7919 % 10007 - 5000; }
std::int64_t ms_of(std::int64_t i) { return t0 * 1000 + 1300 * i; }

struct ring_handle {
    std::unique_ptr<zdr::test::node_ring> ring;
    std::unique_ptr<zdr::client::handle> h;
};

// A ring of `nodes`, connected, holding the table `create` makes, with
// `rows` pushed into it.
ring_handle filled_with(std::size_t nodes, const char* create, const zdr_exp_batch_push_table_t& rows)
{
    ring_handle out;
    out.ring = std::make_unique<zdr::test::node_ring>(zdr::test::ring_options{nodes});
    zdr_error_t connected = zdr_e_ok;
    out.h = out.ring->connect(connected);
    EXPECT_EQ(connected, zdr_e_ok);
    zdr_query_result_t* result = nullptr;
    EXPECT_EQ(zdr_query(out.h.get(), create, &result), zdr_e_ok);
    EXPECT_EQ(zdr_release(out.h.get(), result), zdr_e_ok);
    EXPECT_EQ(zdr_exp_batch_push_with_options(out.h.get(), zdr_exp_batch_push_fast, &rows, nullptr, 1), zdr_e_ok);
    return out;
}

ring_handle filled_ring(std::size_t nodes)
{
    std::vector<zdr_timespec_t> ts;
    std::vector<double> p;
    std::vector<std::int64_t> n, q;
    for (std::int64_t i = 0; i < row_count; ++i) {
        ts.push_back({ms_of(i) / 1000, ms_of(i) % 1000 * 1'000'000});
        p.push_back(p_is_null(i) ? std::nan("") : p_of(i));
        n.push_back(n_is_null(i) ? std::numeric_limits<std::int64_t>::min() : n_of(i));
        q.push_back(i);
    }
    const zdr_exp_batch_push_column_t columns[] = {{"p", zdr_column_type_double, p.data()},
                                                   {"n", zdr_column_type_int64, n.data()},
                                                   {"q", zdr_column_type_int64, q.data()}};
    zdr_exp_batch_push_table_t table{};
    table.name = "t";
    table.data = {ts.size(), 3, ts.data(), columns};
    return filled_with(nodes, "CREATE TABLE t ($timestamp TIMESTAMP, p DOUBLE, n INT64, q INT64) SHARD_SIZE = 10min",
                       table);
}

// One bucket as worked out from the formula.
struct bucket {
    std::int64_t count = 0, doubled = 0, first = -1, last = -1;
    double min = INFINITY, max = -INFINITY, tripled = 0;
};

std::map<std::int64_t, bucket> expected_buckets(std::int64_t width_s)
{
    std::map<std::int64_t, bucket> out;
    for (std::int64_t i = 0; i < row_count; ++i) {
        const std::int64_t second = ms_of(i) / 1000;
        bucket& b = out[second / width_s * width_s];
        if (b.first < 0) b.first = i;
        b.last = i;
        if (!n_is_null(i)) {
            ++b.count;
            b.doubled += 2 * n_of(i);
        }
        if (!p_is_null(i)) {
            b.min = std::min(b.min, p_of(i));
            b.max = std::max(b.max, p_of(i));
            b.tripled += p_of(i) * 3;
        }
    }
    return out;
}

std::int64_t integer(const zdr_query_cell_t& c)
{
    if (c.type == zdr_query_cell_count) return static_cast<std::int64_t>(c.payload.count);
    if (c.type == zdr_query_cell_double) return static_cast<std::int64_t>(c.payload.double_);
    return c.payload.int64_;
}

// The cells of a result as comparable texts: the payload's bits, by type.
std::vector<std::string> cell_bits(const zdr_query_result_t& r)
{
    std::vector<std::string> out;
    for (std::size_t row = 0; row < r.row_count; ++row) {
        for (std::size_t col = 0; col < r.column_count; ++col) {
            const zdr_query_cell_t& c = r.rows[row][col];
            std::uint64_t bits = 0;
            switch (c.type) {
            case zdr_query_cell_double: std::memcpy(&bits, &c.payload.double_, 8); break;
            case zdr_query_cell_int64: bits = static_cast<std::uint64_t>(c.payload.int64_); break;
            case zdr_query_cell_count: bits = c.payload.count; break;
            case zdr_query_cell_timestamp:
                bits = static_cast<std::uint64_t>(c.payload.timestamp.tv_sec * 1'000'000'000 +
                                                  c.payload.timestamp.tv_nsec);
                break;
            default: break;
            }
            out.push_back(fmt::format("{}:{}:{}:{:x}", row, col, static_cast<int>(c.type), bits));
        }
    }
    return out;
}

TEST(GroupByAcrossChunks, OneNodeAndThreeGiveEveryBucketItsOwnRowsInTimeOrder)
{
    ring_handle one = filled_ring(1);
    ring_handle three = filled_ring(3);
    ASSERT_TRUE(one.h && three.h);
    // Inside a shard, across the seams of shards, over six shards, over all.
    const std::pair<const char*, std::int64_t> widths[] = {{"1min", 60}, {"7min", 420}, {"1h", 3600}, {"1d", 86400}};
    for (const auto& [width, seconds] : widths) {
        SCOPED_TRACE(width);
        const std::string statement =
            fmt::format("SELECT $timestamp, count(n), sum(n * 2), first(q), last(q), min(p), max(p), sum(p * 3), "
                        "median(n), avg(p + 0) FROM t GROUP BY {}",
                        width);
        zdr_query_result_t* r1 = nullptr;
        zdr_query_result_t* r3 = nullptr;
        ASSERT_EQ(zdr_query(one.h.get(), statement.c_str(), &r1), zdr_e_ok);
        ASSERT_EQ(zdr_query(three.h.get(), statement.c_str(), &r3), zdr_e_ok);
        const std::map<std::int64_t, bucket> expected = expected_buckets(seconds);
        ASSERT_EQ(r3->column_count, 10u);
        ASSERT_EQ(r3->row_count, expected.size());
        std::size_t row = 0;
        for (const auto& [start, b] : expected) {
            const zdr_query_cell_t* c = r3->rows[row++];
            ASSERT_EQ(c[0].type, zdr_query_cell_timestamp);
            EXPECT_EQ(c[0].payload.timestamp.tv_sec, start);
            EXPECT_EQ(integer(c[1]), b.count) << start;
            EXPECT_EQ(integer(c[2]), b.doubled) << start;
            EXPECT_EQ(integer(c[3]), b.first) << start;
            EXPECT_EQ(integer(c[4]), b.last) << start;
            EXPECT_EQ(c[5].payload.double_, b.min) << start;
            EXPECT_EQ(c[6].payload.double_, b.max) << start;
            EXPECT_NEAR(c[7].payload.double_, b.tripled, std::abs(b.tripled) * 1e-12) << start;
        }
        // Doubles too: the same folds in the same order on both rings.
        EXPECT_EQ(cell_bits(*r1), cell_bits(*r3));
        EXPECT_EQ(zdr_release(one.h.get(), r1), zdr_e_ok);
        EXPECT_EQ(zdr_release(three.h.get(), r3), zdr_e_ok);
    }
}

// Long chunks: u ($timestamp, p DOUBLE, q INT64), row i = 0 .. 8,999 at
// 2024-03-01T00:00:00.25Z + 0.37 s * i (one one-hour shard: every row in
// one chunk, its seconds starting mid-block); p = (53 i mod 997) / 4 - 60,
// null where i mod 11 = 4; q = i. Buckets of one second and one minute.
constexpr std::int64_t long_rows = 9'000;
constexpr std::int64_t long_start_ms = t0 * 1000 + 250;

std::int64_t long_ms(std::int64_t i) { return long_start_ms + 370 * i; }
bool long_p_null(std::int64_t i) { return i % 11 == 4; }
double long_p(std::int64_t i) { return static_cast<double>(i * 53 % 997) / 4.0 - 60.0; }
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0); }

ring_handle filled_long_ring(std::size_t nodes)
{
    std::vector<zdr_timespec_t> ts;
    std::vector<double> p;
    std::vector<std::int64_t> q;
    for (std::int64_t i = 0; i < long_rows; ++i) {
        const std::int64_t ms = long_ms(i);
        const std::int64_t second = floor_div(ms, 1000);
        ts.push_back({second, (ms - second * 1000) * 1'000'000});
        p.push_back(long_p_null(i) ? std::nan("") : long_p(i));
        q.push_back(i);
    }
    const zdr_exp_batch_push_column_t columns[] = {{"p", zdr_column_type_double, p.data()},
                                                   {"q", zdr_column_type_int64, q.data()}};
    zdr_exp_batch_push_table_t table{};
    table.name = "u";
    table.data = {ts.size(), 2, ts.data(), columns};
    return filled_with(nodes, "CREATE TABLE u ($timestamp TIMESTAMP, p DOUBLE, q INT64) SHARD_SIZE = 1h", table);
}

TEST(GroupByAcrossChunks, LongChunksFloorEveryRowIntoItsBucket)
{
    ring_handle one = filled_long_ring(1);
    ring_handle three = filled_long_ring(3);
    ASSERT_TRUE(one.h && three.h);
    const std::pair<const char*, std::int64_t> widths[] = {{"1s", 1}, {"1min", 60}};
    for (const auto& [width, seconds] : widths) {
        SCOPED_TRACE(width);
        std::map<std::int64_t, bucket> expected;
        for (std::int64_t i = 0; i < long_rows; ++i) {
            bucket& b = expected[floor_div(long_ms(i), seconds * 1000) * seconds];
            if (b.first < 0) b.first = i;
            b.last = i;
            if (long_p_null(i)) continue;
            ++b.count;
            b.min = std::min(b.min, long_p(i));
            b.max = std::max(b.max, long_p(i));
            b.tripled += long_p(i) * 3;
        }
        const std::string statement = fmt::format(
            "SELECT $timestamp, count(p), first(q), last(q), min(p), max(p), sum(p * 3) FROM u GROUP BY {}", width);
        zdr_query_result_t* r1 = nullptr;
        zdr_query_result_t* r3 = nullptr;
        ASSERT_EQ(zdr_query(one.h.get(), statement.c_str(), &r1), zdr_e_ok);
        ASSERT_EQ(zdr_query(three.h.get(), statement.c_str(), &r3), zdr_e_ok);
        ASSERT_EQ(r3->column_count, 7u);
        ASSERT_EQ(r3->row_count, expected.size());
        std::size_t row = 0;
        for (const auto& [start, b] : expected) {
            const zdr_query_cell_t* c = r3->rows[row++];
            ASSERT_EQ(c[0].type, zdr_query_cell_timestamp);
            EXPECT_EQ(c[0].payload.timestamp.tv_sec, start);
            EXPECT_EQ(c[0].payload.timestamp.tv_nsec, 0);
            EXPECT_EQ(integer(c[1]), b.count) << start;
            EXPECT_EQ(integer(c[2]), b.first) << start;
            EXPECT_EQ(integer(c[3]), b.last) << start;
            if (b.count == 0) continue;
            EXPECT_EQ(c[4].payload.double_, b.min) << start;
            EXPECT_EQ(c[5].payload.double_, b.max) << start;
            EXPECT_NEAR(c[6].payload.double_, b.tripled, std::abs(b.tripled) * 1e-12 + 1e-12) << start;
        }
        EXPECT_EQ(cell_bits(*r1), cell_bits(*r3));
        EXPECT_EQ(zdr_release(one.h.get(), r1), zdr_e_ok);
        EXPECT_EQ(zdr_release(three.h.get(), r3), zdr_e_ok);
    }
}

} // namespace

} // namespace test_group_by_across_chunks
