// As-of fill and interpolation of a column over other timestamps, and the
// multiset union of timelines. Expected values are worked out by hand.
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zdr/query_results/operations/asof_fill.hpp"
#include "zdr/sys/result_code.hpp"

namespace {

using namespace zdr::query;

// Lays small columns onto other timestamps and checks the values and times that come back. The
// builders turn (seconds, value) pairs into a column, resample_column rewrites that column in
// place, and the readers unpack it; since the input is overwritten, each case builds its own. The
// fill is given as a pair of codes, method first (0 constant, 1 linear, 2 logarithmic, 3 cubic, 4
// barycentric), then direction (0 none, 1 forward, 2 backward, 3 both). resample_column_union
// keeps the column's own times as well, and timeline_union is also tested by itself. The smallest
// int64, null64, marks a null in an int64 column.
constexpr std::int64_t null64 = std::numeric_limits<std::int64_t>::min();

row_times seconds(const std::vector<std::int64_t>& s)
{
    row_times::vector_type v;
    for (std::int64_t x : s) v.push_back(zdr::timespec{x, 0});
    return row_times(std::move(v));
}

// Appends the rows as given, without sorting or removing equal times, so a test controls repeats
// itself; a value of null64 makes a null row.
timestamped_column int64_column(const std::vector<std::pair<std::int64_t, std::int64_t>>& rows)
{
    timestamped_column c{result_type::int64};
    auto& store = std::get<int64_values>(c.values);
    for (const auto& [t, v] : rows) store.push_back({t, 0}, v);
    return c;
}

timestamped_column double_column(const std::vector<std::pair<std::int64_t, double>>& rows)
{
    timestamped_column c{result_type::double_value};
    auto& store = std::get<double_values>(c.values);
    for (const auto& [t, v] : rows) store.push_back({t, 0}, v);
    return c;
}

std::vector<std::int64_t> int64_values_of(const timestamped_column& c)
{
    const auto& v = std::get<int64_values>(c.values).values;
    return {v.begin(), v.end()};
}

// The timestamps sit inside whichever typed store the column holds, so a visit reads them for any
// value type. Nanoseconds are dropped.
std::vector<std::int64_t> times_of(const timestamped_column& c)
{
    std::vector<std::int64_t> out;
    std::visit(
        [&](const auto& s) {
            for (const zdr::timespec& t : s.timestamps) out.push_back(t.tv_sec);
        },
        c.values);
    return out;
}

// Source (10 s, 1), (20 s, 3) laid on 5, 10, 15, 20, 25 s by each method and
// direction.
TEST(AsofFill, DirectionsAndMethodsOverTwoPoints)
{
    struct row {
        std::int32_t method, direction;
        std::vector<std::int64_t> expected;
    };
    // The targets 5 and 25 lie outside the source, so they show the direction: backward fills 5
    // from the first row, forward fills 25 from the last. The target 15 shows the method: the
    // straight line gives 1 + 0.5 * 2 = 2, while constant stays at 1.
    const std::vector<row> table = {
        {1, 0, {null64, 1, 2, 3, null64}}, // LINEAR NONE (1.5 rounds... 2)
        {1, 2, {1, 1, 2, 3, null64}},      // BACKWARD
        {1, 1, {null64, 1, 2, 3, 3}},      // FORWARD
        {1, 3, {1, 1, 2, 3, 3}},           // BOTH
        {0, 1, {null64, 1, 1, 3, 3}},      // CONSTANT takes the earlier row
        {3, 3, {1, 1, 2, 3, 3}},           // CUBIC over two points is the secant
        {4, 3, {1, 1, 2, 3, 3}},           // BARYCENTRIC of order 1
    };
    for (const row& r : table) {
        timestamped_column c = int64_column({{10, 1}, {20, 3}});
        resample_column(c, seconds({5, 10, 15, 20, 25}), {r.method, r.direction});
        EXPECT_EQ(int64_values_of(c), r.expected) << "method " << r.method << " direction " << r.direction;
        // The resampled column must count as plain values, with no aggregation kind set.
        EXPECT_EQ(c.aggregation, no_aggregation);
    }
}

TEST(AsofFill, RoundingHalvesAwayFromZeroAndLogarithmicValues)
{
    timestamped_column up = int64_column({{10, 2}, {20, 3}});
    // Half-way between 2 and 3 is 2.5, which must become 3. Below, -2.5 must become -3; adding a
    // half and rounding down would give -2 there.
    resample_column(up, seconds({15}), {1, 0});
    EXPECT_EQ(int64_values_of(up), std::vector<std::int64_t>{3});
    timestamped_column down = int64_column({{10, -2}, {20, -3}});
    resample_column(down, seconds({15}), {1, 0});
    EXPECT_EQ(int64_values_of(down), std::vector<std::int64_t>{-3});

    timestamped_column lg = double_column({{10, 1.0}, {20, 3.0}});
    resample_column(lg, seconds({15}), {2, 0});
    // Half-way on a logarithmic scale is the geometric mean, sqrt(1 * 3), about 1.732, where
    // linear would give 2. The tolerance allows for rounding in the logarithm and exponential.
    EXPECT_NEAR(std::get<double_values>(lg.values).values[0], std::sqrt(3.0), 1e-15);

    // Through zero: the logarithm of 0 gives 0; across signs there is no
    // value: 0 in an int64 column, the null double in a double column.
    timestamped_column zero = double_column({{10, 0.0}, {20, 4.0}});
    resample_column(zero, seconds({15}), {2, 0});
    EXPECT_EQ(std::get<double_values>(zero.values).values[0], 0.0);
    timestamped_column signs = int64_column({{10, -4}, {20, 4}});
    resample_column(signs, seconds({15}), {2, 0});
    EXPECT_EQ(int64_values_of(signs), std::vector<std::int64_t>{0});
    timestamped_column dsigns = double_column({{10, -4.0}, {20, 4.0}});
    resample_column(dsigns, seconds({15}), {2, 0});
    EXPECT_TRUE(std::isnan(std::get<double_values>(dsigns.values).values[0]));
}

TEST(AsofFill, OutOfRangeInterpolationIsZeroNeverNull)
{
    // Half-way between values near the ends of int64: the double result is
    // 2^63 (or -2^63), outside the int64 values.
    const std::int64_t big = std::numeric_limits<std::int64_t>::max();
    timestamped_column c = int64_column({{10, big}, {20, big}});
    resample_column(c, seconds({15}), {1, 0});
    EXPECT_EQ(int64_values_of(c), std::vector<std::int64_t>{0});
    // As a double, null64 + 1 rounds to -2^63, which is the value of null64 itself. A bare cast
    // back would turn two real values into a null, hence the expected 0.
    timestamped_column n = int64_column({{10, null64 + 1}, {20, null64 + 1}});
    resample_column(n, seconds({15}), {1, 0});
    EXPECT_EQ(int64_values_of(n), std::vector<std::int64_t>{0});
}

TEST(AsofFill, EqualTimesHandOutOneRowEachAndNullsNeverProvide)
{
    timestamped_column c = int64_column({{10, 1}, {10, 2}});
    // The two source rows at 10 go to the first two targets in order, and the third target, with
    // no row of its own left, repeats the last one: 1, 2, 2.
    resample_column(c, seconds({10, 10, 10}), {0, 1});
    EXPECT_EQ(int64_values_of(c), (std::vector<std::int64_t>{1, 2, 2}));

    timestamped_column n = int64_column({{10, 1}, {12, null64}, {20, 5}});
    // The null at 12 is passed over even for the target at 12, so both targets read the 1 from
    // time 10. The 5 at time 20 is later, and a forward fill does not reach back from it.
    resample_column(n, seconds({12, 13}), {0, 1});
    EXPECT_EQ(int64_values_of(n), (std::vector<std::int64_t>{1, 1}));

    timestamped_column all_null = int64_column({{10, null64}});
    // Even filling both ways leaves nulls when the source has no value to give.
    resample_column(all_null, seconds({10, 11}), {0, 3});
    EXPECT_EQ(int64_values_of(all_null), (std::vector<std::int64_t>{null64, null64}));
}

TEST(AsofFill, OwnNullRowsOnTheTargetTakeTheValueAsOfThem)
{
    // Own rows at 10, 12 (null), 12, 15 (null), 20; the target holds them
    // all and adds 11 and 25. Only the non-null rows 1, 4 and 5 provide: the
    // null row at 15 reads 4, and both rows at 12 read the one value there.
    timestamped_column c = int64_column({{10, 1}, {12, null64}, {12, 4}, {15, null64}, {20, 5}});
    resample_column(c, seconds({10, 11, 12, 12, 15, 20, 25}), {0, 1});
    EXPECT_EQ(int64_values_of(c), (std::vector<std::int64_t>{1, 1, 4, 4, 4, 5, 5}));
    // The column ends up with exactly the target's times, including the repeated 12.
    EXPECT_EQ(times_of(c), (std::vector<std::int64_t>{10, 11, 12, 12, 15, 20, 25}));
}

TEST(AsofFill, StringsFillAsConstantWhateverTheMethod)
{
    timestamped_column c{result_type::string};
    auto& store = std::get<buffer_values>(c.values);
    // The length of 1 leaves out the literal's terminating zero, so the buffer holds just the
    // letter.
    store.push_back({10, 0}, make_buffer_from_bytes("a", 1));
    store.push_back({20, 0}, make_buffer_from_bytes("b", 1));
    // Linear is asked for, but bytes cannot be interpolated: 15 takes "a", the row before it, and
    // 5 stays null because a forward fill has nothing earlier to draw on.
    resample_column(c, seconds({5, 15, 25}), {1, 1});
    const auto& v = std::get<buffer_values>(c.values).values;
    // Fatal on a wrong size, because the lines below index the rows and read through the buffers.
    ASSERT_EQ(v.size(), 3u);
    EXPECT_TRUE(is_null_value(v[0]));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(v[1]->data()), v[1]->size()), "a");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(v[2]->data()), v[2]->size()), "b");
}

TEST(AsofFill, CubicNeedsTwoDistinctPoints)
{
    // Two rows at the same time count as one point, and a curve needs two.
    timestamped_column c = int64_column({{10, 1}, {10, 2}});
    // Caught by hand instead of with EXPECT_THROW so that the code and message can be compared.
    // ADD_FAILURE does not end the test, so the check after the block runs either way.
    try {
        resample_column(c, seconds({10, 11}), {3, 1});
        ADD_FAILURE() << "no exception";
    } catch (const zdr::api_exception& e) {
        EXPECT_EQ(e.code(), zdr_e_invalid_argument);
        EXPECT_EQ(e.message(), "CUBIC interpolation needs at least two distinct points in every column.");
    }
    // The error has to be raised before the column is touched, so a failed call leaves the
    // caller's rows as they were.
    EXPECT_EQ(int64_values_of(c), (std::vector<std::int64_t>{1, 2})); // unchanged
}

TEST(AsofFill, UnionKeepsTheMostRepeatsOfEitherSide)
{
    timestamped_column c = int64_column({{1, 7}, {1, 8}, {2, 9}});
    const std::vector<zdr::timespec> target{{1, 0}, {3, 0}};
    // Time 1 occurs twice in the column and once in the target, so it is kept twice, not three
    // times. Time 2 stays though the target lacks it, and the new time 3 is filled forward with 9.
    resample_column_union(c, target, {0, 1});
    EXPECT_EQ(times_of(c), (std::vector<std::int64_t>{1, 1, 2, 3}));
    EXPECT_EQ(int64_values_of(c), (std::vector<std::int64_t>{7, 8, 9, 9}));

    timestamped_column same = int64_column({{4, 1}});
    // An empty target adds no times, so the column keeps its single row.
    resample_column_union(same, {}, {0, 1});
    EXPECT_EQ(times_of(same), std::vector<std::int64_t>{4});

    const auto ts = [](std::vector<std::int64_t> s) {
        std::vector<zdr::timespec> v;
        for (auto x : s) v.push_back({x, 0});
        return v;
    };
    struct row {
        std::vector<std::int64_t> a, b, expected;
    };
    // Each time appears as often as in the side that has more of it: {1, 1, 2} with {1, 3} gives 1
    // twice. The other rows cover a second list that lies wholly before the first, repeats on both
    // sides, equal lists and an empty list on either side.
    const std::vector<row> table = {
        {{1, 2}, {2, 3}, {1, 2, 3}},
        {{1, 1, 2}, {1, 3}, {1, 1, 2, 3}},
        {{5, 6}, {1, 2}, {1, 2, 5, 6}},
        {{1, 1}, {2, 2}, {1, 1, 2, 2}},
        {{1, 2}, {1, 2}, {1, 2}},
        {{}, {4}, {4}},
        {{4}, {}, {4}},
    };
    for (const row& r : table) {
        std::vector<zdr::timespec> a = ts(r.a);
        const std::vector<zdr::timespec> b = ts(r.b);
        // The result replaces a, while b is only read; both lists are in ascending order here.
        timeline_union(a, b);
        EXPECT_EQ(a, ts(r.expected));
    }
    // Nanoseconds order equal seconds; the null time sorts first.
    std::vector<zdr::timespec> a{{1, 5}};
    const std::vector<zdr::timespec> b{zdr::null_timespec, {1, 2}};
    timeline_union(a, b);
    EXPECT_EQ(a, (std::vector<zdr::timespec>{zdr::null_timespec, {1, 2}, {1, 5}}));
}

} // namespace
