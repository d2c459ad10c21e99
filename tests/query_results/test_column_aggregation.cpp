// Whole-column aggregation: result types, the kernel dispatch by storage,
// and the one row with its state.
#include <cmath>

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
        EXPECT_EQ(aggregation_result_type(c.kind, c.type), c.result) << int(c.kind) << " " << c.type;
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

    // The single row of an unsupported state is null, its state kept.
    std::shared_ptr<timestamped_column> out;
    apply_aggregation(out, strings, 3);
    EXPECT_EQ(out->type, 5);
    ASSERT_EQ(out->size(), 1u);
    EXPECT_TRUE(std::get<buffer_values>(out->values).values[0]->empty());
    EXPECT_EQ(out->states.begin()->second.tag(), agg::alt::invalid);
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

    // Timestamp rows have no fold yet.
    timestamped_column times{3};
    times.append_value_at_end({1, 0}, value_cell::of_timestamp({5, 0}));
    EXPECT_THROW(apply_aggregation(out, times, 2), zdr::api_error_exception);
}

} // namespace
