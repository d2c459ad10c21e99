// REPAIR TABLE and ANALYZE against three node doubles whose answers a test
// sets (maintenance_faults.hpp): how the nodes' answers become one row per
// table. Expected values are worked out by hand from the counts set here.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/node/maintenance_faults.hpp"
#include "tests/support/node_ring.hpp"
#include "zdr/api/run_query.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/zdr_api.h"

namespace test_maintenance_cluster {

namespace {

namespace node = zdr::test::node;

class MaintenanceCluster : public ::testing::Test {
protected:
    MaintenanceCluster()
    {
        handle_ = ring_.connect(connected_);
        run_ok("CREATE TABLE t ($timestamp TIMESTAMP, p DOUBLE) SHARD_SIZE = 1h");
    }

    void run_ok(const std::string& text)
    {
        zdr_query_result_t* view = nullptr;
        EXPECT_EQ(zdr::query::run_query(*handle_, text.data(), text.data() + text.size(), &view), zdr_e_ok) << text;
        if (view != nullptr) handle_->tracker().untrack(view);
    }

    // The rows of a statement's result, each cell printed: text as is,
    // int64 and count in decimal, a timestamp as "seconds.nanoseconds".
    std::vector<std::string> rows_of(const std::string& text)
    {
        zdr_query_result_t* view = nullptr;
        const zdr_error_t code = zdr::query::run_query(*handle_, text.data(), text.data() + text.size(), &view);
        EXPECT_EQ(code, zdr_e_ok) << text;
        std::vector<std::string> rows;
        if (view == nullptr) return rows;
        for (std::uint64_t r = 0; r < view->row_count; ++r) {
            std::string line;
            for (std::uint64_t c = 0; c < view->column_count; ++c) {
                const zdr_query_cell_t& cell = view->rows[r][c];
                if (c != 0) line += '|';
                switch (cell.type) {
                case zdr_query_cell_string: line.append(cell.payload.string.data, cell.payload.string.length); break;
                case zdr_query_cell_int64: line += std::to_string(cell.payload.int64_); break;
                case zdr_query_cell_count: line += std::to_string(cell.payload.count); break;
                case zdr_query_cell_timestamp:
                    line += fmt::format("{}.{:09}", cell.payload.timestamp.tv_sec, cell.payload.timestamp.tv_nsec);
                    break;
                default: line += "?"; break;
                }
            }
            rows.push_back(std::move(line));
        }
        handle_->tracker().untrack(view);
        return rows;
    }

    node::maintenance_faults& faults(std::size_t i) { return ring_.core(i).state<node::maintenance_faults>(); }

    zdr::test::node_ring ring_{{.nodes = 3, .timeout_ms = 10000, .parallelism = 0}};
    std::unique_ptr<zdr::client::handle> handle_;
    zdr_error_t connected_ = zdr_e_ok;
};

TEST_F(MaintenanceCluster, RepairSumsEveryNodesCountsAndLeavesTheThirdOut)
{
    // Node i answers c1..c6 = i+1, 10(i+1), 1000, 2, 3, 4 (the table holds no
    // row, so nothing else is counted). Sums: 6, 60, 3000, 6, 9, 12.
    for (std::size_t i = 0; i < 3; ++i) faults(i).set_repair_counts("t", {i + 1, 10 * (i + 1), 1000, 2, 3, 4});
    // count = c1 + c4 = 12; error count = c2 + c5 + c6 = 81; c3 nowhere.
    EXPECT_EQ(rows_of("REPAIR TABLE t"), (std::vector<std::string>{"t|12|81"}));
}

TEST_F(MaintenanceCluster, AnalyzeShowsTheFirstListOfBrokenShardsRead)
{
    faults(1).set_broken("t", {{1500, 3}, {-2500, 1}});
    faults(2).set_broken("t", {{7000, 2}});
    const std::vector<std::string> rows = rows_of("ANALYZE * FROM t");
    // 1500 ms is 1.5 s; -2500 ms is 2.5 s before 1970: (-3 s, 0.5 s).
    const std::vector<std::string> from_node_1 = {"t|1.500000000|3", "t|-3.500000000|1"};
    const std::vector<std::string> from_node_2 = {"t|7.000000000|2"};
    EXPECT_TRUE(rows == from_node_1 || rows == from_node_2) << fmt::format("{}", fmt::join(rows, "; "));
}

TEST_F(MaintenanceCluster, AnalyzeWithoutBrokenShardsAddsNoRow) { EXPECT_TRUE(rows_of("ANALYZE * FROM t").empty()); }

} // namespace

} // namespace test_maintenance_cluster
