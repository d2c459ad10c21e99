// The row order of a table read when several nodes hold rows of one shard,
// the one copy of the row times that the read's columns share, and reads
// that follow changes of the nodes' rows. Rows placed on the nodes by hand;
// the expected rows are written out from them.
#include <cmath>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/query/distributed/hand_rows_fixture.hpp"
#include "zdr/query/table_reads.hpp"
#include "zdr/zdr_api.h"

namespace test_table_read_order {

namespace {

using namespace zdr::query;
namespace node = zdr::test::node;
using zdr::kernel::column_type;

// (seconds, nanoseconds, v, p) of one row read back.
using read_row = std::tuple<std::int64_t, std::int64_t, std::int64_t, double>;

class TableReadOrder : public zdr::test::tables::hand_rows {
protected:
    // "mix": v INT64, p DOUBLE; one-second shards. Shard 1 s is split over
    // nodes 0 and 1 with interleaving times; shards 0 s and 2 s lie on
    // nodes 2 and 1.
    void SetUp() override
    {
        hand_rows::SetUp();
        description = create("mix", {{"v", column_type::int64}, {"p", column_type::double_}});
        put_rows(0, description, 1000, {row(1, 100, 10, 1.5), row(1, 500, 11, 2.5), row(1, 900, 12, 3.5)});
        put_rows(1, description, 1000, {row(1, 300, 20, 4.5), row(1, 700, 21, 5.5)});
        put_rows(2, description, 0, {row(0, 200, 30, 6.5)});
        put_rows(1, description, 2000, {row(2, 0, 40, 7.5)});
    }

    static node::table_row row(std::int64_t s, std::int64_t ms, std::int64_t v, double p)
    {
        return row_at(s, ms * 1'000'000, {v, p});
    }

    table_read read_all()
    {
        table_read r;
        r.table = zdr::make_named_id("mix");
        r.columns = {"$timestamp", "v", "p"};
        r.ranges = {{{0, 0}, {100, 0}}};
        client_cluster_operations port{*h};
        EXPECT_EQ(port.read_table(r), zdr_e_ok);
        return r;
    }

    static std::vector<read_row> rows_of(const table_read& r)
    {
        std::vector<read_row> out;
        if (r.results.size() != 3) return out;
        const auto& stamps = std::get<timestamp_storage>(r.results[0]->values);
        const auto& v = std::get<int64_storage>(r.results[1]->values);
        const auto& p = std::get<double_storage>(r.results[2]->values);
        for (std::size_t i = 0; i < r.timestamps.size(); ++i) {
            EXPECT_EQ(stamps.values[i], r.timestamps[i]);
            EXPECT_EQ(v.timestamps[i], r.timestamps[i]);
            out.emplace_back(r.timestamps[i].tv_sec, r.timestamps[i].tv_nsec, v.values[i], p.values[i]);
        }
        return out;
    }

    node::table description;
};

constexpr std::int64_t ms = 1'000'000;

TEST_F(TableReadOrder, RowsOfOneShardFromTwoNodesComeInTimeOrder)
{
    const std::vector<read_row> expected = {{0, 200 * ms, 30, 6.5}, {1, 100 * ms, 10, 1.5}, {1, 300 * ms, 20, 4.5},
                                            {1, 500 * ms, 11, 2.5}, {1, 700 * ms, 21, 5.5}, {1, 900 * ms, 12, 3.5},
                                            {2, 0, 40, 7.5}};
    EXPECT_EQ(rows_of(read_all()), expected);
}

// Written straight as result cells (v, $timestamp, p), the rows come in the
// same order: the chunks of shard 1 s from nodes 0 and 1 interleave.
TEST_F(TableReadOrder, CellRowsOfOneShardFromTwoNodesComeInTimeOrder)
{
    table_read r;
    r.table = zdr::make_named_id("mix");
    r.columns = {"$timestamp", "v", "p"};
    r.ranges = {{{0, 0}, {100, 0}}};
    table_read_cells cells;
    cells.sources = {1, 0, 2};
    r.cells = &cells;
    client_cluster_operations port{*h};
    ASSERT_EQ(port.read_table(r), zdr_e_ok);
    ASSERT_TRUE(cells.written);
    std::vector<read_row> got;
    for (const zdr_query_cell_t* row : cells.rows.rows) {
        EXPECT_EQ(row[0].type, zdr_query_cell_int64);
        EXPECT_EQ(row[1].type, zdr_query_cell_timestamp);
        EXPECT_EQ(row[2].type, zdr_query_cell_double);
        got.emplace_back(row[1].payload.timestamp.tv_sec, row[1].payload.timestamp.tv_nsec, row[0].payload.int64_,
                         row[2].payload.double_);
    }
    const std::vector<read_row> expected = {{0, 200 * ms, 30, 6.5}, {1, 100 * ms, 10, 1.5}, {1, 300 * ms, 20, 4.5},
                                            {1, 500 * ms, 11, 2.5}, {1, 700 * ms, 21, 5.5}, {1, 900 * ms, 12, 3.5},
                                            {2, 0, 40, 7.5}};
    EXPECT_EQ(got, expected);
}

// Without the row time among the cells (p, v), the interleaving rows still
// come in time order: the order is then taken from the row offsets, which
// the writers keep for it.
TEST_F(TableReadOrder, CellRowsWithoutTheirTimeComeInTimeOrder)
{
    table_read r;
    r.table = zdr::make_named_id("mix");
    r.columns = {"v", "p"};
    r.ranges = {{{0, 0}, {100, 0}}};
    table_read_cells cells;
    cells.sources = {1, 0};
    r.cells = &cells;
    client_cluster_operations port{*h};
    ASSERT_EQ(port.read_table(r), zdr_e_ok);
    ASSERT_TRUE(cells.written);
    std::vector<std::pair<double, std::int64_t>> got;
    for (const zdr_query_cell_t* row : cells.rows.rows) {
        EXPECT_EQ(row[0].type, zdr_query_cell_double);
        EXPECT_EQ(row[1].type, zdr_query_cell_int64);
        got.emplace_back(row[0].payload.double_, row[1].payload.int64_);
    }
    const std::vector<std::pair<double, std::int64_t>> expected = {{6.5, 30}, {1.5, 10}, {4.5, 20}, {2.5, 11},
                                                                   {5.5, 21}, {3.5, 12}, {7.5, 40}};
    EXPECT_EQ(got, expected);
}

TEST_F(TableReadOrder, ColumnsShareTheRowTimesUntilOneChanges)
{
    table_read r = read_all();
    ASSERT_EQ(r.results.size(), 3u);
    const auto times_of = [&](std::size_t k) -> const zdr::query::row_times& {
        return std::visit([](const auto& store) -> const zdr::query::row_times& { return store.timestamps; },
                          r.results[k]->values);
    };
    for (std::size_t k = 0; k < 3; ++k) EXPECT_TRUE(times_of(k).shares_with(r.timestamps)) << k;

    // A row added to one column stays in that column.
    r.results[1]->insert_value_ordered({1, 0}, value_cell::of_int64(99));
    EXPECT_FALSE(times_of(1).shares_with(r.timestamps));
    EXPECT_EQ(r.results[1]->size(), 8u);
    EXPECT_EQ(std::get<int64_storage>(r.results[1]->values).values[1], 99);
    EXPECT_EQ(r.timestamps.size(), 7u);
    EXPECT_EQ(r.results[2]->size(), 7u);
    EXPECT_TRUE(times_of(2).shares_with(r.timestamps));
    EXPECT_EQ(r.timestamps[1], (zdr::timespec{1, 100 * ms}));
}

// The nodes keep what they laid out between reads; a change of their rows
// (a record changed, or rows pushed) must reach the next read.
TEST_F(TableReadOrder, ReadsFollowChangedRows)
{
    ASSERT_EQ(rows_of(read_all()).size(), 7u);

    put_rows(0, description, 1000, {row(1, 0, 13, 8.5)});
    std::vector<read_row> got = rows_of(read_all());
    ASSERT_EQ(got.size(), 8u);
    EXPECT_EQ(got[1], (read_row{1, 0, 13, 8.5}));

    zdr_timespec_t t{3, 0};
    std::int64_t v = 50;
    double p = 9.5;
    const zdr_exp_batch_push_column_t columns[] = {{"v", zdr_column_type_int64, &v}, {"p", zdr_column_type_double, &p}};
    zdr_exp_batch_push_table_t table{};
    table.name = "mix";
    table.data = {1, 2, &t, columns};
    ASSERT_EQ(zdr_exp_batch_push_with_options(h.get(), zdr_exp_batch_push_fast, &table, nullptr, 1), zdr_e_ok)
        << h->last_error().second;
    got = rows_of(read_all());
    ASSERT_EQ(got.size(), 9u);
    EXPECT_EQ(got.back(), (read_row{3, 0, 50, 9.5}));
}

// What the nodes keep is kept per table: rows pushed to another table leave
// it valid, and a table dropped and made again under its name, with a row
// pushed into the same shard as before, is read anew (not as the rows the
// old table's buckets held when they looked alike).
TEST_F(TableReadOrder, ReadsFollowATableMadeAgainUnderItsName)
{
    const auto push_one = [&](const char* table_name, std::int64_t v, double p) {
        zdr_timespec_t t{3, 0};
        const zdr_exp_batch_push_column_t columns[] = {{"v", zdr_column_type_int64, &v},
                                                       {"p", zdr_column_type_double, &p}};
        zdr_exp_batch_push_table_t table{};
        table.name = table_name;
        table.data = {1, 2, &t, columns};
        return zdr_exp_batch_push_with_options(h.get(), zdr_exp_batch_push_fast, &table, nullptr, 1);
    };
    const auto read_other = [&] {
        table_read r;
        r.table = zdr::make_named_id("other");
        r.columns = {"$timestamp", "v", "p"};
        r.ranges = {{{0, 0}, {100, 0}}};
        client_cluster_operations port{*h};
        EXPECT_EQ(port.read_table(r), zdr_e_ok);
        return rows_of(r);
    };
    ASSERT_EQ(push_one("mix", 50, 9.5), zdr_e_ok) << h->last_error().second;
    ASSERT_EQ(rows_of(read_all()).size(), 8u);

    (void)create("other", {{"v", column_type::int64}, {"p", column_type::double_}});
    ASSERT_EQ(push_one("other", 60, 1.25), zdr_e_ok) << h->last_error().second;
    EXPECT_EQ(read_other(), (std::vector<read_row>{{3, 0, 60, 1.25}}));
    std::vector<read_row> got = rows_of(read_all());
    ASSERT_EQ(got.size(), 8u);
    EXPECT_EQ(got.back(), (read_row{3, 0, 50, 9.5}));

    client_cluster_operations port{*h};
    ASSERT_EQ(port.drop_table(zdr::make_named_id("other")), zdr_e_ok);
    (void)create("other", {{"v", column_type::int64}, {"p", column_type::double_}});
    ASSERT_EQ(push_one("other", 61, 2.75), zdr_e_ok) << h->last_error().second;
    EXPECT_EQ(read_other(), (std::vector<read_row>{{3, 0, 61, 2.75}}));
    EXPECT_EQ(rows_of(read_all()).size(), 8u);
}

} // namespace

} // namespace test_table_read_order
