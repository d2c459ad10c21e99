// Cutting rows into shards: keys, offsets, runs and truncate pieces.
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "zdr/client/push/shard_plan.hpp"
#include "zdr/sys/result_code.hpp"

namespace {

using namespace zdr::client;

// The tests cut tables of rows into a shard plan and compare its entries and row offsets with
// values worked out by hand or by a slower reference. one_table owns the rows and ranges and wires
// them into the table and schema structs, and its cut method hands these to cut_rows_into_shards.
// An entry stands for a run of consecutive rows in one shard, so a shard that comes up again later
// gets another entry. The key and offset helpers and the range splitter are also called directly,
// and long tables are cut both with and without loop threads.
zdr_timespec_t at(std::int64_t s, std::int64_t ns = 0) { return {s, ns}; }

// table points into ts and ranges, so a test changes the plan's input through these members and
// keeps the object in place while it cuts.
struct one_table {
    std::vector<zdr_timespec_t> ts;
    std::vector<zdr_time_range_t> ranges;
    std::vector<zdr_exp_batch_push_column_schema_t> schema_columns;
    zdr_exp_batch_push_table_t table{};
    zdr_exp_batch_push_table_schema_t schema{};

    // The pointers are taken from the members, after rows and r have been moved into them.
    one_table(std::vector<zdr_timespec_t> rows, std::int64_t shard_size, std::vector<zdr_time_range_t> r = {})
        : ts(std::move(rows)), ranges(std::move(r))
    {
        table.name = "t";
        table.data = {ts.size(), 0, ts.data(), nullptr};
        table.truncate_ranges = ranges.data();
        table.truncate_range_count = ranges.size();
        schema.shard_size = shard_size;
    }
    // The table and schema go in as spans of one element. A default worker_threads has no io
    // context, so the rows are cut on the calling thread.
    shard_plan cut(bool truncate = false, worker_threads workers = {})
    {
        return cut_rows_into_shards({&table, 1}, {&schema, 1}, truncate, workers);
    }
};

TEST(shard_plan, five_minute_shards_around_a_boundary)
{
    // An entry is the shard's start in ms, its row count and its truncate pieces. 299.999 s is
    // 299999 ms, which falls in shard 0; 300 s starts shard 300000 with offset 0.
    one_table t{{at(299, 999000000), at(300)}, 300000};
    const auto plan = t.cut();
    EXPECT_EQ(plan.entries, (std::vector<shard_entry>{{0, 1, 0}, {300000, 1, 0}}));
    EXPECT_EQ(plan.row_offsets, (std::vector<std::int64_t>{299999000000, 0}));
    EXPECT_EQ(plan.tables[0].shard_count, 2u);
}

TEST(shard_plan, offsets_keep_sub_millisecond_nanoseconds)
{
    // 1999 whole ms give key 1000 and leave 999 ms; the remaining 999999 ns are added to them, so
    // no digit of the time is lost.
    one_table t{{at(1, 999999999)}, 1000};
    const auto plan = t.cut();
    EXPECT_EQ(plan.entries, (std::vector<shard_entry>{{1000, 1, 0}}));
    EXPECT_EQ(plan.row_offsets, (std::vector<std::int64_t>{999999999}));
}

// Keys and offsets on both sides of zero and at the ends of the range that
// takes 64-bit arithmetic. Expected values from Python's integers:
// ms = s * 1000 + ns // 10**6; key = ms // S * S; offset = ms % S * 10**6 + ns % 10**6.
TEST(shard_plan, keys_and_offsets_from_the_epoch_to_far_times)
{
    const struct {
        zdr_timespec_t t;
        std::int64_t shard_size, key, offset;
    } cases[] = {
        {at(-1, 999999999), 300000, -300000, 299999999999},
        {at(-300), 300000, -300000, 0},
        {at(-301, 500000), 300000, -600000, 299000500000},
        {at(1709251200, 123456789), 300000, 1709251200000, 123456789},
        {at(3999999999999999, 999999999), 9000000000000, 3999996000000000000, 3999999999999999999},
        {at(-3999999999999999, 1), 9000000000000, -4000005000000000000, 5000000001000000001},
        {at(5000000000000000), 300000, 4999999999999800000, 200000000000},
        {at(0), 9000000000001, 0, 0},
    };
    // Before the epoch the division must round down: -1 s plus 999999999 ns is -1 ms, which
    // belongs to shard -300000 at 299999 ms. C++ division rounds toward zero and would give shard
    // 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.t.tv_sec << "s " << c.t.tv_nsec << "ns / " << c.shard_size);
        EXPECT_EQ(shard_key(c.t, c.shard_size), c.key);
        EXPECT_EQ(row_offset(c.t, c.shard_size), c.offset);
    }
}

TEST(shard_plan, runs_across_the_epoch_and_shard_boundaries)
{
    // The first and last rows share shard -300000 but are not neighbours, so the key appears in
    // two entries.
    one_table t{{at(-1, 999999999), at(0), at(299, 999999999), at(300), at(-300)}, 300000};
    const auto plan = t.cut();
    EXPECT_EQ(plan.entries, (std::vector<shard_entry>{{-300000, 1, 0}, {0, 2, 0}, {300000, 1, 0}, {-300000, 1, 0}}));
    EXPECT_EQ(plan.row_offsets, (std::vector<std::int64_t>{299999999999, 0, 299999999999, 0, 0}));
}

TEST(shard_plan, rows_out_of_order_make_one_entry_per_run)
{
    // Keys 10, 10, 5, 10 with a 5 ms shard size.
    one_table t{{at(0, 10000000), at(0, 12000000), at(0, 5000000), at(0, 11000000)}, 5};
    // An entry has no row index: its rows begin where the counts before it end, so the last entry
    // here holds row 3. Merging the two entries for key 10 would break that.
    const auto plan = t.cut();
    EXPECT_EQ(plan.entries, (std::vector<shard_entry>{{10, 2, 0}, {5, 1, 0}, {10, 1, 0}}));
}

TEST(shard_plan, unsliced_tables_use_absolute_nanoseconds)
{
    // The second time is 2^63 - 2 ns, the largest offset a row may have. Without slicing there is
    // one shard with key 0, and the offset is the whole time.
    one_table t{{at(3, 7), at(9223372036, 854775806)}, unsliced_shard_size};
    const auto plan = t.cut();
    EXPECT_EQ(plan.entries, (std::vector<shard_entry>{{0, 2, 0}}));
    EXPECT_EQ(plan.row_offsets, (std::vector<std::int64_t>{3000000007, max_row_offset}));
}

TEST(shard_plan, rows_without_timestamps_are_one_run_without_offsets)
{
    one_table t{{}, 1000};
    // Set after construction, since the constructor takes the count from ts. The null timestamps
    // pointer is what makes the rows one run, even with a shard size of 1000.
    t.table.data.row_count = 5;
    t.table.data.timestamps = nullptr;
    const auto plan = t.cut();
    EXPECT_EQ(plan.entries, (std::vector<shard_entry>{{0, 5, 0}}));
    EXPECT_TRUE(plan.row_offsets.empty());
}

TEST(shard_plan, truncate_pieces_share_or_own_entries)
{
    // Rows in shard 1000; pieces in shards 1000 and 3000.
    one_table t{{at(1, 100000000)}, 1000, {{at(1, 500000000), at(1, 600000000)}, {at(3), at(3, 500000000)}}};
    // The first piece joins the entry its shard already has from the row; the second finds no rows
    // in shard 3000 and gets an entry with a row count of 0.
    const auto plan = t.cut(true);
    EXPECT_EQ(plan.entries, (std::vector<shard_entry>{{1000, 1, 1}, {3000, 0, 1}}));
    EXPECT_EQ(plan.truncate_pieces.size(), 2u);
    // Outside the truncate mode the ranges are not read.
    EXPECT_EQ(t.cut(false).entries, (std::vector<shard_entry>{{1000, 1, 0}}));
}

TEST(shard_plan, ranges_are_cut_at_boundaries_from_full_time_points)
{
    // The range ends exactly on the boundary at 12 s, which must not leave an empty third piece.
    auto pieces = split_ranges_at_shards({{at(10, 500000000), at(12)}}, 1000);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].begin, at(10, 500000000));
    EXPECT_EQ(pieces[0].end, at(11));
    EXPECT_EQ(pieces[1].begin, at(11));
    EXPECT_EQ(pieces[1].end, at(12));

    // With 300 ms shards the first piece runs from 10.5 s to the next
    // boundary (10.8 s), never backwards to 10.2 s.
    pieces = split_ranges_at_shards({{at(10, 500000000), at(12)}}, 300);
    // Boundaries count from the epoch: 10500 ms is 35 * 300 and 12000 ms is 40 * 300, which makes
    // five pieces.
    const std::vector<std::pair<zdr_timespec_t, zdr_timespec_t>> expected{{at(10, 500000000), at(10, 800000000)},
                                                                          {at(10, 800000000), at(11, 100000000)},
                                                                          {at(11, 100000000), at(11, 400000000)},
                                                                          {at(11, 400000000), at(11, 700000000)},
                                                                          {at(11, 700000000), at(12)}};
    ASSERT_EQ(pieces.size(), expected.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_EQ(pieces[i].begin, expected[i].first) << i;
        EXPECT_EQ(pieces[i].end, expected[i].second) << i;
        EXPECT_LT(pieces[i].begin, pieces[i].end) << i;
    }
    // A range inside one shard whose end has nanoseconds only.
    pieces = split_ranges_at_shards({{at(5, 100), at(5, 200)}}, 1000);
    // Both ends lie in the same millisecond, so a comparison in ms would take the range for empty
    // and drop it.
    ASSERT_EQ(pieces.size(), 1u);

    // Touching ranges merge before cutting; empty ones go.
    pieces = split_ranges_at_shards({{at(2), at(3)}, {at(1), at(2)}, {at(7), at(7)}}, 10000);
    // The ranges arrive out of order. Left unmerged, they would give two pieces, although 1 s to 3
    // s lies inside one 10 s shard.
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].begin, at(1));
    EXPECT_EQ(pieces[0].end, at(3));
}

// Long tables are cut in ranges of rows side by side: the entries and
// offsets are those of a row-by-row reference in 128-bit arithmetic (floored
// division, maximal runs of consecutive rows of one shard), whether the
// rows are cut on loop threads or on the calling thread alone, for runs
// that cross the ranges, steps back, times before 1970 and a row too far
// for 64-bit arithmetic.
TEST(shard_plan, long_tables_cut_in_ranges_keep_the_row_by_row_plan)
{
    using i128 = __int128;
    // One is taken off the quotient when there is a remainder and the signs differ: -1 / 300000
    // gives 0, then -1.
    auto floor_div = [](i128 a, i128 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); };
    auto reference = [&](const std::vector<zdr_timespec_t>& ts, std::int64_t s) {
        std::vector<shard_entry> entries;
        std::vector<std::int64_t> offsets;
        for (const auto& t : ts) {
            const i128 ms = i128{t.tv_sec} * 1000 + floor_div(t.tv_nsec, 1000000);
            const auto key = static_cast<std::int64_t>(floor_div(ms, s) * s);
            offsets.push_back(static_cast<std::int64_t>((ms - key) * 1000000 + t.tv_nsec % 1000000));
            // A new entry starts when the key differs from the last entry's key, not when it is
            // new to the table.
            if (entries.empty() || entries.back().shard_start != key) entries.push_back({key, 0, 0});
            ++entries.back().row_count;
        }
        return std::make_pair(entries, offsets);
    };
    constexpr std::size_t rows = 100000; // six ranges of rows
    std::mt19937_64 random{7};
    // The alternating case switches between shards 0 and 300000 at each row and so makes 100000
    // entries of one row.
    const struct {
        const char* name;
        std::function<zdr_timespec_t(std::size_t)> row;
    } cases[] = {
        {"ascending",
         [&](std::size_t i) {
             // Seconds never step back but the random nanoseconds can; the keys still ascend,
             // because shard boundaries fall on whole seconds.
             return at(1709251200 + static_cast<std::int64_t>(i) * 17 / 20,
                       static_cast<std::int64_t>(random() % 1000000000));
         }},
        {"one shard", [](std::size_t i) { return at(600, static_cast<std::int64_t>(i)); }},
        {"alternating shards", [](std::size_t i) { return at(i % 2 == 0 ? 10 : 400, 5); }},
        {"steps back", [&](std::size_t) { return at(static_cast<std::int64_t>(random() % 4000), 999999999); }},
        {"before 1970", [](std::size_t i) { return at(-40000 + static_cast<std::int64_t>(i) / 4, 1); }},
        {"one far row", [](std::size_t i) { return at(i == 70000 ? 5'000'000'000'000'000 : 1000, 0); }},
    };
    boost::asio::io_context io;
    // The guard keeps io.run() from returning while there is nothing to do, as before the first
    // cut.
    auto guard = boost::asio::make_work_guard(io);
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) threads.emplace_back([&io] { io.run(); });
    for (const auto& c : cases) {
        std::vector<zdr_timespec_t> ts;
        // The rows are drawn once per case, since a second call would give other random times; the
        // reference and both plans must see the same ones.
        for (std::size_t i = 0; i < rows; ++i) ts.push_back(c.row(i));
        const auto [entries, offsets] = reference(ts, 300000);
        for (const worker_threads workers : {worker_threads{&io, 3}, worker_threads{}}) {
            SCOPED_TRACE(std::string{c.name} + (workers.io != nullptr ? " (threads)" : " (calling thread)"));
            one_table t{ts, 300000};
            const auto plan = t.cut(false, workers);
            EXPECT_EQ(plan.entries, entries);
            EXPECT_EQ(plan.row_offsets, offsets);
            EXPECT_EQ(plan.tables[0].shard_count, entries.size());
        }
    }
    // With the guard gone run() returns once the context is idle; without this the joins would
    // wait forever.
    guard.reset();
    for (auto& t : threads) t.join();
}

TEST(shard_plan, a_shard_size_of_zero_is_refused)
{
    one_table t{{at(1)}, 0};
    EXPECT_THROW((void)t.cut(), zdr::api_exception);
}

} // namespace
