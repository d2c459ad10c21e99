// Whole-column aggregation: result types, the kernel dispatch by storage,
// and the one row with its state.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "zdr/query_results/operations/column_aggregation.hpp"
#include "zdr/sys/result_code.hpp"

namespace {

using namespace zdr::query;
namespace agg = zdr::aggregation;

TEST(ColumnAggregation, ResultTypes)
{
    const struct {
        std::uint8_t kind;
        std::int32_t type, result;
    } cases[] = {
        {9, 2, 2},   {8, 5, 4},   {41, 2, 0},  {49, 0, 3}, {38, 5, 10}, {38, 3, 9},
        {38, 4, -1}, {23, 2, -1}, {60, 2, -1}, {39, 5, 2}, {21, 1, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(aggregation_result_column_type(c.kind, c.type), c.result) << int(c.kind) << " " << c.type;
}

TEST(ColumnAggregation, StoragesWithoutFoldGiveEmptyOrInvalidState)
{
    timestamped_column strings{5};
    EXPECT_EQ(aggregate_column(12, strings.values).tag(), agg::alt::empty); // max, no rows
    strings.append_value_at_end({1, 0}, value_cell::of_bytes("a", 1));
    EXPECT_EQ(aggregate_column(12, strings.values).tag(), agg::alt::invalid);

    timestamped_column arrays{6};
    const double xs[] = {1.0};
    arrays.append_value_at_end({1, 0}, value_cell::of_array(6, xs, 1));
    EXPECT_EQ(aggregate_column(5, arrays.values).tag(), agg::alt::invalid);

    // An unsupported state cannot be finished: the aggregation fails
    // rather than giving a null row in its place.
    std::shared_ptr<timestamped_column> out;
    EXPECT_THROW(apply_aggregation(out, strings, 3), zdr::api_exception);
}

TEST(ColumnAggregation, FoldsEveryRowIntoOneRow)
{
    timestamped_column ints{2};
    for (std::int64_t v : {std::int64_t{4}, int64_null, std::int64_t{6}})
        ints.append_value_at_end({v, 0}, value_cell::of_int64(v));

    std::shared_ptr<timestamped_column> out;
    apply_aggregation(out, ints, 8);
    EXPECT_EQ(out->type, 4);
    EXPECT_EQ(out->aggregation, 8);
    ASSERT_EQ(out->size(), 1u);
    EXPECT_EQ(std::get<int64_values>(out->values).values[0], 2);
    EXPECT_TRUE(zdr::is_null(std::get<int64_values>(out->values).timestamps[0]));
    EXPECT_EQ(out->states.size(), 1u);

    // A sum over doubles skips the NaN row.
    timestamped_column doubles{0};
    for (double v : {1.5, std::nan(""), 2.0}) doubles.append_value_at_end({1, 0}, value_cell::of_double(v));
    apply_aggregation(out, doubles, 9);
    ASSERT_EQ(out->size(), 1u);
    EXPECT_DOUBLE_EQ(std::get<double_values>(out->values).values[0], 3.5);

    // Timestamp rows fold like numbers.
    timestamped_column times{3};
    times.append_value_at_end({1, 0}, value_cell::of_timestamp({5, 0}));
    apply_aggregation(out, times, 2);
    ASSERT_EQ(out->size(), 1u);
    EXPECT_EQ(std::get<timestamp_values>(out->values).values[0], (zdr::timespec{5, 0}));
}

// Byte strings and timestamps, worked out by hand. Rows out of time order,
// with a null among them: first and last go by the row timestamps, the
// others by value; abs_min and abs_max by the distance from the epoch.
TEST(ColumnAggregation, ByteStringsAndTimestamps)
{
    timestamped_column strings{5};
    strings.append_value_at_end({3, 0}, value_cell::of_bytes("b", 1));
    strings.append_value_at_end({1, 0}, value_cell::of_bytes("a", 1));
    strings.append_value_at_end({2, 0}, value_cell::null());
    strings.append_value_at_end({4, 0}, value_cell::of_bytes("a", 1));

    const auto text_of = [](const agg::partial_result& p) {
        const auto& point = std::get<agg::alt::string_point>(p.as_variant());
        return std::string(reinterpret_cast<const char*>(point.value->data()), point.value->size());
    };
    EXPECT_EQ(text_of(aggregate_column(6, strings.values, 5)), "a"); // first: the row at 1 s
    EXPECT_EQ(std::get<agg::alt::string_point>(aggregate_column(11, strings.values, 5).as_variant()).timestamp,
              (zdr::timespec{4, 0})); // last
    EXPECT_EQ(aggregate_column(6, strings.values, 1).tag(), agg::alt::blob_point);
    EXPECT_EQ(std::get<agg::alt::count>(aggregate_column(5, strings.values, 5).as_variant()).count, 3);
    EXPECT_EQ(std::get<agg::alt::counts_bytes>(aggregate_column(9, strings.values, 5).as_variant()).size(), 2u);
    const auto adjacent = aggregate_column(3, strings.values, 5);
    EXPECT_EQ(std::get<agg::alt::adjacent_bytes>(adjacent.as_variant()).changes, 2); // b, then a before it, then a
    EXPECT_EQ(std::get<agg::alt::array_bytes>(aggregate_column(4, strings.values, 5).as_variant()).values->size(), 3u);
    EXPECT_EQ(aggregate_column(0, strings.values, 5).tag(), agg::alt::invalid);
    EXPECT_EQ(aggregate_column(14, strings.values, 5).tag(), agg::alt::empty);

    std::shared_ptr<timestamped_column> out;
    apply_aggregation(out, strings, 8); // count of a string column
    EXPECT_EQ(out->type, 4);
    EXPECT_EQ(std::get<int64_values>(out->values).values[0], 3);

    timestamped_column times{3};
    times.append_value_at_end({1, 0}, value_cell::of_timestamp({5, 0}));
    times.append_value_at_end({2, 0}, value_cell::of_timestamp(zdr::null_timespec));
    times.append_value_at_end({3, 0}, value_cell::of_timestamp({-7, 500'000'000}));
    times.append_value_at_end({4, 0}, value_cell::of_timestamp({2, 0}));
    const struct {
        std::uint8_t kind;
        zdr::timespec expected;
    } cases[] = {
        {2, {-7, 500'000'000}},  // min
        {3, {5, 0}},             // max
        {16, {2, 0}},            // abs_min: 2 s from the epoch
        {17, {-7, 500'000'000}}, // abs_max: 6.5 s from the epoch
        {0, {5, 0}},             // first
        {1, {2, 0}},             // last
    };
    for (const auto& c : cases) {
        apply_aggregation(out, times, c.kind);
        ASSERT_EQ(out->size(), 1u) << int(c.kind);
        EXPECT_EQ(std::get<timestamp_values>(out->values).values[0], c.expected) << int(c.kind);
    }
    apply_aggregation(out, times, 22); // distinct_count
    EXPECT_EQ(std::get<int64_values>(out->values).values[0], 3);
}

} // namespace
