// The fill of missing values and its fitted curves, over hand-made columns.
// Expected values are worked out by hand in the comments (the Hermite basis
// at t = 0.5 is h00 = 0.5, h10 = 0.125, h01 = 0.5, h11 = -0.125).
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/query/execution/select_fixture.hpp"
#include "zdr/query/execution/interpolation.hpp"
#include "zdr/sys/result_code.hpp"

namespace test_interpolation {

namespace {

using namespace zdr::query;
using namespace zdr::test::select_fixture;

constexpr std::int64_t null_int64 = std::numeric_limits<std::int64_t>::min();
const double nan = std::nan("");

zdr::timespec at(std::int64_t s, std::int64_t ns = 0) { return {s, ns}; }

std::vector<zdr::timespec> seconds(std::initializer_list<std::int64_t> list)
{
    std::vector<zdr::timespec> out;
    for (std::int64_t s : list) out.push_back(at(s));
    return out;
}

timestamped_column double_column(const std::vector<zdr::timespec>& times, const std::vector<double>& values)
{
    timestamped_column column(result_type::double_value);
    for (std::size_t i = 0; i < values.size(); ++i)
        column.append_value_at_end(times[i], value_cell::of_double(values[i]));
    return column;
}

std::vector<double> double_rows(const timestamped_column& column)
{
    const auto& store = std::get<double_values>(column.values);
    return {store.values.begin(), store.values.end()};
}

// NaN compares as NaN; everything else exactly.
void expect_doubles(const std::vector<double>& got, const std::vector<double>& want, const std::string& what)
{
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (std::isnan(want[i]))
            EXPECT_TRUE(std::isnan(got[i])) << what << " row " << i << " got " << got[i];
        else
            EXPECT_EQ(got[i], want[i]) << what << " row " << i;
    }
}

TEST(InterpolationFill, DoubleMethodsBetweenKnownRows)
{
    struct fill_case {
        const char* what;
        interpolation_type method;
        std::vector<double> in;
        std::vector<double> want;
    };
    // Rows at 0, 5 and 10 s; the middle one missing.
    const fill_case cases[] = {
        {"linear", interpolation_type::linear, {10.0, nan, 20.0}, {10.0, 15.0, 20.0}},
        {"constant", interpolation_type::constant, {10.0, nan, 20.0}, {10.0, 10.0, 20.0}},
        {"log, geometric mean", interpolation_type::logarithmic, {1.0, nan, 4.0}, {1.0, 2.0, 4.0}},
        // exp(0.5 * ln 100) rounds one ulp above 10.
        {"log of 1 and 100", interpolation_type::logarithmic, {1.0, nan, 100.0}, {1.0, 10.000000000000002, 100.0}},
        {"log with a zero", interpolation_type::logarithmic, {0.0, nan, 4.0}, {0.0, 0.0, 4.0}},
        {"log of two zeros", interpolation_type::logarithmic, {0.0, nan, 0.0}, {0.0, 0.0, 0.0}},
        {"log with a negative", interpolation_type::logarithmic, {-1.0, nan, 4.0}, {-1.0, nan, 4.0}},
        {"log of two negatives", interpolation_type::logarithmic, {-1.0, nan, -4.0}, {-1.0, nan, -4.0}},
        // Two points: both slopes are the secant, so the curve is the line.
        {"cubic over two points", interpolation_type::cubic, {0.0, nan, 10.0}, {0.0, 5.0, 10.0}},
        {"barycentric over two points", interpolation_type::barycentric, {0.0, nan, 10.0}, {0.0, 5.0, 10.0}},
    };
    for (const fill_case& c : cases) {
        timestamped_column column = double_column(seconds({0, 5, 10}), c.in);
        interpolate_column(column, c.method, interpolation_direction::none);
        expect_doubles(double_rows(column), c.want, c.what);
    }
}

TEST(InterpolationFill, FittedCurvesOverThreePoints)
{
    // Points (0, 0), (1, 1), (2, 4): slopes 2 (secant 4 / 2), 2 (central), 2.
    // Hermite on [0, 1] at 0.5: 0.5 * 0 + 0.125 * 2 + 0.5 * 1 - 0.125 * 2 = 0.5.
    // The barycentric curve of order 2 over three points is the parabola x^2.
    const auto times = std::vector<zdr::timespec>{at(0), at(0, 500'000'000), at(1), at(2)};
    timestamped_column cubic = double_column(times, {0.0, nan, 1.0, 4.0});
    interpolate_column(cubic, interpolation_type::cubic, interpolation_direction::none);
    expect_doubles(double_rows(cubic), {0.0, 0.5, 1.0, 4.0}, "cubic");

    // The rational form rounds on the way: near the parabola, not on it.
    timestamped_column rational = double_column(times, {0.0, nan, 1.0, 4.0});
    interpolate_column(rational, interpolation_type::barycentric, interpolation_direction::none);
    EXPECT_NEAR(double_rows(rational)[1], 0.25, 1e-12);

    const interpolation_points points =
        collect_points(std::get<double_values>(double_column(seconds({0, 1, 2}), {0.0, 1.0, 4.0}).values));
    EXPECT_EQ(estimate_slopes(points), (std::vector<double>{2.0, 2.0, 2.0}));
    for (auto [n, order] : {std::pair{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 3}, {10, 3}})
        EXPECT_EQ(barycentric_order(static_cast<std::size_t>(n)), static_cast<std::size_t>(order)) << n;
}

TEST(InterpolationFill, PointsCollapseRunsOfEqualTimestamps)
{
    // (null, 5, 7) at 1 s is one point of value 5; the null between the two
    // rows at 3 s does not split their run; 10 s and 500 ms is 10.5.
    timestamped_column column =
        double_column({at(1), at(1), at(1), at(3), at(3), at(3), at(10, 500'000'000)}, {nan, 5, 7, 8, nan, 9, 2});
    const interpolation_points p = collect_points(std::get<double_values>(column.values));
    EXPECT_EQ(p.x, (std::vector<double>{1.0, 3.0, 10.5}));
    EXPECT_EQ(p.y, (std::vector<double>{5.0, 8.0, 2.0}));
}

TEST(InterpolationFill, LimitDirectionsFillTheEnds)
{
    struct direction_case {
        interpolation_direction direction;
        std::vector<double> want;
    };
    // Rows at 0..4 s: missing, 10, missing, 30, missing.
    const direction_case cases[] = {
        {interpolation_direction::none, {nan, 10, 20, 30, nan}},
        {interpolation_direction::forward, {nan, 10, 20, 30, 30}},
        {interpolation_direction::backward, {10, 10, 20, 30, nan}},
        {interpolation_direction::both, {10, 10, 20, 30, 30}},
    };
    for (const direction_case& c : cases) {
        for (interpolation_type method :
             {interpolation_type::linear, interpolation_type::cubic, interpolation_type::barycentric}) {
            timestamped_column column = double_column(seconds({0, 1, 2, 3, 4}), {nan, 10, nan, 30, nan});
            interpolate_column(column, method, c.direction);
            expect_doubles(double_rows(column), c.want,
                           "direction " + std::to_string(static_cast<int>(c.direction)) + " method " +
                               std::to_string(static_cast<int>(method)));
        }
    }
}

TEST(InterpolationFill, MissingRowsAtAKnownRowsTimeTakeItsValue)
{
    // Two known and two missing rows at 5 s take the known values in turn;
    // the missing row at 7 s lies between 5 s (second value, 3) and 9 s (7).
    timestamped_column column =
        double_column({at(5), at(5), at(5), at(5), at(7), at(9)}, {1.0, nan, 3.0, nan, nan, 7.0});
    interpolate_column(column, interpolation_type::linear, interpolation_direction::none);
    expect_doubles(double_rows(column), {1.0, 1.0, 3.0, 3.0, 5.0, 7.0}, "equal times");

    // Nanoseconds count: 0.25 s between 0 s (0) and 1 s (8) is 2.
    timestamped_column quarter = double_column({at(0), at(0, 250'000'000), at(1)}, {0.0, nan, 8.0});
    interpolate_column(quarter, interpolation_type::linear, interpolation_direction::none);
    expect_doubles(double_rows(quarter), {0.0, 2.0, 8.0}, "quarter second");
}

TEST(InterpolationFill, Int64RowsAreRoundedAndOutOfRangeIsZero)
{
    struct int64_case {
        const char* what;
        interpolation_type method;
        std::vector<std::int64_t> in;
        std::vector<std::int64_t> want;
    };
    const int64_case cases[] = {
        {"1.5 rounds to 2", interpolation_type::linear, {1, null_int64, 2}, {1, 2, 2}},
        {"2.5 rounds to 2", interpolation_type::linear, {2, null_int64, 3}, {2, 2, 3}},
        {"constant keeps the exact value",
         interpolation_type::constant,
         {std::numeric_limits<std::int64_t>::max(), null_int64, 0},
         {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max(), 0}},
        // INT64_MAX converts to 2^63: out of range, never the null.
        {"2^63 is out of range",
         interpolation_type::linear,
         {std::numeric_limits<std::int64_t>::max(), null_int64, std::numeric_limits<std::int64_t>::max()},
         {std::numeric_limits<std::int64_t>::max(), 0, std::numeric_limits<std::int64_t>::max()}},
        {"log with a negative stores 0", interpolation_type::logarithmic, {-1, null_int64, 4}, {-1, 0, 4}},
        {"log with a zero stores 0", interpolation_type::logarithmic, {0, null_int64, 4}, {0, 0, 4}},
        {"log geometric mean", interpolation_type::logarithmic, {1, null_int64, 4}, {1, 2, 4}},
        {"cubic over two points", interpolation_type::cubic, {0, null_int64, 9}, {0, 4, 9}},
    };
    for (const int64_case& c : cases) {
        auto column = int64_column(seconds({0, 5, 10}), c.in);
        interpolate_column(*column, c.method, interpolation_direction::none);
        EXPECT_EQ(int64_rows(*column), c.want) << c.what;
    }
    EXPECT_EQ(interpolated_int64(nan), 0);
    EXPECT_EQ(interpolated_int64(std::numeric_limits<double>::infinity()), 0);
    EXPECT_EQ(interpolated_int64(-1e300), 0);
    EXPECT_EQ(interpolated_int64(9223372036854775808.0), 0);
    EXPECT_EQ(interpolated_int64(-3.5), -4);
    EXPECT_EQ(interpolated_int64(9223372036854774784.0), 9223372036854774784);
}

TEST(InterpolationFill, OtherStoragesTakeThePreviousValue)
{
    // Strings: an empty text is missing; LINEAR acts as CONSTANT.
    timestamped_column text(result_type::string);
    for (auto [s, v] : {std::pair{0, "a"}, {1, ""}, {2, "b"}, {3, ""}})
        text.append_value_at_end(at(s), value_cell::of_bytes(v, std::string_view(v).size()));
    interpolate_column(text, interpolation_type::linear, interpolation_direction::forward);
    const auto& rows = std::get<buffer_values>(text.values).values;
    std::vector<std::string> got;
    for (const auto& b : rows) got.emplace_back(reinterpret_cast<const char*>(b->data()), b->size());
    EXPECT_EQ(got, (std::vector<std::string>{"a", "a", "b", "b"}));
    EXPECT_EQ(rows[1].get(), rows[0].get()); // shared, not copied

    // Timestamps: LINEAR acts as CONSTANT; only both words null is missing.
    const zdr::timespec half_null{null_int64, 0};
    auto stamps = timestamp_column(seconds({0, 1, 2, 3}), {at(100), zdr::null_timespec, at(300), half_null});
    interpolate_column(*stamps, interpolation_type::linear, interpolation_direction::none);
    EXPECT_EQ(timestamp_rows(*stamps), (std::vector<zdr::timespec>{at(100), at(100), at(300), half_null}));
}

TEST(InterpolationFill, SetUpFailuresLeaveTheColumnUnchanged)
{
    // CUBIC over one known row fails before anything is written.
    timestamped_column one = double_column(seconds({0, 1, 2}), {nan, 5.0, nan});
    try {
        interpolate_column(one, interpolation_type::cubic, interpolation_direction::both);
        ADD_FAILURE() << "no failure";
    } catch (const zdr::api_exception& e) {
        EXPECT_EQ(e.code(), zdr_e_invalid_argument);
    }
    expect_doubles(double_rows(one), {nan, 5.0, nan}, "cubic over one row");

    // BARYCENTRIC over one known row builds and fills only the ends.
    timestamped_column single = double_column(seconds({0, 1, 2}), {nan, 5.0, nan});
    interpolate_column(single, interpolation_type::barycentric, interpolation_direction::forward);
    expect_doubles(double_rows(single), {nan, 5.0, 5.0}, "barycentric over one row");

    // No known row, no missing row: nothing to do, even for CUBIC.
    timestamped_column none = double_column(seconds({0, 1}), {nan, nan});
    interpolate_column(none, interpolation_type::cubic, interpolation_direction::both);
    expect_doubles(double_rows(none), {nan, nan}, "no known row");
    timestamped_column full = double_column(seconds({0}), {1.0});
    interpolate_column(full, interpolation_type::cubic, interpolation_direction::both);
    expect_doubles(double_rows(full), {1.0}, "no missing row");
}

} // namespace

} // namespace test_interpolation
