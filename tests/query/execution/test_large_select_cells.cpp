// A plain SELECT whose node replies are large (over 8 MiB of result cells
// each), through zdr_query against three node doubles: such replies take
// the cell writer's streaming road, which stages rows a tile at a time.
// Every cell of every row is checked against the rows' formula, nulls of
// each value kind included.
//
// t ($timestamp, p DOUBLE, n INT64, w TIMESTAMP, k SYMBOL(keys)), shard
// 5 min; row i = 0..299,999 at 2024-01-01T00:00:00Z + 10 ms * i (ten shards
// over the three nodes, about 100,000 rows and 12 MB of cells a node):
//   p = i / 4, null (NaN) where i % 1000 == 7
//   n = i * 3 - 5, null (the smallest int64) where i % 997 == 11
//   w = (i * 7 s, i ns), null where i % 991 == 13
//   k = one of seven keys, (i * 3) % 7
// Five cells a row (120 bytes): every other row's cells start off a 16-byte
// boundary, and a staging tile is not a whole count of the replies' rows.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/node_ring.hpp"
#include "zdr/zdr_api.h"

namespace test_large_select_cells {

namespace {

constexpr std::int64_t t0 = 1704067200; // 2024-01-01T00:00:00Z
constexpr std::int64_t row_count = 300'000;
constexpr std::int64_t int64_null = std::numeric_limits<std::int64_t>::min();
const char* const keys[] = {"k0", "k1", "k2", "k3", "k4", "k5", "k6"};

bool p_is_null(std::int64_t i) { return i % 1000 == 7; }
bool n_is_null(std::int64_t i) { return i % 997 == 11; }
bool w_is_null(std::int64_t i) { return i % 991 == 13; }
zdr_timespec_t time_of(std::int64_t i) { return {t0 + i / 100, (i % 100) * 10'000'000}; }
const char* key_of(std::int64_t i) { return keys[(i * 3) % 7]; }

class LargeSelectCells : public zdr::test::ring_test {
protected:
    void SetUp() override
    {
        ring_test::SetUp();
        zdr_query_result_t* created = nullptr;
        ASSERT_EQ(zdr_query(h.get(),
                            "CREATE TABLE t ($timestamp TIMESTAMP, p DOUBLE, n INT64, w TIMESTAMP, k SYMBOL(keys)) "
                            "SHARD_SIZE = 5min",
                            &created),
                  zdr_e_ok);
        EXPECT_EQ(zdr_release(h.get(), created), zdr_e_ok);
        std::vector<zdr_timespec_t> ts;
        std::vector<double> p;
        std::vector<std::int64_t> n;
        std::vector<zdr_timespec_t> w;
        std::vector<zdr_string_t> k;
        for (std::int64_t i = 0; i < row_count; ++i) {
            ts.push_back(time_of(i));
            p.push_back(p_is_null(i) ? std::nan("") : static_cast<double>(i) / 4);
            n.push_back(n_is_null(i) ? int64_null : i * 3 - 5);
            w.push_back(w_is_null(i) ? zdr_timespec_t{int64_null, int64_null} : zdr_timespec_t{i * 7, i});
            k.push_back({key_of(i), std::strlen(key_of(i))});
        }
        const zdr_exp_batch_push_column_t columns[] = {{"p", zdr_column_type_double, p.data()},
                                                       {"n", zdr_column_type_int64, n.data()},
                                                       {"w", zdr_column_type_timestamp, w.data()},
                                                       {"k", zdr_column_type_string, k.data()}};
        zdr_exp_batch_push_table_t table{};
        table.name = "t";
        table.data = {ts.size(), 4, ts.data(), columns};
        ASSERT_EQ(zdr_exp_batch_push_with_options(h.get(), zdr_exp_batch_push_fast, &table, nullptr, 1), zdr_e_ok);
    }
};

// The differences of row i's cells from the formula, as text (empty: none).
std::string row_faults(std::int64_t i, const zdr_query_cell_t* c)
{
    std::string faults;
    const auto fault = [&](const char* what) { faults += std::string{what} + " "; };
    const zdr_timespec_t t = time_of(i);
    if (c[0].type != zdr_query_cell_timestamp || c[0].payload.timestamp.tv_sec != t.tv_sec ||
        c[0].payload.timestamp.tv_nsec != t.tv_nsec)
        fault("$timestamp");
    if (p_is_null(i) ? c[1].type != zdr_query_cell_none
                     : c[1].type != zdr_query_cell_double || c[1].payload.double_ != static_cast<double>(i) / 4)
        fault("p");
    if (n_is_null(i) ? c[2].type != zdr_query_cell_none
                     : c[2].type != zdr_query_cell_int64 || c[2].payload.int64_ != i * 3 - 5)
        fault("n");
    if (w_is_null(i) ? c[3].type != zdr_query_cell_none
                     : c[3].type != zdr_query_cell_timestamp || c[3].payload.timestamp.tv_sec != i * 7 ||
                           c[3].payload.timestamp.tv_nsec != i)
        fault("w");
    const std::string key = key_of(i);
    if (c[4].type != zdr_query_cell_string || std::string(c[4].payload.string.data, c[4].payload.string.length) != key)
        fault("k");
    return faults;
}

// Reads the formula's five columns through `handle` and reports the first
// few rows whose cells differ from it.
void expect_rows_follow_the_formula(zdr_handle_t handle)
{
    zdr_query_result_t* r = nullptr;
    ASSERT_EQ(zdr_query(handle, "SELECT $timestamp, p, n, w, k FROM t", &r), zdr_e_ok);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->column_count, 5u);
    if (r->column_count == 5 && r->row_count == static_cast<std::uint64_t>(row_count)) {
        int wrong = 0;
        for (std::int64_t i = 0; i < row_count && wrong < 5; ++i) {
            const std::string faults = row_faults(i, r->rows[i]);
            if (faults.empty()) continue;
            ++wrong;
            ADD_FAILURE() << "row " << i << ": " << faults;
        }
    } else {
        ADD_FAILURE() << r->row_count << " rows";
    }
    EXPECT_EQ(zdr_release(handle, r), zdr_e_ok);
}

TEST_F(LargeSelectCells, EveryCellOfEveryRowFollowsTheFormula)
{
    // Twice: the second read is written into memory the first gave back.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        expect_rows_follow_the_formula(h.get());
    }
}

// Every column, the table's name among them (the same text in every row),
// six cells a row; and the same columns asked in another order, the
// symbols first: each output column finds its values by index, whatever
// its place in the reply.
TEST_F(LargeSelectCells, EveryColumnInAnyOrder)
{
    struct asked {
        const char* statement;
        std::vector<std::string> names; // the formula's columns, in row_faults' order
    };
    const asked cases[] = {{"SELECT * FROM t", {"$timestamp", "p", "n", "w", "k"}},
                           {"SELECT k, $table, w, n, p, $timestamp FROM t", {"$timestamp", "p", "n", "w", "k"}}};
    for (const asked& a : cases) {
        SCOPED_TRACE(a.statement);
        zdr_query_result_t* r = nullptr;
        ASSERT_EQ(zdr_query(h.get(), a.statement, &r), zdr_e_ok);
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(r->column_count, 6u);
        ASSERT_EQ(r->row_count, static_cast<std::uint64_t>(row_count));
        const auto place = [&](const std::string& name) {
            for (std::uint64_t j = 0; j < r->column_count; ++j)
                if (std::string(r->column_names[j].data, r->column_names[j].length) == name) return j;
            ADD_FAILURE() << "no column " << name;
            return std::uint64_t{0};
        };
        std::vector<std::uint64_t> places;
        for (const std::string& name : a.names) places.push_back(place(name));
        const std::uint64_t table = place("$table");
        int wrong = 0;
        for (std::int64_t i = 0; i < row_count && wrong < 5; ++i) {
            const zdr_query_cell_t* c = r->rows[i];
            zdr_query_cell_t formula[5];
            for (std::size_t k = 0; k < places.size(); ++k) formula[k] = c[places[k]];
            std::string faults = row_faults(i, formula);
            if (c[table].type != zdr_query_cell_string ||
                std::string(c[table].payload.string.data, c[table].payload.string.length) != "t")
                faults += "$table";
            if (faults.empty()) continue;
            ++wrong;
            ADD_FAILURE() << "row " << i << ": " << faults;
        }
        EXPECT_EQ(zdr_release(h.get(), r), zdr_e_ok);
    }
}

// A second handle has none of the symbols cached: the rows are written with
// the raw codes, which the calling thread resolves afterwards, in every
// part of every reply.
TEST_F(LargeSelectCells, SymbolsUnknownToTheHandleAreResolvedAfterwards)
{
    zdr_error_t connected = zdr_e_ok;
    const auto other = ring->connect(connected);
    ASSERT_EQ(connected, zdr_e_ok);
    expect_rows_follow_the_formula(other.get());
}

// Handles of one and two network threads: each node's reply is cut into
// more ranges of rows than the threads that write them, so a thread writes
// several ranges of one reply, and ranges of another reply in between.
TEST_F(LargeSelectCells, RepliesCutInMoreRangesThanThreads)
{
    for (const std::uint64_t threads : {1, 2}) {
        SCOPED_TRACE(testing::Message() << threads << " network threads");
        auto other = std::make_unique<zdr::client::handle>(ring->handle_options());
        ASSERT_EQ(zdr_option_set_client_max_parallelism(other.get(), threads), zdr_e_ok);
        const std::string uri = ring->uri();
        ASSERT_EQ(other->connect(uri.c_str()), zdr_e_ok);
        expect_rows_follow_the_formula(other.get());
    }
}

// Texts and blobs in replies of more than 65,536 rows a node, which are
// written in several ranges of rows: every value of every range, nulls,
// empty values (none), non-ASCII and long texts included.
//
// texts ($timestamp, s STRING, b BLOB, n INT64), shard 5 min; row i =
// 0..239,999 at 2024-02-01T00:00:00Z + 10 ms * i (eight shards, at least
// 70,000 rows on each node):
//   s = null where i % 101 == 3, empty where i % 103 == 5, a 300-byte text
//       where i % 1009 == 0, "€é-<i>" where i % 7 == 1, else "s<i>"
//   b = null where i % 107 == 9, empty where i % 109 == 10, else the eight
//       little-endian bytes of i * 31 followed by a zero byte
//   n = -i, null where i % 113 == 1
class LargeSelectTexts : public zdr::test::ring_test {
protected:
    static constexpr std::int64_t rows = 240'000;
    static constexpr std::int64_t start = 1706745600; // 2024-02-01T00:00:00Z

    static bool s_null(std::int64_t i) { return i % 101 == 3 || i % 103 == 5; }
    static std::string s_of(std::int64_t i)
    {
        if (i % 103 == 5) return {};
        if (i % 1009 == 0) return std::string(299, 'x') + std::to_string(i % 10);
        if (i % 7 == 1) return "\xe2\x82\xac\xc3\xa9-" + std::to_string(i);
        return "s" + std::to_string(i);
    }
    static bool b_null(std::int64_t i) { return i % 107 == 9 || i % 109 == 10; }
    static std::string b_of(std::int64_t i)
    {
        if (i % 109 == 10) return {};
        std::string out(9, '\0');
        const auto v = static_cast<std::uint64_t>(i * 31);
        for (int k = 0; k < 8; ++k) out[static_cast<std::size_t>(k)] = static_cast<char>(v >> (8 * k));
        return out;
    }
    static bool n_null(std::int64_t i) { return i % 113 == 1; }

    void SetUp() override
    {
        ring_test::SetUp();
        run_ok("CREATE TABLE texts ($timestamp TIMESTAMP, s STRING, b BLOB, n INT64) SHARD_SIZE = 5min");
        std::vector<zdr_timespec_t> ts;
        std::vector<std::string> s_text, b_bytes;
        std::vector<std::int64_t> n;
        for (std::int64_t i = 0; i < rows; ++i) {
            ts.push_back({start + i / 100, (i % 100) * 10'000'000});
            s_text.push_back(i % 101 == 3 ? std::string{} : s_of(i));
            b_bytes.push_back(i % 107 == 9 ? std::string{} : b_of(i));
            n.push_back(n_null(i) ? int64_null : -i);
        }
        std::vector<zdr_string_t> s;
        std::vector<zdr_blob_t> b;
        for (std::int64_t i = 0; i < rows; ++i) {
            const auto k = static_cast<std::size_t>(i);
            // A null text or blob is pushed as no bytes at all.
            s.push_back({i % 101 == 3 ? nullptr : s_text[k].data(), s_text[k].size()});
            b.push_back({i % 107 == 9 ? nullptr : b_bytes[k].data(), b_bytes[k].size()});
        }
        const zdr_exp_batch_push_column_t columns[] = {{"s", zdr_column_type_string, s.data()},
                                                       {"b", zdr_column_type_blob, b.data()},
                                                       {"n", zdr_column_type_int64, n.data()}};
        zdr_exp_batch_push_table_t table{};
        table.name = "texts";
        table.data = {ts.size(), 3, ts.data(), columns};
        ASSERT_EQ(zdr_exp_batch_push_with_options(h.get(), zdr_exp_batch_push_fast, &table, nullptr, 1), zdr_e_ok);
    }

    // The differences of row i's cells ($timestamp, s, b, n) from the
    // formula, as text (empty: none).
    static std::string faults_of(std::int64_t i, const zdr_query_cell_t* c)
    {
        std::string faults;
        if (c[0].type != zdr_query_cell_timestamp || c[0].payload.timestamp.tv_sec != start + i / 100 ||
            c[0].payload.timestamp.tv_nsec != (i % 100) * 10'000'000)
            faults += "$timestamp ";
        if (s_null(i) ? c[1].type != zdr_query_cell_none
                      : c[1].type != zdr_query_cell_string ||
                            std::string(c[1].payload.string.data, c[1].payload.string.length) != s_of(i))
            faults += "s ";
        if (b_null(i)
                ? c[2].type != zdr_query_cell_none
                : c[2].type != zdr_query_cell_blob || std::string(static_cast<const char*>(c[2].payload.blob.content),
                                                                  c[2].payload.blob.content_length) != b_of(i))
            faults += "b ";
        if (n_null(i) ? c[3].type != zdr_query_cell_none
                      : c[3].type != zdr_query_cell_int64 || c[3].payload.int64_ != -i)
            faults += "n ";
        return faults;
    }
};

TEST_F(LargeSelectTexts, EveryTextAndBlobOfEveryRange)
{
    zdr_query_result_t* r = nullptr;
    ASSERT_EQ(zdr_query(h.get(), "SELECT $timestamp, s, b, n FROM texts", &r), zdr_e_ok);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->column_count, 4u);
    EXPECT_EQ(r->row_count, static_cast<std::uint64_t>(rows));
    std::int64_t wrong = 0;
    std::string first_faults;
    for (std::int64_t i = 0; i < rows && static_cast<std::uint64_t>(i) < r->row_count; ++i) {
        const std::string faults = faults_of(i, r->rows[i]);
        if (faults.empty()) continue;
        if (wrong++ == 0) first_faults = "row " + std::to_string(i) + ": " + faults;
    }
    EXPECT_EQ(wrong, 0) << "first: " << first_faults;
    EXPECT_EQ(zdr_release(h.get(), r), zdr_e_ok);
}

} // namespace

} // namespace test_large_select_cells
