// One handle shared by many threads: four times as many readers as the
// handle's per-address connection limit, and a pusher beside them. A statement
// holds a connection while it asks for another (its timestamp request is
// written before its column listing), so callers that waited for each
// other's connections would end with the time-out; every call must go
// through, and each reader's counts must only grow. Rings of one node
// (requests on the calling thread) and of three (batches on the event loop).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/node_ring.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/zdr_api.h"

namespace shared_handle_tests {
namespace {

using zdr::test::node_ring;

// Each pool may hold half the soft limit per node: 2 here.
constexpr std::uint64_t soft_limit = 4;
constexpr int readers = 4 * soft_limit;
constexpr int statements_per_reader = 12;
constexpr int pushes = 12;
// Each push: 10 rows, two of them null in v.
constexpr int rows_per_push = 10;
constexpr std::int64_t counted_per_push = 8;
// Short, so that a caller stuck behind another ends the test quickly.
constexpr std::int32_t timeout_ms = 3000;

std::string hex(zdr_error_t code)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(code));
    return text;
}

class shared_handle : public ::testing::TestWithParam<std::size_t> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(zdr_open(&h, 0), zdr_e_ok);
        ASSERT_EQ(zdr_option_set_timeout(h, timeout_ms), zdr_e_ok);
        ASSERT_EQ(zdr_option_set_connection_per_address_soft_limit(h, soft_limit), zdr_e_ok);
        const std::string uri = ring.uri();
        ASSERT_EQ(zdr_connect(h, uri.c_str()), zdr_e_ok);
        zdr_query_result_t* r = nullptr;
        ASSERT_EQ(
            zdr_query(h, "CREATE TABLE shared_t ($timestamp TIMESTAMP, v DOUBLE, note STRING) SHARD_SIZE = 1h", &r),
            zdr_e_ok);
        EXPECT_EQ(zdr_release(h, r), zdr_e_ok);
    }
    void TearDown() override { EXPECT_EQ(zdr_close(h), zdr_e_ok); }

    // count(v) of the table, or -1 with the failure recorded.
    std::int64_t count_v(std::string& failure)
    {
        zdr_query_result_t* r = nullptr;
        const zdr_error_t code = zdr_query(h, "SELECT count(v) FROM shared_t", &r);
        std::int64_t n = -1;
        if (code != zdr_e_ok) {
            failure = "SELECT failed with " + hex(code);
            if (r != nullptr) failure += ": " + std::string{r->message.data, r->message.length};
        } else if (r == nullptr || r->row_count != 1 || r->column_count != 1) {
            failure = "SELECT gave no single cell";
        } else {
            const zdr_query_cell_t& cell = r->rows[0][0];
            if (cell.type == zdr_query_cell_int64)
                n = cell.payload.int64_;
            else if (cell.type == zdr_query_cell_count)
                n = static_cast<std::int64_t>(cell.payload.count);
            else
                failure = "count(v) has cell type " + std::to_string(cell.type);
        }
        zdr_release(h, r);
        return n;
    }

    // Push `k`: rows one second apart in hour k of 2024-03-12, the 4th and
    // 9th null in v, the last note empty.
    zdr_error_t push(int k)
    {
        zdr_timespec_t times[rows_per_push];
        double v[rows_per_push];
        zdr_string_t note[rows_per_push];
        static const std::string text = "trade note \xc3\xa9 with a longer tail to fill the string column";
        for (int i = 0; i < rows_per_push; ++i) {
            times[i] = zdr_timespec_t{1710201600 + k * 3600 + i, i * 1000};
            v[i] = (i == 3 || i == 8) ? NAN : (i % 2 == 0 ? -1.0e300 : 1.0e-300) * (k + 1);
            note[i] = i == rows_per_push - 1 ? zdr_string_t{"", 0} : zdr_string_t{text.data(), text.size()};
        }
        const zdr_exp_batch_push_column_t columns[] = {{"v", zdr_column_type_double, v},
                                                       {"note", zdr_column_type_string, note}};
        zdr_exp_batch_push_table_t table{};
        table.name = "shared_t";
        table.data.row_count = rows_per_push;
        table.data.column_count = 2;
        table.data.timestamps = times;
        table.data.columns = columns;
        return zdr_exp_batch_push_with_options(h, zdr_exp_batch_push_transactional, &table, nullptr, 1);
    }

    node_ring ring{zdr::test::ring_options{.nodes = GetParam()}};
    zdr_handle_t h = nullptr;
};

TEST_P(shared_handle, readers_and_a_pusher_four_times_the_pool_limit_all_go_through)
{
    std::mutex lock;
    std::vector<std::string> failures;
    const auto fail = [&](std::string text) {
        std::lock_guard guard{lock};
        failures.push_back(std::move(text));
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < readers; ++t) {
        threads.emplace_back([&, t] {
            std::int64_t last = 0;
            for (int i = 0; i < statements_per_reader; ++i) {
                std::string failure;
                const std::int64_t n = count_v(failure);
                if (n < 0) {
                    fail("reader " + std::to_string(t) + " statement " + std::to_string(i) + ": " + failure);
                    return;
                }
                if (n < last || n > pushes * counted_per_push)
                    fail("reader " + std::to_string(t) + " read " + std::to_string(n) + " after " +
                         std::to_string(last));
                last = n;
            }
        });
    }
    threads.emplace_back([&] {
        for (int k = 0; k < pushes; ++k) {
            if (const zdr_error_t code = push(k); code != zdr_e_ok) {
                fail("push " + std::to_string(k) + " failed with " + hex(code));
                return;
            }
        }
    });
    for (auto& t : threads) t.join();
    for (const std::string& f : failures) ADD_FAILURE() << f;

    std::string failure;
    EXPECT_EQ(count_v(failure), pushes * counted_per_push) << failure;
    // Every synchronous request gave its connection back before its call
    // returned; at most the limit's number stay open per node.
    for (const auto& arc : ring.cluster().ring()) {
        const auto counts = h->broker().sync_pool().counts(arc.node.endpoint);
        EXPECT_EQ(counts.busy, 0u);
        EXPECT_LE(counts.free, soft_limit / 2);
    }
}

INSTANTIATE_TEST_SUITE_P(rings, shared_handle, ::testing::Values(std::size_t{1}, std::size_t{3}),
                         [](const auto& info) { return std::to_string(info.param) + "_nodes"; });

} // namespace
} // namespace shared_handle_tests
