// The cutting of a statement's table reads into select batches, and the
// packed requests they become on a ring of three node doubles.
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/client/tables/cluster_fixture.hpp"
#include "zdr/client/tables/table_operations.hpp"
#include "zdr/query/distributed/cluster_port.hpp"
#include "zdr/query/distributed/select_batches.hpp"
#include "zdr/query/table_reads.hpp"
#include "zdr/zdr_api.h"

namespace select_batches_test {

using namespace zdr::query;
using zdr::time::time_range;

// A table of `shards` one-second shards starting at 0, read over all of
// them: its estimate is `shards`.
struct sized_table {
    std::vector<std::int64_t> starts;
    planned_table table;
};

sized_table of_estimate(std::int64_t shards)
{
    sized_table t;
    for (std::int64_t k = 0; k < shards; ++k) t.starts.push_back(k * 1000);
    t.table.shard_size = 1000;
    t.table.ranges = {{{0, 0}, {shards, 0}}};
    return t;
}

// The tables of each batch, in order.
std::vector<std::vector<std::size_t>> layout(const std::vector<select_batch>& batches)
{
    std::vector<std::vector<std::size_t>> out;
    for (const select_batch& b : batches) {
        auto& tables = out.emplace_back();
        for (const planned_read& r : b) tables.push_back(r.table);
    }
    return out;
}

std::vector<std::vector<std::size_t>> plan_of(const std::vector<std::int64_t>& estimates)
{
    std::vector<sized_table> sized;
    sized.reserve(estimates.size());
    for (const std::int64_t e : estimates) sized.push_back(of_estimate(e));
    std::vector<planned_table> tables;
    for (sized_table& s : sized) {
        s.table.shard_starts = &s.starts;
        tables.push_back(s.table);
    }
    return layout(plan_select_batches(tables));
}

TEST(SelectBatchPlan, SmallTablesArePackedUntilTheLoadReachesHalfTheWidth)
{
    using layout_t = std::vector<std::vector<std::size_t>>;
    struct placement {
        const char* what;
        std::vector<std::int64_t> estimates;
        layout_t expected;
    };
    // The load is compared before a table is added: 10 + 50 + 100 = 160
    // lets 100 in, then 20 opens a batch. 300 is between 128 and 512: a
    // batch of its own, after which the next small table opens a new one.
    const placement cases[] = {
        {"one small table", {5}, {{0}}},
        {"packed until the load passes 128", {10, 50, 100, 20}, {{0, 1, 2}, {3}}},
        {"a middle table alone between small ones", {5, 300, 5}, {{0}, {1}, {2}}},
        {"127 is packed, 128 alone", {127, 128, 1}, {{0}, {1}, {2}}},
    };
    for (const placement& c : cases) EXPECT_EQ(plan_of(c.estimates), c.expected) << c.what;

    // 200 tables of one shard: 128 in the first batch, 72 in the second.
    const auto many = plan_of(std::vector<std::int64_t>(200, 1));
    ASSERT_EQ(many.size(), 2u);
    EXPECT_EQ(many[0].size(), 128u);
    EXPECT_EQ(many[1].size(), 72u);
}

TEST(SelectBatchPlan, LargeTablesAreCutAtTheirShardsClampedToTheRange)
{
    // 1000 one-second shards from 0; the range starts half-way into the
    // first shard and ends half-way into the last.
    sized_table t = of_estimate(1000);
    t.table.shard_starts = &t.starts;
    t.table.ranges = {{{0, 500'000'000}, {999, 500'000'000}}};
    const std::vector<select_batch> batches = plan_select_batches(std::span<const planned_table>{&t.table, 1});
    ASSERT_EQ(batches.size(), 4u);
    const std::vector<time_range> expected = {
        {{0, 500'000'000}, {256, 0}}, {{256, 0}, {512, 0}}, {{512, 0}, {768, 0}}, {{768, 0}, {999, 500'000'000}}};
    for (std::size_t k = 0; k < 4; ++k) {
        ASSERT_EQ(batches[k].size(), 1u);
        EXPECT_EQ(batches[k][0].ranges, std::vector<time_range>{expected[k]}) << k;
    }
}

TEST(SelectBatchPlan, EstimatesCountTheShardsOverlappingEachRange)
{
    const std::vector<std::int64_t> starts = {0, 1000, 2000, 3000};
    struct estimate_case {
        const char* what;
        std::int64_t shard_size;
        const std::vector<std::int64_t>* starts;
        std::vector<time_range> ranges;
        std::uint64_t expected;
    };
    const estimate_case cases[] = {
        // [1 s, 3 s): the shard at 3000 starts at the end and the one at
        // 0 ends where the range begins: neither counts.
        {"ends excluded", 1000, &starts, {{{1, 0}, {3, 0}}}, 2},
        {"a shard under two ranges counts twice", 1000, &starts, {{{0, 0}, {1, 500'000'000}}, {{1, 0}, {2, 0}}}, 3},
        {"nothing in range is still 1", 1000, &starts, {{{10, 0}, {11, 0}}}, 1},
        {"shards not known", 1000, nullptr, {{{0, 0}, {1, 0}}}, 100},
        {"unsharded", std::numeric_limits<std::int64_t>::max(), &starts, {{{0, 0}, {4, 0}}}, 1},
    };
    for (const estimate_case& c : cases)
        EXPECT_EQ(estimate_shards(c.shard_size, c.starts, c.ranges), c.expected) << c.what;
}

// Reads placed by their ranges' length, with 5-minute shards (300000 ms):
// 21 h 20 min counts 76800 / 300 = 256 shards and is cut, 21 h 15 min (255)
// is one batch; a range shorter than a shard counts one; the whole seconds
// of a length count (21 h 20 min less 1 ns counts 255).
TEST(SelectBatchPlan, ReadsPlacedByLengthAreCutIntoChunksOfTheWidth)
{
    constexpr std::int64_t five = 300'000;
    constexpr std::int64_t day = 1704067200; // 2024-01-01T00:00:00Z, a shard boundary
    const auto at = [](std::int64_t s, std::int64_t ns = 0) { return zdr::timespec{s, ns}; };
    struct case_ {
        const char* what;
        std::vector<time_range> ranges;
        std::uint64_t shards;
        std::vector<time_range> batches; // by hand
    };
    const std::vector<case_> cases{
        {"21 h 15 min", {{at(day), at(day + 76500)}}, 255, {{at(day), at(day + 76500)}}},
        {"21 h 20 min less 1 ns",
         {{at(day), at(day + 76799, 999'999'999)}},
         255,
         {{at(day), at(day + 76799, 999'999'999)}}},
        {"a second", {{at(day), at(day + 1)}}, 1, {{at(day), at(day + 1)}}},
        {"21 h 20 min", {{at(day), at(day + 76800)}}, 256, {{at(day), at(day + 76800)}}},
        // From 10 s before a boundary: the first chunk ends on the boundary
        // 76800 s after the one it started before, the rest 76800 s apart.
        {"two days from 10 s before midnight",
         {{at(day - 10), at(day + 172800)}},
         576,
         {{at(day - 10), at(day + 76800)}, {at(day + 76800), at(day + 153600)}, {at(day + 153600), at(day + 172800)}}},
        // Two ranges of 200 shards count 400: each is cut, within itself.
        {"two ranges",
         {{at(day), at(day + 60000)}, {at(day + 100000), at(day + 160000)}},
         400,
         {{at(day), at(day + 60000)}, {at(day + 100000), at(day + 160000)}}},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(count_range_shards(five, c.ranges), c.shards);
        planned_table t;
        t.shard_size = five;
        t.ranges = c.ranges;
        t.by_range_length = true;
        const auto batches = plan_select_batches(std::span<const planned_table>{&t, 1});
        std::vector<time_range> got;
        for (const select_batch& b : batches) {
            ASSERT_EQ(b.size(), 1u);
            for (const time_range& r : b.front().ranges) got.push_back(r);
        }
        if (c.shards < 256) {
            EXPECT_EQ(batches.size(), 1u);
            EXPECT_EQ(got, c.ranges);
        } else {
            EXPECT_EQ(got, c.batches);
            EXPECT_EQ(batches.size(), c.batches.size());
        }
    }
    // An unsharded table is one batch however long its ranges.
    planned_table unsharded;
    unsharded.shard_size = std::numeric_limits<std::int64_t>::max();
    unsharded.ranges = {{at(0), at(day)}};
    unsharded.by_range_length = true;
    EXPECT_EQ(plan_select_batches(std::span<const planned_table>{&unsharded, 1}).size(), 1u);
}

TEST(SelectBatchPlan, UnshardedTablesAndReadsOverNothingKnown)
{
    std::vector<planned_table> tables(4);
    const std::vector<std::int64_t> elsewhere = {-5000};
    tables[0].shard_size = std::numeric_limits<std::int64_t>::max(); // alone whatever its size
    tables[0].ranges = {{{0, 0}, {1, 0}}};
    tables[1].shard_size = 1000; // not known: estimate 100, packed
    tables[1].ranges = {{{0, 0}, {1, 0}}};
    tables[2].shard_size = 1000; // no ranges left: not read
    tables[3].shard_size = 1000; // its known shards miss the range: not read
    tables[3].shard_starts = &elsewhere;
    tables[3].ranges = {{{0, 0}, {1, 0}}};
    EXPECT_EQ(layout(plan_select_batches(tables)), (std::vector<std::vector<std::size_t>>{{0}, {1}}));
}

// Three tables of a few rows each on three nodes.
class PackedReads : public zdr::test::tables::three_nodes {
protected:
    void SetUp() override
    {
        three_nodes::SetUp();
        for (const char* name : {"ta", "tb", "tc"}) {
            std::vector<column_description> defs = {{"$timestamp", zdr::kernel::column_type::timestamp, std::nullopt},
                                                    {"v", zdr::kernel::column_type::int64, std::nullopt}};
            message_list messages;
            auto checked = check_column_definitions(defs, messages);
            ASSERT_TRUE(checked.has_value());
            zdr::client::create_table_arguments a;
            a.name = name;
            a.shard_size = 1000;
            a.columns = *checked;
            a.first_column_is_timestamp = true;
            ASSERT_EQ(zdr::client::create_table_on_ring(*h, a), zdr_e_ok);
        }
        // ta: 1 row, tb: 2 rows, tc: 3 rows, one a second from 10 s on.
        const char* names[] = {"ta", "tb", "tc"};
        for (std::size_t k = 0; k < 3; ++k) {
            std::vector<zdr_timespec_t> ts;
            std::vector<std::int64_t> v;
            for (std::size_t r = 0; r <= k; ++r) {
                ts.push_back({static_cast<std::int64_t>(10 + r), 0});
                v.push_back(static_cast<std::int64_t>(100 * k + r));
            }
            const zdr_exp_batch_push_column_t columns[] = {{"v", zdr_column_type_int64, v.data()}};
            zdr_exp_batch_push_table_t table{};
            table.name = names[k];
            table.data = {ts.size(), 1, ts.data(), columns};
            ASSERT_EQ(zdr_exp_batch_push_with_options(h.get(), zdr_exp_batch_push_fast, &table, nullptr, 1), zdr_e_ok);
        }
        for (std::size_t i = 0; i < ring->size(); ++i) core(i).reset_operation_counts();
    }

    std::vector<table_read> reads()
    {
        std::vector<table_read> out;
        for (const char* name : {"ta", "tb", "tc"}) {
            table_read r;
            r.table = zdr::make_named_id(name);
            r.columns = {"v"};
            r.ranges = {{{0, 0}, {100, 0}}};
            out.push_back(std::move(r));
        }
        return out;
    }

    static std::vector<std::int64_t> values(const table_read& r)
    {
        const auto& v = std::get<int64_storage>(r.results.at(0)->values).values;
        return {v.begin(), v.end()};
    }
};

TEST_F(PackedReads, SeveralTablesShareOneRequestPerNodeAndKeepTheirRows)
{
    client_cluster_operations port{*h};
    // Each table's two shards known: estimates of 1 or 2, all packed.
    std::vector<table_range> held(3);
    for (std::size_t k = 0; k < 3; ++k)
        for (std::int64_t s = 0; s <= static_cast<std::int64_t>(k); ++s)
            held[k].shard_starts.push_back((10 + s) * 1000);

    struct packing {
        const char* what;
        bool with_holdings;
        std::uint64_t requests_per_node;
    };
    // Without what the tables hold each is estimated at 100 shards: two fit
    // below the load of 128, the third opens a second request.
    const packing cases[] = {{"shards known", true, 1}, {"shards not known", false, 2}};
    for (const packing& c : cases) {
        std::vector<table_read> r = reads();
        std::vector<table_read*> pointers;
        for (std::size_t k = 0; k < r.size(); ++k) {
            if (c.with_holdings) r[k].holdings = &held[k];
            pointers.push_back(&r[k]);
        }
        for (std::size_t i = 0; i < ring->size(); ++i) core(i).reset_operation_counts();
        ASSERT_EQ(port.read_tables(pointers), zdr_e_ok) << c.what;
        EXPECT_EQ(values(r[0]), (std::vector<std::int64_t>{0})) << c.what;
        EXPECT_EQ(values(r[1]), (std::vector<std::int64_t>{100, 101})) << c.what;
        EXPECT_EQ(values(r[2]), (std::vector<std::int64_t>{200, 201, 202})) << c.what;
        for (std::size_t i = 0; i < ring->size(); ++i) {
            EXPECT_EQ(core(i).batch_count(151), c.requests_per_node) << c.what << " node " << i;
            EXPECT_EQ(core(i).operation_count(151), 3u) << c.what << " node " << i;
        }
    }
}

} // namespace select_batches_test
