// SELECT with a condition only the client tests, against one and three node
// doubles, over rows pushed with the batch push: the read goes in pieces of
// a few shards and, with a LIMIT, stops once enough rows passed. The
// expected rows are worked out here from the fixture's formulas (the row
// table below), never from the library: each statement's rows are those of
// the whole table filtered, ordered and cut.
//
// ticks ($timestamp, n INT64, x INT64, p DOUBLE, s STRING, b BLOB,
// k SYMBOL(keys)), shard 1 min, row i = 0..5999 at t0 + i s + (i % 7) ms
// (100 shards over the nodes):
//   n  i
//   x  null when i % 11 = 0; INT64_MAX when i % 500 = 7; -INT64_MAX when
//      i % 500 = 9; else (i * 7919) % 2001 - 1000
//   p  null when i % 13 = 0; else (i % 400) * 0.25 - 50
//   s  null when i % 17 = 0; else "s" + (i % 23)
//   b  null when i % 19 = 0; else the bytes {i % 256, 0, 255}
//   k  "alpha", "beta" or "gamma" by i % 3
// ticks_b: the same columns, rows i = 0..5999 at t0 + i s + 500 ms with
// n = i + 100000 and the other columns as for row i of ticks.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/node/node_server.hpp"
#include "tests/support/node_ring.hpp"
#include "zdr/chord/messages.hpp"
#include "zdr/zdr_api.h"

namespace test_condition_limit_reads {

namespace {

constexpr std::int64_t t0 = 1704067200; // 2024-01-01T00:00:00Z
constexpr std::int64_t row_count = 6000;
constexpr std::int64_t int64_null = std::numeric_limits<std::int64_t>::min();
constexpr const char* keys[] = {"alpha", "beta", "gamma"};

// One fixture row as the oracle sees it.
struct fixture_row {
    std::int64_t sec = 0, nsec = 0;
    std::int64_t n = 0;
    std::optional<std::int64_t> x;
    std::optional<double> p;
    std::optional<std::string> s;
    std::optional<std::string> b;
    std::string k;
    std::string table;
};

fixture_row row_of(std::int64_t i, bool second)
{
    fixture_row r;
    r.sec = t0 + i;
    r.nsec = second ? 500'000'000 : (i % 7) * 1'000'000;
    r.n = second ? i + 100000 : i;
    if (i % 11 != 0) {
        if (i % 500 == 7)
            r.x = std::numeric_limits<std::int64_t>::max();
        else if (i % 500 == 9)
            r.x = -std::numeric_limits<std::int64_t>::max();
        else
            r.x = (i * 7919) % 2001 - 1000;
    }
    if (i % 13 != 0) r.p = static_cast<double>(i % 400) * 0.25 - 50;
    if (i % 17 != 0) r.s = "s" + std::to_string(i % 23);
    if (i % 19 != 0) r.b = std::string{static_cast<char>(i % 256), '\0', static_cast<char>(255)};
    r.k = keys[i % 3];
    r.table = second ? "ticks_b" : "ticks";
    return r;
}

std::string hex(const void* data, std::size_t size)
{
    std::string out = "0x";
    for (std::size_t i = 0; i < size; ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", static_cast<const unsigned char*>(data)[i]);
        out += two;
    }
    return out;
}

std::string double_text(double v)
{
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.17g", v);
    return buffer;
}

// The columns "$timestamp, $table, n, x, p, s, b, k" of a row, as text.
std::string row_text(const fixture_row& r)
{
    std::string out = std::to_string(r.sec) + "." + std::to_string(r.nsec) + " " + r.table + " " + std::to_string(r.n) +
                      " " + (r.x ? std::to_string(*r.x) : "null") + " " + (r.p ? double_text(*r.p) : "null") + " " +
                      (r.s ? *r.s : "null") + " " + (r.b ? hex(r.b->data(), r.b->size()) : "null") + " " + r.k;
    return out;
}

std::string cell_text(const zdr_query_cell_t& cell)
{
    switch (cell.type) {
    case zdr_query_cell_none: return "null";
    case zdr_query_cell_int64:
    case zdr_query_cell_count: return std::to_string(cell.payload.int64_);
    case zdr_query_cell_double: return double_text(cell.payload.double_);
    case zdr_query_cell_timestamp:
        return std::to_string(cell.payload.timestamp.tv_sec) + "." + std::to_string(cell.payload.timestamp.tv_nsec);
    case zdr_query_cell_string: return std::string(cell.payload.string.data, cell.payload.string.length);
    case zdr_query_cell_blob: return hex(cell.payload.blob.content, cell.payload.blob.content_length);
    default: return "?";
    }
}

// The oracle: the rows of the tables in time order, those that pass, cut.
std::vector<std::string> expected_rows(const std::function<bool(const fixture_row&)>& passes, std::uint64_t offset,
                                       std::uint64_t limit, bool descending, bool both = false)
{
    std::vector<fixture_row> all;
    for (std::int64_t i = 0; i < row_count; ++i) {
        all.push_back(row_of(i, false));
        if (both) all.push_back(row_of(i, true));
    }
    std::vector<std::string> kept;
    for (const fixture_row& r : all)
        if (passes(r)) kept.push_back(row_text(r));
    if (descending) std::reverse(kept.begin(), kept.end());
    std::vector<std::string> out;
    for (std::uint64_t i = offset; i < kept.size() && (limit == 0 || out.size() < limit); ++i) out.push_back(kept[i]);
    return out;
}

bool carries_read(const zdr::chord::chord_message& m)
{
    const auto* batch = std::get_if<zdr::chord::carrier_requests>(&m);
    if (batch == nullptr || batch->empty()) return false;
    const zdr::slice& p = batch->front().payload;
    return p.size() >= 2 && p.data()[1] == 0 && p.data()[0] == 151;
}

class ConditionLimitReads : public zdr::test::ring_test, public ::testing::WithParamInterface<std::size_t> {
protected:
    ConditionLimitReads() : ring_test(zdr::test::ring_options{GetParam()}) {}

    void SetUp() override
    {
        ring_test::SetUp();
        if (HasFatalFailure()) return;
        for (const bool second : {false, true}) push(second);
    }

    void push(bool second)
    {
        const char* name = second ? "ticks_b" : "ticks";
        run_ok(std::string{"CREATE TABLE "} + name +
               " ($timestamp TIMESTAMP, n INT64, x INT64, p DOUBLE, s STRING, b BLOB, k SYMBOL(keys)) "
               "SHARD_SIZE = 1min");
        std::vector<fixture_row> rows;
        for (std::int64_t i = 0; i < row_count; ++i) rows.push_back(row_of(i, second));
        std::vector<zdr_timespec_t> ts;
        std::vector<std::int64_t> n, x;
        std::vector<double> p;
        std::vector<zdr_string_t> s, k;
        std::vector<zdr_blob_t> b;
        for (const fixture_row& r : rows) {
            ts.push_back({r.sec, r.nsec});
            n.push_back(r.n);
            x.push_back(r.x.value_or(int64_null));
            p.push_back(r.p.value_or(std::nan("")));
            s.push_back(r.s ? zdr_string_t{r.s->data(), r.s->size()} : zdr_string_t{nullptr, 0});
            b.push_back(r.b ? zdr_blob_t{r.b->data(), r.b->size()} : zdr_blob_t{nullptr, 0});
            k.push_back({r.k.data(), r.k.size()});
        }
        const zdr_exp_batch_push_column_t columns[] = {
            {"n", zdr_column_type_int64, n.data()},  {"x", zdr_column_type_int64, x.data()},
            {"p", zdr_column_type_double, p.data()}, {"s", zdr_column_type_string, s.data()},
            {"b", zdr_column_type_blob, b.data()},   {"k", zdr_column_type_string, k.data()}};
        zdr_exp_batch_push_table_t table{};
        table.name = name;
        table.data = {ts.size(), 6, ts.data(), columns};
        ASSERT_EQ(zdr_exp_batch_push_with_options(h.get(), zdr_exp_batch_push_fast, &table, nullptr, 1), zdr_e_ok)
            << h->last_error().second;
    }

    // The rows of `query` as text, and the rows the nodes read.
    std::vector<std::string> select_ok(const std::string& query, std::uint64_t* points = nullptr)
    {
        zdr_query_result_t* r = nullptr;
        const zdr_error_t code = zdr_query(h.get(), query.c_str(), &r);
        EXPECT_EQ(code, zdr_e_ok) << query << ": " << h->last_error().second;
        std::vector<std::string> out;
        if (r == nullptr) return out;
        if (points != nullptr) *points = r->point_count;
        for (std::uint64_t row = 0; row < r->row_count; ++row) {
            std::string text;
            for (std::uint64_t c = 0; c < r->column_count; ++c) {
                if (c != 0) text += ' ';
                text += cell_text(r->rows[row][c]);
            }
            out.push_back(std::move(text));
        }
        EXPECT_EQ(zdr_release(h.get(), r), zdr_e_ok);
        return out;
    }
};

constexpr const char* columns = "$timestamp, $table, n, x, p, s, b, k";

struct limited_case {
    const char* what;
    const char* query_tail; // after "SELECT <columns> FROM "
    std::function<bool(const fixture_row&)> passes;
    std::uint64_t offset, limit;
    bool descending;
    bool both_tables;
    // The rows the nodes may read at most (0: any number).
    std::uint64_t most_points;
};

// The same rows as the whole table read, tested, ordered and cut, whether
// the condition passes early, late or never, with OFFSET, from the end,
// over nulls of the tested column and over two tables in one read; a
// condition that passes early reads a few shards only.
TEST_P(ConditionLimitReads, TheRowsOfTheWholeReadThenCut)
{
    const auto x_over = [](std::int64_t v) { return [v](const fixture_row& r) { return r.x && *r.x > v; }; };
    const limited_case cases[] = {
        {"early", "ticks WHERE x > 0 LIMIT 5", x_over(0), 0, 5, false, false, 600},
        {"early with OFFSET", "ticks WHERE x > 0 LIMIT 4 OFFSET 100", x_over(0), 100, 4, false, false, 1200},
        {"nulls of the tested column fail it", "ticks WHERE p > 40 OR s = 's3' LIMIT 7",
         [](const fixture_row& r) { return (r.p && *r.p > 40) || (r.s && *r.s == "s3"); }, 0, 7, false, false, 600},
        {"signed extremes", "ticks WHERE x > 1000 LIMIT 6", [](const fixture_row& r) { return r.x && *r.x > 1000; }, 0,
         6, false, false, 0},
        {"late", "ticks WHERE n % 1000 = 999 AND p IS NOT NULL LIMIT 3",
         [](const fixture_row& r) { return r.n % 1000 == 999 && r.p.has_value(); }, 0, 3, false, false, 0},
        // An ordering of a symbol column is the client's alone: the nodes
        // send every row.
        {"late, every row sent", "ticks WHERE k > 'zeta' OR n >= 5995 LIMIT 3",
         [](const fixture_row& r) { return r.n >= 5995; }, 0, 3, false, false, 0},
        {"never", "ticks WHERE n < 0 AND x > 0 LIMIT 5", [](const fixture_row&) { return false; }, 0, 5, false, false,
         0},
        {"fewer than the limit", "ticks WHERE n % 1499 = 1 LIMIT 50",
         [](const fixture_row& r) { return r.n % 1499 == 1; }, 0, 50, false, false, 0},
        {"the last rows", "ticks WHERE x < 0 ORDER BY $timestamp DESC LIMIT 5 OFFSET 2",
         [](const fixture_row& r) { return r.x && *r.x < 0; }, 2, 5, true, false, 600},
        {"the last rows, passing early only", "ticks WHERE n < 30 ORDER BY $timestamp DESC LIMIT 4",
         [](const fixture_row& r) { return r.n < 30; }, 0, 4, true, false, 0},
        {"two tables in one read", "ticks, ticks_b WHERE n % 7 = 3 ORDER BY $timestamp LIMIT 9 OFFSET 2",
         [](const fixture_row& r) { return r.n % 7 == 3; }, 2, 9, false, true, 0},
        {"every row that passes, in pieces", "ticks WHERE k = 'beta' AND x IS NOT NULL",
         [](const fixture_row& r) { return r.k == "beta" && r.x.has_value(); }, 0, 0, false, false, 0},
    };
    for (const limited_case& c : cases) {
        const std::string query = std::string{"SELECT "} + columns + " FROM " + c.query_tail;
        std::uint64_t points = 0;
        const std::vector<std::string> got = select_ok(query, &points);
        const std::vector<std::string> expected =
            expected_rows(c.passes, c.offset, c.limit, c.descending, c.both_tables);
        EXPECT_EQ(got, expected) << c.what << ": " << query;
        if (c.most_points != 0) {
            EXPECT_LE(points, c.most_points) << c.what << ": " << query;
        }
    }
    // A condition that never passes, and that the nodes cannot test, reads
    // every row once.
    std::uint64_t points = 0;
    EXPECT_TRUE(select_ok("SELECT n FROM ticks WHERE k > 'zeta' LIMIT 5", &points).empty());
    EXPECT_EQ(points, static_cast<std::uint64_t>(row_count));
}

// A node that stops answering part-way through the read (it closes the
// connection of every read from its first or third on) fails the
// statement; the handle's next statement runs.
TEST_P(ConditionLimitReads, ANodeFailingPartWayFailsTheStatement)
{
    const std::string query = "SELECT n, x FROM ticks WHERE k > 'zeta' OR n % 1000 = 999 LIMIT 5";
    for (const int failing_read : {1, 3}) {
        SCOPED_TRACE(testing::Message() << "the node fails its reads from " << failing_read);
        auto reads = std::make_shared<int>(0);
        cluster->node(0).set_request_hook([reads, failing_read](const zdr::chord::chord_message& m) {
            zdr::test::node::request_fault f;
            if (carries_read(m) && ++*reads >= failing_read) f.action = zdr::test::node::reply_action::close;
            return f;
        });
        zdr_query_result_t* r = nullptr;
        const zdr_error_t code = zdr_query(h.get(), query.c_str(), &r);
        cluster->node(0).set_request_hook({});
        EXPECT_TRUE(zdr::is_failure(code)) << std::hex << code;
        EXPECT_GE(*reads, failing_read);
        if (r != nullptr) {
            EXPECT_EQ(zdr_release(h.get(), r), zdr_e_ok);
        }
    }
    const auto passes = [](const fixture_row& x) { return x.n % 1000 == 999; };
    std::vector<std::string> expected;
    for (const std::string& row : expected_rows(passes, 0, 5, false)) {
        // "<time> <table> <n> <x> ...": n and x.
        const auto a = row.find(' ', row.find(' ') + 1) + 1;
        const auto b = row.find(' ', row.find(' ', a) + 1);
        expected.push_back(row.substr(a, b - a));
    }
    EXPECT_EQ(select_ok(query), expected);
}

// Rows of one time keep the order they were pushed in, so ORDER BY
// $timestamp DESC shows the earliest pushed of them first: a read from the
// last piece keeps every passing row at the time of the last one it needs.
// same: row i = 0..199 at t0 + i / 10 s with v = i.
TEST_P(ConditionLimitReads, RowsOfOneTimeKeepTheirOrderFromTheEnd)
{
    run_ok("CREATE TABLE same ($timestamp TIMESTAMP, v INT64) SHARD_SIZE = 1min");
    std::vector<zdr_timespec_t> ts;
    std::vector<std::int64_t> v;
    for (std::int64_t i = 0; i < 200; ++i) {
        ts.push_back({t0 + i / 10, 0});
        v.push_back(i);
    }
    const zdr_exp_batch_push_column_t columns[] = {{"v", zdr_column_type_int64, v.data()}};
    zdr_exp_batch_push_table_t table{};
    table.name = "same";
    table.data = {ts.size(), 1, ts.data(), columns};
    ASSERT_EQ(zdr_exp_batch_push_with_options(h.get(), zdr_exp_batch_push_fast, &table, nullptr, 1), zdr_e_ok);
    // Passing at t0 + 19 s: 190, 192, ..., 198; at t0 + 18 s: 180, ..., 188.
    const auto rows = [](std::initializer_list<std::int64_t> values) {
        std::vector<std::string> out;
        for (const std::int64_t value : values)
            out.push_back(std::to_string(t0 + value / 10) + ".0 " + std::to_string(value));
        return out;
    };
    EXPECT_EQ(select_ok("SELECT $timestamp, v FROM same WHERE v % 2 = 0 ORDER BY $timestamp DESC LIMIT 3"),
              rows({190, 192, 194}));
    EXPECT_EQ(select_ok("SELECT $timestamp, v FROM same WHERE v % 2 = 0 ORDER BY $timestamp DESC LIMIT 3 OFFSET 4"),
              rows({198, 180, 182}));
    EXPECT_EQ(select_ok("SELECT $timestamp, v FROM same WHERE v % 2 = 1 LIMIT 2 OFFSET 4"), rows({9, 11}));
}

// A GROUP BY of time buckets alone with a LIMIT: every bucket of the range is
// a row, so the nodes are asked only for the buckets kept (the point count is
// the rows they read), whoever aggregates and whatever the WHERE keeps. Rows:
// per ten-minute bucket b (rows 600 b .. 600 b + 599 of the fixture), the
// bucket's start, count(x) (its rows with i % 11 != 0 and, where the WHERE
// asks, i % 3 != 0) and max(n) or sum(n * 2).
TEST_P(ConditionLimitReads, TimeBucketLimitsReadTheKeptBucketsOnly)
{
    struct bucket_case {
        const char* query;
        std::vector<std::int64_t> buckets; // in result order
        bool sum, every_third_dropped;
        std::uint64_t points;
    };
    const char* range = " IN RANGE(2024-01-01T00:00:00, +100min)";
    const auto q = [&](const char* head, const char* tail) { return std::string{head} + range + tail; };
    const std::string texts[] = {
        q("SELECT $timestamp, count(x), max(n) FROM ticks", " GROUP BY 10min LIMIT 3"),
        q("SELECT $timestamp, count(x), max(n) FROM ticks",
          " GROUP BY 10min ORDER BY $timestamp DESC LIMIT 2 OFFSET 1"),
        q("SELECT $timestamp, count(x), sum(n * 2) FROM ticks", " GROUP BY 10min LIMIT 2"),
        q("SELECT $timestamp, count(x), max(n) FROM ticks", " WHERE n % 3 != 0 GROUP BY 10min LIMIT 2"),
        "SELECT $timestamp, count(x), max(n) FROM ticks GROUP BY 10min LIMIT 1",
    };
    const bucket_case cases[] = {
        {texts[0].c_str(), {0, 1, 2}, false, false, 1800}, {texts[1].c_str(), {8, 7}, false, false, 1800},
        {texts[2].c_str(), {0, 1}, true, false, 1200},     {texts[3].c_str(), {0, 1}, false, true, 1200},
        {texts[4].c_str(), {0}, false, false, 600},
    };
    for (const bucket_case& c : cases) {
        std::vector<std::string> expected;
        for (const std::int64_t b : c.buckets) {
            std::int64_t count = 0, max = 0, sum = 0;
            for (std::int64_t i = 600 * b; i < 600 * (b + 1); ++i) {
                if (c.every_third_dropped && i % 3 == 0) continue;
                if (i % 11 != 0) ++count;
                max = i;
                sum += 2 * i;
            }
            expected.push_back(std::to_string(t0 + 600 * b) + ".0 " + std::to_string(count) + " " +
                               std::to_string(c.sum ? sum : max));
        }
        std::uint64_t points = 0;
        EXPECT_EQ(select_ok(c.query, &points), expected) << c.query;
        // The nodes read the rows of the kept buckets (those the WHERE
        // keeps, where they test it), not the table's 6,000.
        EXPECT_LE(points, c.points) << c.query;
        EXPECT_GT(points, 0u) << c.query;
    }
}

INSTANTIATE_TEST_SUITE_P(Nodes, ConditionLimitReads, ::testing::Values(std::size_t{1}, std::size_t{3}),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return std::to_string(info.param) + "_nodes";
                         });

} // namespace

} // namespace test_condition_limit_reads
