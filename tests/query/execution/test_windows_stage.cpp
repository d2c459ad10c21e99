// The windows stage: each table's columns reach the window functions in time
// order, reordered together, rows with equal times keeping their order; a
// table whose columns are not rows of one length is left alone. Expected
// orders are worked out by hand in the comments.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/query/execution/select_fixture.hpp"
#include "zdr/query/execution/select_stages.hpp"

namespace test_windows_stage {

namespace {

using namespace zdr::query;
using namespace zdr::test::select_fixture;

std::vector<std::int64_t> values_of(const aggregated_column_map& columns, const std::string& table,
                                    const std::string& name)
{
    const auto& v = std::get<int64_values>(columns.at(bare_column_key(table, name))->values).values;
    return {v.begin(), v.end()};
}

std::vector<std::int64_t> seconds_of(const aggregated_column_map& columns, const std::string& table,
                                     const std::string& name)
{
    std::vector<std::int64_t> out;
    for (const zdr::timespec& t : std::get<int64_values>(columns.at(bare_column_key(table, name))->values).timestamps)
        out.push_back(t.tv_sec);
    return out;
}

TEST(WindowsStage, EachTablesRowsGoInTimeOrderTogether)
{
    table_cluster cluster;
    select_plan plan;
    result_map output;
    std::uint64_t points = 0;
    std::vector<std::string> messages;
    std::optional<query_result> rows;
    select_run run{cluster, plan, nullptr, &messages, &rows, output, points};

    // t: times 3, 1, 3, 2 (as a grouping may leave them); a and b its rows.
    const std::vector<zdr::timespec> times{{3, 0}, {1, 0}, {3, 0}, {2, 0}};
    run.columns[bare_column_key("t", "a")] = int64_column(times, {30, 10, 31, 20});
    run.columns[bare_column_key("t", "b")] = int64_column(times, {0, 1, 2, 3});
    // u: one column of three rows and one of two: not rows of one table.
    const std::vector<zdr::timespec> three{{2, 0}, {1, 0}, {0, 0}};
    run.columns[bare_column_key("u", "c")] = int64_column(three, {2, 1, 0});
    run.columns[bare_column_key("u", "d")] = int64_column({{1, 0}, {0, 0}}, {1, 0});
    run.tables = {"t", "u"};

    ASSERT_EQ(order_rows_for_windows(run), zdr_e_ok);
    // Rows by time 1, 2, 3, 3: the two rows at 3 keep their order (30 before 31).
    EXPECT_EQ(values_of(run.columns, "t", "a"), (std::vector<std::int64_t>{10, 20, 30, 31}));
    EXPECT_EQ(values_of(run.columns, "t", "b"), (std::vector<std::int64_t>{1, 3, 0, 2}));
    EXPECT_EQ(seconds_of(run.columns, "t", "b"), (std::vector<std::int64_t>{1, 2, 3, 3}));
    EXPECT_EQ(values_of(run.columns, "u", "c"), (std::vector<std::int64_t>{2, 1, 0}));
    EXPECT_EQ(values_of(run.columns, "u", "d"), (std::vector<std::int64_t>{1, 0}));
}

} // namespace

} // namespace test_windows_stage
