// Merged group maps as result columns: one row per group in key order,
// bucket, key and finished value, by hand.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zdr/query_results/grouping/group_map_columns.hpp"

namespace test_group_map_columns {

namespace {

namespace agg = zdr::aggregation;
namespace q = zdr::query;
namespace g = zdr::query::grouping;
using q::result_type;

// Covers the time-grouped case: each of the three groups has a real bucket, and two share bucket
// 0, so both levels of the ordering are exercised.
TEST(GroupMapColumns, RowsInKeyOrderWithBucketKeyAndValue)
{
    // Given out of order: the map sorts by bucket, then key.
    const q::int64_group_map counts{
        {q::int64_group_key{{60, 0}, 7}, agg::make_partial<agg::alt::count>(agg::count_state{3})},
        {q::int64_group_key{{0, 0}, 9}, agg::make_partial<agg::alt::count>(agg::count_state{1})},
        {q::int64_group_key{{0, 0}, -2}, agg::partial_result{}},
    };
    // The double_value code passed here does not decide the result type: for a count, the values
    // come back as int64 and the column is typed count, as checked below. The final true goes with
    // bucketed groups; the test without time grouping passes false.
    const auto out = g::columns_of_group_map(q::group_map_variant{counts}, zdr::aggregation_type::count,
                                             q::code_of(result_type::double_value), true);
    // std::get throws if the variant holds another alternative, so these three lines also check
    // how each column is stored.
    const auto& buckets = std::get<q::timestamp_values>(out.buckets->values);
    const auto& keys = std::get<q::int64_values>(out.keys->values);
    const auto& values = std::get<q::int64_values>(out.values->values);
    EXPECT_EQ(std::vector<zdr::timespec>(buckets.values.begin(), buckets.values.end()),
              (std::vector<zdr::timespec>{{0, 0}, {0, 0}, {60, 0}}));
    // Key 7 comes last although it is smaller than 9, because its bucket 60 sorts after bucket 0;
    // within bucket 0, -2 precedes 9.
    EXPECT_EQ(std::vector<std::int64_t>(keys.values.begin(), keys.values.end()), (std::vector<std::int64_t>{-2, 9, 7}));
    // An empty state counts 0.
    EXPECT_EQ(std::vector<std::int64_t>(values.values.begin(), values.values.end()),
              (std::vector<std::int64_t>{0, 1, 3}));
    EXPECT_EQ(out.values->type, q::code_of(result_type::count));
    // Each value row carries its group's bucket as timestamp; row 2 is the group in bucket 60.
    EXPECT_EQ(values.timestamps[2], (zdr::timespec{60, 0}));
}

TEST(GroupMapColumns, StringKeysAndMeansWithoutTimeGrouping)
{
    const std::string a = "BTC-USD";
    const std::string b = "ETH-USD";
    // The key is built from raw pointers into the string's bytes, so it must be given a string
    // that outlives the map. A temporary would leave the pointers dangling.
    const auto view = [](const std::string& s) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
        return q::string_group_key{zdr::null_timespec, p, p + s.size()};
    };
    const q::string_group_map means{
        {view(b), agg::make_partial<agg::alt::count_double>(agg::count_value<double>{4, 10.0})},
        {view(a), agg::make_partial<agg::alt::count_double>(agg::count_value<double>{2, 3.0})},
    };
    const auto out = g::columns_of_group_map(q::group_map_variant{means}, zdr::aggregation_type::arithmetic_mean,
                                             q::code_of(result_type::double_value), false);
    const auto& keys = std::get<q::buffer_values>(out.keys->values);
    const auto& values = std::get<q::double_values>(out.values->values);
    // An ASSERT, because the lines below index rows 0 and 1.
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(keys.values[0]->data()), keys.values[0]->size()), a);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(keys.values[1]->data()), keys.values[1]->size()), b);
    // The mean is sum over count: 3.0 / 2 = 1.5 here and 10.0 / 4 = 2.5 below. Both are exact in
    // binary, so plain equality holds.
    EXPECT_EQ(values.values[0], 1.5);
    EXPECT_EQ(values.values[1], 2.5);
    EXPECT_TRUE(zdr::is_null(values.timestamps[0]));
    EXPECT_EQ(out.keys->type, q::code_of(result_type::string));
}

} // namespace

} // namespace test_group_map_columns
