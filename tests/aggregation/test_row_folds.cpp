#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "zdr/aggregation/executor/row_folds.hpp"
#include "zdr/aggregation/finalize/finalize.hpp"
#include "zdr/aggregation/merge/merge_state.hpp"
#include "zdr/aggregation/state/aggregation_kernel.hpp"

namespace test_row_folds {

namespace {

namespace agg = zdr::aggregation;
namespace alt = agg::alt;
namespace va = agg::value_alt;
using at = zdr::aggregation_type;

constexpr std::int64_t null_int = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t i64_max = std::numeric_limits<std::int64_t>::max();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Rows at seconds 1, 2, 3 ... unless timestamps are given.
template <typename T>
agg::partial_result fold(std::size_t code, const std::vector<T>& rows, std::vector<std::int64_t> seconds = {})
{
    agg::partial_result acc;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const zdr::timespec t{seconds.empty() ? static_cast<std::int64_t>(i + 1) : seconds[i], 0};
        acc = agg::accumulate_row(code, acc, t, rows[i]);
    }
    return acc;
}

std::size_t code_of(at kind) { return *zdr::query::kernel_code_of(kind); }

struct fold_case {
    const char* name;
    at kind;
    std::vector<std::int64_t> ints;
    std::vector<double> doubles;
    double expected; // the final value, as double
};

double final_as_double(agg::partial_result& state, at kind)
{
    agg::result_value out;
    const auto ec = agg::finalize_partial_result(state, kind, out);
    if (ec) return -12345.0;
    switch (out.index()) {
    case va::count: return static_cast<double>(std::get<va::count>(out));
    case va::double_value: return std::get<va::double_value>(out);
    case va::int64_value: return static_cast<double>(std::get<va::int64_value>(out));
    default: return -54321.0;
    }
}

// Rows folded under the kind's kernel code, then finalised: the same values
// from int64 rows and from double rows, nulls skipped.
TEST(RowFolds, FoldThenFinalise)
{
    const fold_case cases[] = {
        {"count skips nulls", at::count, {1, null_int, 3}, {1.0, nan, 3.0}, 2},
        {"sum", at::sum, {4, -1, null_int, 7}, {4, -1, nan, 7}, 10},
        {"arithmetic_mean", at::arithmetic_mean, {2, 4, 9}, {2, 4, 9}, 5},
        {"quadratic_mean", at::quadratic_mean, {1, 7}, {1, 7}, 5},
        {"sum_of_abs", at::sum_of_abs, {-3, 4}, {-3, 4}, 7},
        {"product", at::product, {-3, 4, 2}, {-3, 4, 2}, -24},
        {"harmonic_mean", at::harmonic_mean, {2, 4}, {2, 4}, 2.0 / 0.75},
        {"geometric_mean", at::geometric_mean, {2, 8}, {2, 8}, 4},
        {"min", at::min, {5, -2, 7}, {5, -2, 7}, -2},
        {"max", at::max, {5, -2, 7}, {5, -2, 7}, 7},
        {"abs_min", at::abs_min, {5, -2, 7}, {5, -2, 7}, -2},
        {"abs_max", at::abs_max, {5, -9, 7}, {5, -9, 7}, -9},
        {"first", at::first, {5, -2, 7}, {5, -2, 7}, 5},
        {"last", at::last, {5, -2, 7}, {5, -2, 7}, 7},
        {"spread", at::spread, {5, -2, 7}, {5, -2, 7}, 9},
        {"population_variance", at::population_variance, {1, 2, 3, 4}, {1, 2, 3, 4}, 1.25},
        {"sample_variance", at::sample_variance, {1, 3}, {1, 3}, 2},
        {"kurtosis", at::kurtosis, {1, 2, 3, 4}, {1, 2, 3, 4}, -1.36},
        {"skewness of one row", at::skewness, {4}, {4}, nan},
        {"distinct_count", at::distinct_count, {1, 2, 1, 2, 3}, {1, 2, 1, 2, 3}, 3},
        {"median", at::median, {1, 10, 2, 3}, {1, 10, 2, 3}, 2.5},
        {"adjacent_count", at::adjacent_count, {1, 1, 2, 2, 1}, {1, 1, 2, 2, 1}, 2},
        {"sum_of_abs_changes", at::sum_of_abs_changes, {1, 1, 2, 2, 1}, {1, 1, 2, 2, 1}, 2},
    };
    for (const auto& c : cases) {
        auto from_ints = fold(code_of(c.kind), c.ints);
        auto from_doubles = fold(code_of(c.kind), c.doubles);
        const double a = final_as_double(from_ints, c.kind);
        const double b = final_as_double(from_doubles, c.kind);
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(a)) << c.name;
            EXPECT_TRUE(std::isnan(b)) << c.name;
        } else {
            EXPECT_DOUBLE_EQ(a, c.expected) << c.name << " (int64 rows)";
            EXPECT_DOUBLE_EQ(b, c.expected) << c.name << " (double rows)";
        }
    }
}

TEST(RowFolds, NullRowsLeaveTheStateEmptyForEveryCode)
{
    for (std::size_t code = 0; code < zdr::query::aggregation_kernel_count; ++code) {
        EXPECT_EQ(fold<std::int64_t>(code, {null_int, null_int}).index(), alt::empty) << code;
        EXPECT_EQ(fold<double>(code, {nan, -nan}).index(), alt::empty) << code;
    }
}

TEST(RowFolds, InvalidAndEmptyCodes)
{
    // Code 0: one non-null row makes the state invalid for good.
    EXPECT_EQ(fold<std::int64_t>(0, {null_int, 1, null_int}).index(), alt::invalid);
    // Code 14 stays empty from an empty start...
    EXPECT_EQ(fold<double>(14, {1.0, 2.0, 3.0}).index(), alt::empty);
    // ... and turns a started accumulator invalid.
    const auto started = agg::make_partial<alt::count>(agg::count_state{1});
    EXPECT_EQ(agg::accumulate_row(14, started, {}, 2.0).index(), alt::invalid);
    // Another alternative in the accumulator: invalid, and it stays so.
    auto acc = agg::accumulate_row(12, started, {1, 0}, std::int64_t{3});
    EXPECT_EQ(acc.index(), alt::invalid);
    EXPECT_EQ(agg::accumulate_row(12, acc, {2, 0}, std::int64_t{4}).index(), alt::invalid);
    // A double fold into an int64 state of the same code.
    const auto ints = fold<std::int64_t>(20, {1, 2});
    EXPECT_EQ(agg::accumulate_row(20, ints, {3, 0}, 1.0).index(), alt::invalid);
    // One past the last kernel code.
    EXPECT_EQ(agg::accumulate_row(agg::kernel_count, agg::partial_result{}, {}, 1.0).index(), alt::invalid);
}

TEST(RowFolds, TiesKeepTheRightRow)
{
    // Equal timestamps: first keeps the first folded row, last the second.
    const auto first = fold<double>(code_of(at::first), {1.0, 2.0}, {5, 5});
    EXPECT_EQ(agg::payload<alt::double_point>(first).value, 1.0);
    const auto last = fold<double>(code_of(at::last), {1.0, 2.0}, {5, 5});
    EXPECT_EQ(agg::payload<alt::double_point>(last).value, 2.0);
    EXPECT_EQ(agg::payload<alt::double_point>(last).count, 1);

    // Equal values (or magnitudes): the earlier-folded row and its timestamp
    // stay, the counts add.
    const struct {
        at kind;
        std::vector<std::int64_t> rows;
        std::int64_t value;
    } ties[] = {{at::min, {4, 4, 4}, 4},
                {at::max, {4, 4, 4}, 4},
                {at::abs_min, {-3, 3, -3}, -3},
                {at::abs_max, {-3, 3, -3}, -3}};
    for (const auto& c : ties) {
        const auto s = fold<std::int64_t>(code_of(c.kind), c.rows, {7, 8, 9});
        const auto& p = agg::payload<alt::int64_point>(s);
        EXPECT_EQ(p.value, c.value) << static_cast<int>(c.kind);
        EXPECT_EQ(p.timestamp.tv_sec, 7) << static_cast<int>(c.kind);
        EXPECT_EQ(p.count, 3) << static_cast<int>(c.kind);
    }
    auto s = fold<std::int64_t>(code_of(at::max_timestamp), {1, 9, 9}, {7, 8, 9});
    agg::result_value out;
    ASSERT_FALSE(agg::finalize_partial_result(s, at::max_timestamp, out));
    EXPECT_EQ(std::get<va::timestamp>(out), (zdr::timespec{8, 0}));
}

TEST(RowFolds, ArithmeticEdges)
{
    // The int64 sum wraps; the double beside it does not.
    const auto sum = fold<std::int64_t>(code_of(at::sum), {i64_max, 2});
    const auto& p = agg::payload<alt::count_double_int64>(sum);
    EXPECT_EQ(p.int_value, std::numeric_limits<std::int64_t>::min() + 1);
    EXPECT_DOUBLE_EQ(p.value, static_cast<double>(i64_max) + 2.0);

    // 1/0 is +infinity; an infinite row is a value.
    const auto harmonic = fold<std::int64_t>(code_of(at::harmonic_mean), {0});
    EXPECT_EQ(agg::payload<alt::count_double>(harmonic).value, inf);
    const auto maximum = fold<double>(code_of(at::max), {1.0, inf, nan});
    EXPECT_EQ(agg::payload<alt::double_point>(maximum).value, inf);
    EXPECT_EQ(agg::payload<alt::double_point>(maximum).count, 2);

    // Adjacency joins spans in time order, not in folding order: rows folded
    // from the latest back give what ascending order gives.
    const auto adjacency = fold<std::int64_t>(code_of(at::adjacent_count), {1, 2, 2, 1, 1}, {5, 4, 3, 2, 1});
    const auto& a = agg::payload<alt::adjacent_int64>(adjacency);
    EXPECT_EQ(a.first, 1);
    EXPECT_EQ(a.last, 1);
    EXPECT_EQ(a.changes, 2);
    EXPECT_EQ(a.timestamp.tv_sec, 1);
    const auto changes = fold<double>(code_of(at::sum_of_abs_changes), {1, 2.5, 2, 1, 1}, {5, 4, 3, 2, 1});
    EXPECT_DOUBLE_EQ(agg::payload<alt::abs_changes_double>(changes).sum, 3.0);
}

TEST(RowFolds, AbsChangesWrapAlikeInFoldAndMerge)
{
    // One int64 rule for a step that overflows, whether the two rows meet in
    // one fold or as two states merged (in either order): the larger value
    // minus the smaller, in two's complement. Expected sums by hand, modulo
    // 2^64 (the smallest int64 is the null row, so it is no operand here).
    constexpr std::int64_t i64_min = std::numeric_limits<std::int64_t>::min();
    struct step_case {
        std::int64_t earlier, later, sum;
    };
    const step_case cases[] = {
        {3, -4, 7},
        {i64_min + 1, i64_max, -2},      // 2^64 - 2 wraps to -2
        {i64_max, -2, i64_min + 1},      // 2^63 + 1 wraps to -(2^63 - 1)
        {-1, i64_max, i64_min},          // 2^63 wraps to -2^63
        {i64_max, i64_min + 1, -2},      // 2^64 - 2 wraps to -2
        {-5, i64_max - 10, i64_max - 5}, // below 2^63: no wrap
    };
    const std::size_t code = code_of(at::sum_of_abs_changes);
    for (const step_case& c : cases) {
        const auto folded = fold<std::int64_t>(code, {c.earlier, c.later});
        EXPECT_EQ(agg::payload<alt::abs_changes_int64>(folded).sum, c.sum) << c.earlier << " " << c.later;
        const auto a = fold<std::int64_t>(code, {c.earlier}, {1});
        const auto b = fold<std::int64_t>(code, {c.later}, {2});
        for (const auto& merged : {agg::merge_state(code, a, b), agg::merge_state(code, b, a)}) {
            const auto& m = agg::payload<alt::abs_changes_int64>(merged);
            EXPECT_EQ(m.sum, c.sum) << c.earlier << " " << c.later;
            EXPECT_EQ(m.first, c.earlier);
            EXPECT_EQ(m.last, c.later);
        }
    }
}

TEST(RowFolds, ContainerStates)
{
    const auto array = fold<std::int64_t>(code_of(at::array_accum), {1, null_int, 2, 3});
    EXPECT_EQ(*agg::payload<alt::array_int64>(array).values, (zdr::result_vector<std::int64_t>{1, 2, 3}));

    const auto digest = fold<double>(code_of(at::tdigest), {3.0, 1.0, 2.0, 2.0});
    const agg::tdigest_state* t = agg::as_tdigest(digest);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->compression, 100u);
    EXPECT_EQ(agg::tdigest_total_weight(*t), 4u);
    EXPECT_EQ(agg::as_tdigest(array), nullptr);

    const auto q = fold<std::int64_t>(code_of(at::approximate_median), {5, 1, 3});
    ASSERT_EQ(q.index(), alt::qdigest_int64);
    EXPECT_EQ(agg::payload<alt::qdigest_int64>(q).counter, 3u);
    const auto qd = fold<double>(code_of(at::qdigest), {0.5, 0.25});
    ASSERT_EQ(qd.index(), alt::qdigest_double);
    EXPECT_EQ(agg::payload<alt::qdigest_double>(qd).counter, 2u);
}

TEST(RowFolds, WindowScans)
{
    const std::vector<zdr::timespec> ts{{1, 0}, {2, 0}, {2, 5}, {4, 0}};
    const auto* b = ts.data();
    const auto* e = ts.data() + ts.size();
    const zdr_time_range_t window{{2, 0}, {2, 5}};
    EXPECT_EQ(zdr::query::first_row_at_or_after(b, e, window), b + 1);
    EXPECT_EQ(zdr::query::first_row_after(b + 1, e, window), b + 3);
    // A window after the last row; a window before the first row.
    EXPECT_EQ(zdr::query::first_row_at_or_after(b, e, zdr_time_range_t{{5, 0}, {6, 0}}), e);
    EXPECT_EQ(zdr::query::first_row_after(b, e, zdr_time_range_t{{0, 0}, {0, 9}}), b);
    EXPECT_TRUE(zdr::query::row_not_before({2, 0}, {2, 0}));
    EXPECT_FALSE(zdr::query::row_not_before({2, 1}, {2, 0}));
}

} // namespace

} // namespace test_row_folds
