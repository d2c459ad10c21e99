// Compressed pushes in waves into one node, clear and sealed, from several
// handles at once: the node undoes each wave while it arrives and checks
// its requests side by side, and must still store every row once, each
// bucket holding its pushes one after the other.
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/node/node_server.hpp"
#include "tests/support/node/ops_push.hpp"
#include "tests/support/node/sealed_handle.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/client/requests/named_id.hpp"
#include "zdr/client/tables/table_operations.hpp"
#include "zdr/zdr_api.h"

namespace test_push_waves_side_by_side {
namespace {

using namespace zdr;
namespace node = zdr::test::node;

// Three client handles, with one thread per handle, push three compressed batches each into a
// table of their own, first over a clear channel and then over a sealed one. wave_batch builds the
// rows of one push, and expected_rows builds the same rows again in the order the node should hold
// them. Once the threads have joined, stored_rows reads the node's tables directly and the test
// compares the two lists. The formulas for time, number and text stand in both builders and must
// change together.
constexpr std::int64_t one_minute = 60000;
constexpr std::size_t rows_per_push = 30000;
constexpr std::size_t pushes = 3;
// The base falls on a whole minute, so the 30000 rows of a push, spread over 600 s, fill ten
// one-minute shards with 3000 rows each.
constexpr std::int64_t base_ns = 1709251200LL * 1'000'000'000;
constexpr std::int64_t row_step_ns = 20'000'000; // ten minutes a push: ten or eleven shards

// Push j, row i: at base + i steps + j ns, n = j * rows + i, s its text.
struct wave_batch {
    // columns and table hold raw pointers into these vectors, and s points into texts, so a batch
    // must stay alive and unchanged until its push has returned. A copied batch would still point
    // at the original's arrays.
    std::vector<zdr_timespec_t> ts;
    std::vector<std::int64_t> n;
    std::vector<std::string> texts;
    std::vector<zdr_string_t> s;
    std::vector<zdr_exp_batch_push_column_t> columns;
    zdr_exp_batch_push_table_t table{};

    // The table keeps the pointer from name.c_str(), so the caller's string has to outlive the
    // batch.
    wave_batch(const std::string& name, std::size_t j)
    {
        for (std::size_t i = 0; i < rows_per_push; ++i) {
            // The j nanoseconds give the pushes distinct times without moving a row to another
            // shard: row 3000 is 60 s after the base, in the second shard, for each j.
            const std::int64_t at = base_ns + static_cast<std::int64_t>(i) * row_step_ns + static_cast<std::int64_t>(j);
            ts.push_back({at / 1'000'000'000, at % 1'000'000'000});
            n.push_back(static_cast<std::int64_t>(j * rows_per_push + i));
            // The product is 64 bits wide where size_t is, and 08x is a minimum width, so the
            // texts differ in length: row 1 gives 9e3779b1, row 2 gives 13c6ef362.
            texts.push_back(fmt::format("order {:08x} of push {} row {}", i * 2654435761u, j, i));
        }
        // The views are taken once texts is complete, because growing that vector moves its
        // strings and can move their bytes.
        for (const std::string& t : texts) s.push_back({t.data(), t.size()});
        columns = {{"n", zdr_column_type_int64, n.data()}, {"s", zdr_column_type_string, s.data()}};
        table.name = name.c_str();
        table.data = {rows_per_push, columns.size(), ts.data(), columns.data()};
    }
};

struct expected_row {
    std::int64_t seconds, nanoseconds, n;
    std::string s;
    friend bool operator==(const expected_row&, const expected_row&) = default;
};

// Buckets in time order; in each, push 0's rows, then push 1's, ...
std::vector<expected_row> expected_rows()
{
    std::vector<expected_row> out;
    const std::int64_t shard_ns = one_minute * 1'000'000;
    // The bound lies just past the last row, so the loop also visits the shard 600 s after the
    // base, which takes no rows.
    const std::int64_t last = base_ns + static_cast<std::int64_t>(rows_per_push) * row_step_ns + 10;
    for (std::int64_t shard = base_ns / shard_ns * shard_ns; shard <= last; shard += shard_ns)
        for (std::size_t j = 0; j < pushes; ++j)
            for (std::size_t i = 0; i < rows_per_push; ++i) {
                const std::int64_t at =
                    base_ns + static_cast<std::int64_t>(i) * row_step_ns + static_cast<std::int64_t>(j);
                // Shards are half open: a row exactly 60 s after the base belongs to the second
                // shard, not the first.
                if (at < shard || at >= shard + shard_ns) continue;
                out.push_back({at / 1'000'000'000, at % 1'000'000'000, static_cast<std::int64_t>(j * rows_per_push + i),
                               fmt::format("order {:08x} of push {} row {}", i * 2654435761u, j, i)});
            }
    return out;
}

std::vector<expected_row> stored_rows(node::node_core& core, const std::string& table)
{
    std::vector<expected_row> out;
    for (const node::pushed_row& r : node::pushed_rows(core, table)) {
        // A row with another number of cells empties the whole result, which then fails the test's
        // size check.
        if (r.cells.size() != 2) return {};
        out.push_back(
            {r.seconds, r.nanoseconds, std::get<std::int64_t>(r.cells[0]), std::get<std::string>(r.cells[1])});
    }
    return out;
}

TEST(push_waves_side_by_side, compressed_waves_from_several_handles_store_every_row_once_in_push_order)
{
    constexpr std::size_t handles = 3;
    const std::vector<expected_row> expected = expected_rows();
    ASSERT_EQ(expected.size(), rows_per_push * pushes);
    for (const bool sealed : {false, true}) {
        SCOPED_TRACE(sealed ? "sealed" : "clear");
        const node::test_credentials creds = node::test_credentials::generate();
        node::node_options options;
        if (sealed) options.security = creds.node_side();
        node::node_cluster cluster{options};
        std::vector<zdr_handle_t> h(handles, nullptr);
        for (std::size_t k = 0; k < handles; ++k) {
            ASSERT_EQ(zdr_open(&h[k], 0), zdr_e_ok);
            ASSERT_EQ(zdr_option_set_timeout(h[k], 60000), zdr_e_ok);
            ASSERT_EQ(zdr_option_set_compression(h[k], 1), zdr_e_ok);
            if (sealed) {
                ASSERT_EQ(node::use_sealed_channel(h[k], creds), zdr_e_ok);
            }
            ASSERT_EQ(zdr_connect(h[k], cluster.uri().c_str()), zdr_e_ok) << h[k]->last_error().second;
            const client::column_info_text columns[] = {
                {"$timestamp", 3, nullptr}, {"n", 2, nullptr}, {"s", 4, nullptr}};
            // One table per handle keeps the order inside a bucket defined: its pushes come from
            // one thread, one after the other.
            ASSERT_EQ(client::create_table(*h[k], zdr::make_entry_id("waves/" + std::to_string(k)), one_minute, 0,
                                           columns, false),
                      zdr_e_ok);
        }
        // Counted after the set-up, so that connecting and creating tables do not add to the
        // differences below.
        const std::uint64_t before = cluster.node(0).requests(), sealed_before = cluster.node(0).sealed_requests();
        // Each push writes a slot of its own, so the threads need no lock: handle 1, push 2 writes
        // slot 5.
        std::vector<zdr_error_t> results(handles * pushes, zdr_e_ok);
        std::vector<std::thread> threads;
        // k is captured by value because the loop changes it while the threads run.
        for (std::size_t k = 0; k < handles; ++k)
            threads.emplace_back([&, k] {
                const std::string name = "waves/" + std::to_string(k);
                for (std::size_t j = 0; j < pushes; ++j) {
                    const wave_batch batch{name, j};
                    results[k * pushes + j] =
                        zdr_exp_batch_push_with_options(h[k], zdr_exp_batch_push_fast, &batch.table, nullptr, 1);
                }
            });
        for (std::thread& t : threads) t.join();
        for (std::size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], zdr_e_ok) << i;
        // Several waves a push: more messages than pushes.
        EXPECT_GT(cluster.node(0).requests() - before, 2 * handles * pushes);
        if (sealed) {
            EXPECT_EQ(cluster.node(0).sealed_requests() - sealed_before, cluster.node(0).requests() - before);
        }
        for (std::size_t k = 0; k < handles; ++k) {
            SCOPED_TRACE(k);
            const std::vector<expected_row> stored = stored_rows(cluster.node(0).core(), "waves/" + std::to_string(k));
            ASSERT_EQ(stored.size(), expected.size());
            // Looking for the first difference reports one row index instead of printing 90000
            // rows; the size check above keeps both lists in range.
            std::size_t first_difference = 0;
            while (first_difference < stored.size() && stored[first_difference] == expected[first_difference])
                ++first_difference;
            EXPECT_EQ(first_difference, expected.size()) << "the first row that differs";
        }
        for (zdr_handle_t handle : h) EXPECT_EQ(zdr_close(handle), zdr_e_ok);
    }
}

} // namespace
} // namespace test_push_waves_side_by_side
