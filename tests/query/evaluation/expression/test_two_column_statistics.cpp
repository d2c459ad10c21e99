// The series functions of the two-column statistics and their application
// to result columns. Expected values are worked out by hand in the cases.
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "zdr/query/evaluation/expression/two_column_statistics.hpp"
#include "zdr/sys/result_code.hpp"

namespace test_two_column_statistics {

namespace {

using namespace zdr::query;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

std::vector<double> doubles_of(const timestamped_column& c)
{
    const auto& s = std::get<double_values>(c.values);
    return {s.values.begin(), s.values.end()};
}

TEST(TwoColumnStatistics, SeriesFunctions)
{
    struct case_ {
        series_statistic f;
        std::vector<double> a, b;
        double expected; // NaN: the result is NaN
    };
    const std::vector<case_> cases = {
        // mean x 2, mean y 4: ((-1)(-2) + 0 + (1)(2)) / 3
        {series_covariance, {1, 2, 3}, {2, 4, 6}, 4.0 / 3.0},
        {series_correlation, {1, 2, 3}, {2, 4, 6}, 1.0},
        {series_correlation, {1, 2, 3}, {6, 4, 2}, -1.0},
        {series_slope, {1, 2, 3}, {2, 4, 6}, 2.0},
        // One pair: covariance 0, correlation 0 / 0.
        {series_covariance, {5}, {7}, 0.0},
        {series_correlation, {5}, {7}, nan},
        {series_slope, {5}, {7}, nan},
        // Lengths that differ, and empty series.
        {series_covariance, {1, 2, 3}, {1, 2, 3, 4}, nan},
        {series_correlation, {}, {}, nan},
        {series_time_weighted_average, {1, 2}, {0}, nan},
        // A NaN on either side leaves the pair out: [1, 3] and [2, 6].
        {series_covariance, {1, nan, 3}, {2, 4, 6}, 2.0},
        {series_slope, {1, 2, 3}, {2, nan, 6}, 2.0},
        // Time-weighted: each value held until the next value's time.
        {series_time_weighted_average, {1, 3}, {0, 10}, 1.0},
        {series_time_weighted_average, {1, 3, 3}, {0, 10, 20}, 2.0},
        {series_time_weighted_average, {nan, 2, 4}, {0, 10, 20}, 1.0},
        {series_time_weighted_average, {1, nan, 3}, {0, 5, 10}, 1.0},
        {series_time_weighted_average, {4}, {7}, nan},
        // No value held for any stretch has no average, not 0: every value
        // null, or the only value the last one.
        {series_time_weighted_average, {nan, nan, nan}, {0, 10, 20}, nan},
        {series_time_weighted_average, {nan, nan, 5}, {0, 10, 20}, nan},
        {series_time_weighted_average, {5, nan, nan}, {0, 10, 20}, nan},
        // A held zero is a value: 0 over [0, 10), then 4 with no weight.
        {series_time_weighted_average, {0, 4}, {0, 10}, 0.0},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const case_& c = cases[i];
        const double got = c.f(c.a, c.b);
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(got)) << "case " << i << ": " << got;
        else
            EXPECT_NEAR(got, c.expected, 1e-15) << "case " << i;
    }
    EXPECT_THROW((void)series_slope(std::vector<double>{2, 2, 2}, std::vector<double>{1, 2, 3}), zdr::api_exception);
}

TEST(TwoColumnStatistics, ColumnsAsSeries)
{
    timestamped_column out{result_type::double_value, zdr::aggregation_type::covariance};
    // Int64 with a null, timestamps as seconds (1.5 s, 2.5 s, 3.5 s).
    timestamped_column x{result_type::int64};
    timestamped_column t{result_type::timestamp};
    const zdr::timespec at[] = {{1, 500'000'000}, {2, 500'000'000}, {3, 500'000'000}};
    const std::int64_t values[] = {2, std::numeric_limits<std::int64_t>::min(), 6};
    for (int i = 0; i < 3; ++i) {
        x.append_value_at_end(at[i], value_cell::of_int64(values[i]));
        t.append_value_at_end(at[i], value_cell::of_timestamp(at[i]));
    }
    // The null row is left out: slope of [1.5, 3.5] against [2, 6] is 2.
    apply_two_column_statistic(series_slope, out, t, x);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(std::get<double_values>(out.values).timestamps[0], zdr::null_timespec);
    EXPECT_DOUBLE_EQ(doubles_of(out)[0], 2.0);

    // Texts and blobs are the XXH3 hashes of their bytes: equal bytes give
    // equal doubles, the empty (null) value that of no bytes (the public
    // vector 0x2d06800538d394c2), a text and a blob of the same bytes the
    // same double. Texts a, a, b against x: the pairs (h(a), 2), (h(b), 6)
    // remain once the null x leaves its pair out.
    const double empty = static_cast<double>(0x2d06800538d394c2ULL);
    EXPECT_EQ(hashed_bytes(nullptr, 0), empty);
    EXPECT_EQ(hashed_bytes("", 0), empty);
    timestamped_column text{result_type::string};
    timestamped_column blob{result_type::blob};
    for (const char* v : {"a", "a", "b"}) {
        text.append_value_at_end(at[0], value_cell::of_bytes(v, 1));
        blob.append_value_at_end(at[0], value_cell::of_bytes(v, 1));
    }
    const double ha = hashed_bytes("a", 1), hb = hashed_bytes("b", 1);
    EXPECT_NE(ha, hb);
    timestamped_column cov{result_type::double_value, zdr::aggregation_type::covariance};
    apply_two_column_statistic(series_covariance, cov, text, x);
    apply_two_column_statistic(series_covariance, cov, text, blob);
    ASSERT_EQ(cov.size(), 2u);
    // Population covariances of two pairs: (ha - hb)(2 - 6) / 4, and of
    // h(a), h(a), h(b) with itself: 2 (ha - hb)^2 / 9.
    EXPECT_DOUBLE_EQ(doubles_of(cov)[0], (ha - hb) * (2 - 6) / 4);
    EXPECT_DOUBLE_EQ(doubles_of(cov)[1], 2 * (ha - hb) * (ha - hb) / 9);
}

TEST(TwoColumnStatistics, TimeWeightedSeriesExtendToTheRange)
{
    timestamped_column values{result_type::int64};
    timestamped_column times{result_type::timestamp};
    values.append_value_at_end({100, 0}, value_cell::of_int64(5));
    times.append_value_at_end({100, 0}, value_cell::of_timestamp({100, 0}));
    const std::pair<zdr::timespec, zdr::timespec> ranges[] = {{{40, 0}, {60, 0}}, {{90, 0}, {200, 0}}};
    extend_time_weighted_series(values, times, ranges);
    const auto& v = std::get<int64_values>(values.values);
    EXPECT_EQ(std::vector<std::int64_t>(v.values.begin(), v.values.end()),
              (std::vector<std::int64_t>{std::numeric_limits<std::int64_t>::min(), 5, 5}));
    const auto& t = std::get<timestamp_values>(times.values);
    EXPECT_EQ(std::vector<zdr::timespec>(t.values.begin(), t.values.end()),
              (std::vector<zdr::timespec>{{40, 0}, {100, 0}, {200, 0}}));

    // An empty value column, or no range, is left as it is.
    timestamped_column empty{result_type::double_value};
    extend_time_weighted_series(empty, times, ranges);
    EXPECT_TRUE(empty.empty());
    extend_time_weighted_series(values, times, {});
    EXPECT_EQ(values.size(), 3u);
}

} // namespace

} // namespace test_two_column_statistics
