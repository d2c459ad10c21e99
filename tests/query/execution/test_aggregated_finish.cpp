// Finished values read where the group states stand: for every state the
// shortcut takes, the same cell as the general road (the partial result
// finished by its aggregation, then made a cell), checked against values
// worked out by hand; every other state is left to the general road.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zdr/query/execution/aggregated_finish.hpp"
#include "zdr/query_results/column/finalize_cell.hpp"

namespace test_aggregated_finish {

namespace {

using namespace zdr::aggregation;
using zdr::aggregation_type;
using zdr::query::value_cell;

// Also the int64 null, so a sum over no int64 and a true sum of this value give the same cell.
constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t highest = std::numeric_limits<std::int64_t>::max();
const double nan_v = std::numeric_limits<double>::quiet_NaN();

// The record is used without a check, so each kind in the tables below must have one.
finalize_step step_of(aggregation_type kind) { return find_aggregation_record(kind)->finalize; }

// Doubles are compared by their bits, which tells -0.0 from 0.0 and lets an expected NaN match, as
// == would not.
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

struct case_row {
    const char* what;
    aggregation_type kind;
    partial_result state;
    // The cell worked out by hand.
    std::int32_t type;
    // The payload as two raw words. Counts, int64 values and the bits of a double sit in the
    // first, with 0 in the second. A timestamp uses both: seconds -1 and nanoseconds 5 give all
    // ones and 5.
    std::uint64_t first;
    std::uint64_t second;
};

TEST(AggregatedFinish, CommonStatesGiveTheGeneralRoadsCells)
{
    // The time of the data points, chosen unlike any expected value: the cell of a min, max or
    // first carries the point's value, so this time must not show up in it.
    const zdr::timespec t{-5, 999'999'999};
    // Having no state differs from a state with count 0. A sum without state is a none cell, type
    // -1, while a sum with count 0 keeps its type and gives NaN or the int64 null, ignoring the
    // stored 7.0 or 9. A mean with count 0 is none again. With count 4 and sum -10.0 the mean is
    // -2.5.
    const std::vector<case_row> rows = {
        {"count of none", aggregation_type::count, partial_result{}, 4, 0, 0},
        {"count", aggregation_type::count, make_partial<alt::count>(count_state{highest}), 4,
         static_cast<std::uint64_t>(highest), 0},
        {"sum of none", aggregation_type::sum, partial_result{}, -1, 0, 0},
        {"sum of doubles", aggregation_type::sum, make_partial<alt::count_double>(count_value<double>{3, -2.5}), 0,
         bits(-2.5), 0},
        {"sum of no double", aggregation_type::sum, make_partial<alt::count_double>(count_value<double>{0, 7.0}), 0,
         bits(nan_v), 0},
        {"sum of int64", aggregation_type::sum,
         make_partial<alt::count_double_int64>(count_double_int64{2, 1e19, lowest}), 2,
         static_cast<std::uint64_t>(lowest), 0},
        {"sum of no int64", aggregation_type::sum, make_partial<alt::count_double_int64>(count_double_int64{0, 0, 9}),
         2, static_cast<std::uint64_t>(lowest), 0},
        {"mean of none", aggregation_type::arithmetic_mean, partial_result{}, -1, 0, 0},
        {"mean", aggregation_type::arithmetic_mean, make_partial<alt::count_double>(count_value<double>{4, -10.0}), 0,
         bits(-2.5), 0},
        {"mean of no value", aggregation_type::arithmetic_mean,
         make_partial<alt::count_double>(count_value<double>{0, 1.0}), -1, 0, 0},
        {"min of none", aggregation_type::min, partial_result{}, -1, 0, 0},
        {"min double", aggregation_type::min, make_partial<alt::double_point>(data_point<double>{t, -0.0, 2}), 0,
         bits(-0.0), 0},
        {"max int64", aggregation_type::max, make_partial<alt::int64_point>(data_point<std::int64_t>{t, lowest, 1}), 2,
         static_cast<std::uint64_t>(lowest), 0},
        {"first timestamp", aggregation_type::first,
         make_partial<alt::timestamp_point>(data_point<zdr::timespec>{t, zdr::timespec{-1, 5}, 1}), 3,
         static_cast<std::uint64_t>(std::int64_t{-1}), 5},
    };
    for (const case_row& row : rows) {
        group_state held{row.state};
        value_cell cell;
        // Stops the test when the state is refused, since the cell would then have nothing to
        // compare.
        ASSERT_TRUE(zdr::query::finished_in_place(held, step_of(row.kind), cell)) << row.what;
        EXPECT_EQ(cell.type, row.type) << row.what;
        EXPECT_EQ(cell.first, row.first) << row.what;
        EXPECT_EQ(cell.second, row.second) << row.what;
        // The general road gives the same cell.
        partial_result state = row.state;
        // Declared beside the general cell so that it lives until the comparisons below are done.
        result_value finished;
        const value_cell general =
            zdr::query::finalize_partial_result(state, static_cast<std::uint8_t>(row.kind), finished);
        // Checked against the general road as well as the hand-made row, so a failure shows
        // whether the shortcut alone is off or both roads differ from the table.
        EXPECT_EQ(general.type, cell.type) << row.what;
        EXPECT_EQ(general.first, cell.first) << row.what;
        EXPECT_EQ(general.second, cell.second) << row.what;
    }
}

// States the shortcut does not take: a mean of int64 sums (a 128-bit
// division), texts, states of other kinds, the invalid state, and a state
// its aggregation cannot finish.
TEST(AggregatedFinish, OtherStatesTakeTheGeneralRoad)
{
    const zdr::timespec t{1, 0};
    // The stored state decides as much as the aggregation does: a mean over a double sum is taken
    // in place above, yet over an int64 sum it is refused here, and min is refused when it meets a
    // count and sum instead of a point.
    const std::vector<std::pair<aggregation_type, partial_result>> rows = {
        {aggregation_type::arithmetic_mean, make_partial<alt::count_double_int64>(count_double_int64{2, 3.0, 3})},
        {aggregation_type::first,
         make_partial<alt::string_point>(data_point<shared_bytes>{t, make_shared_bytes("x"), 1})},
        {aggregation_type::count, make_partial<alt::invalid>(invalid_state{})},
        {aggregation_type::sum, make_partial<alt::invalid>(invalid_state{})},
        {aggregation_type::min, make_partial<alt::count_double>(count_value<double>{1, 1.0})},
        {aggregation_type::sample_variance, partial_result{}},
    };
    for (const auto& [kind, state] : rows) {
        value_cell cell;
        // Only the refusal is checked. What the cell holds afterwards is left open, so callers
        // should not read it after a false.
        EXPECT_FALSE(zdr::query::finished_in_place(group_state{state}, step_of(kind), cell))
            << static_cast<int>(kind) << " " << state.index();
    }
}

} // namespace

} // namespace test_aggregated_finish
