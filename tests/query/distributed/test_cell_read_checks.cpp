// A node's reply whose row offsets decrease inside a bucket fails the read,
// whether its rows are written straight as result cells (checked by the
// threads that write them, a large bucket in ranges of rows) or built into
// result columns. The node double sends one row of a bucket with an offset
// one below the row before it (select_reply_fault); rows placed by hand.
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/log/log_capture.hpp"
#include "tests/query/distributed/hand_rows_fixture.hpp"
#include "tests/support/node/ops_select.hpp"
#include "zdr/query/table_reads.hpp"
#include "zdr/zdr_api.h"

namespace test_cell_read_checks {

namespace {

using namespace zdr::query;
namespace node = zdr::test::node;
using zdr::kernel::column_type;

constexpr const char* unsorted_message = "got unsorted time offsets in the bucket for table ticks";

class CellReadChecks : public zdr::test::tables::hand_rows {
protected:
    void SetUp() override
    {
        hand_rows::SetUp();
        description = create("ticks", {{"v", column_type::int64}, {"p", column_type::double_}});
    }

    void TearDown() override
    {
        for (std::size_t i = 0; i < 3; ++i) set_fault(i, std::nullopt);
        hand_rows::TearDown();
    }

    // Rows i = first .. last - 1 in shard 0 s of node 0, 5 us apart: v = i,
    // p = i / 4.
    void put_ticks(std::int64_t first, std::int64_t last)
    {
        std::vector<node::table_row> rows;
        rows.reserve(static_cast<std::size_t>(last - first));
        for (std::int64_t i = first; i < last; ++i)
            rows.push_back(row_at(0, i * 5000, {i, static_cast<double>(i) / 4}));
        put_rows(0, description, 0, std::move(rows));
    }

    void set_fault(std::size_t i, std::optional<std::size_t> at)
    {
        auto& fault = core(i).state<node::select_reply_fault>();
        std::lock_guard guard{fault.lock};
        fault.descend_at = at;
    }

    // The read of every row, as cells (v, p, $timestamp) or as columns.
    zdr_error_t read(bool as_cells, table_read_cells& cells)
    {
        table_read r;
        r.table = zdr::make_named_id("ticks");
        r.columns = {"$timestamp", "v", "p"};
        r.ranges = {{{0, 0}, {10, 0}}};
        cells.sources = {1, 2, 0};
        if (as_cells) r.cells = &cells;
        client_cluster_operations port{*h};
        return port.read_table(r);
    }

    node::table description;
};

// Without the fault every row comes back in order, as cells and as columns;
// with it, each place fails both reads with the node's table named in the log.
TEST_F(CellReadChecks, ADecreasingOffsetFailsTheRead)
{
    struct fault_case {
        std::int64_t rows;
        std::size_t at;
        const char* where;
    };
    // 200,000 rows of three columns are 14 MB of cells: written by several
    // threads, in 6 ranges of rows (the third begins at row 100,000).
    const fault_case cases[] = {
        {10, 3, "a short bucket"},
        {10, 9, "the last row of a short bucket"},
        {200'000, 100'000, "the first row of a range of a large bucket"},
        {200'000, 100'001, "inside a range of a large bucket"},
        {200'000, 1, "the second row of a large bucket"},
        {200'000, 199'999, "the last row of a large bucket"},
    };
    zdr::test::log_capture logs;
    std::int64_t placed = 0;
    for (const fault_case& c : cases) {
        SCOPED_TRACE(c.where);
        if (c.rows != placed) {
            put_ticks(placed, c.rows);
            placed = c.rows;
        }
        set_fault(0, std::nullopt);
        for (const bool as_cells : {true, false}) {
            table_read_cells cells;
            ASSERT_EQ(read(as_cells, cells), zdr_e_ok) << as_cells;
            if (!as_cells) continue;
            ASSERT_EQ(cells.rows.row_count(), static_cast<std::uint64_t>(c.rows));
            for (std::int64_t i = 0; i < c.rows; i += c.rows / 10) {
                const zdr_query_cell_t* row = cells.rows.rows[static_cast<std::size_t>(i)];
                ASSERT_EQ(row[0].payload.int64_, i);
                ASSERT_EQ(row[2].payload.timestamp.tv_nsec, i * 5000);
            }
        }

        set_fault(0, c.at);
        for (const bool as_cells : {true, false}) {
            logs.clear();
            table_read_cells cells;
            EXPECT_EQ(read(as_cells, cells), zdr_e_invalid_reply) << as_cells;
            EXPECT_FALSE(cells.written) << as_cells;
            const std::vector<std::string> messages = logs.messages();
            EXPECT_NE(std::find(messages.begin(), messages.end(), unsorted_message), messages.end()) << as_cells;
        }
    }
}

} // namespace

} // namespace test_cell_read_checks
