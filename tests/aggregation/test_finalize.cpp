/*
 * Checks how partial aggregation states become final values: small builders make the states by
 * hand, finalize_partial_result converts them for a given kind, and the tests compare the error
 * code and the output. Most checks are rows of finalize_case, run by one loop for successes and
 * another for failures. Success rows start from an empty output, while failure rows start from a
 * known value that must survive. The last two tests look at ownership instead: which buffers and
 * arrays the result shares with the state, and which element arrays the state keeps alive.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.hpp"
#include "zdr/aggregation/finalize/finalize.hpp"

namespace test_finalize {

namespace {

namespace agg = zdr::aggregation;
namespace alt = agg::alt;
namespace va = agg::value_alt;
using at = zdr::aggregation_type;
using errc = boost::system::errc::errc_t;
using zdr::test::aggregation::text;
using zdr::test::aggregation::text_of;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// Stands for the null int64, which is what an int64 sum over no rows gives.
constexpr std::int64_t i64_min = std::numeric_limits<std::int64_t>::min();

// The alternative is picked by index because blob, string and symbol_string hold the same type, so
// the type alone could not tell them apart.
template <std::size_t I, typename T>
agg::result_value value(T v)
{
    return agg::result_value{std::in_place_index<I>, std::move(v)};
}

agg::result_value none() { return {}; }

agg::result_value count_of(std::uint64_t n) { return value<va::count>(n); }

agg::result_value dbl(double v) { return value<va::double_value>(v); }

agg::result_value i64(std::int64_t v) { return value<va::int64_value>(v); }

// A default state, as when nothing was aggregated. It differs both from a typed state with a count
// of 0 and from make_invalid(), and the tests expect different answers for the three.
agg::partial_result empty() { return {}; }

agg::partial_result count_state(std::int64_t n) { return agg::make_partial<alt::count>(agg::count_state{n}); }

// What acc means depends on the kind that reads it: a plain sum for sum and arithmetic_mean, a sum
// of reciprocals for harmonic_mean, a sum of squares for quadratic_mean.
agg::partial_result double_acc(std::int64_t n, double acc)
{
    return agg::make_partial<alt::count_double>(agg::count_value<double>{n, acc});
}

// The same total is stored as a double and as an int64. The kinds tested with this state answer in
// int64, apart from harmonic_mean, which refuses it.
agg::partial_result int_acc(std::int64_t n, std::int64_t acc)
{
    return agg::make_partial<alt::count_double_int64>(agg::count_double_int64{n, static_cast<double>(acc), acc});
}

// The point's time is {5, 6}, the answer expected when a kind asks for the timestamp instead of
// the value.
agg::partial_result double_point(double v)
{
    return agg::make_partial<alt::double_point>(agg::data_point<double>{{5, 6}, v, 1});
}

agg::partial_result int_point(std::int64_t v)
{
    return agg::make_partial<alt::int64_point>(agg::data_point<std::int64_t>{{7, 8}, v, 3});
}

// sums[k] holds the sum of x to the power k + 1. For {1, 3} that is a count of 2 with sums 4 and
// 10, from which the population variance is 10/2 - 2^2 = 1.
agg::partial_result moments2(std::vector<double> xs)
{
    agg::power_sums<2> s;
    for (double x : xs) {
        ++s.count;
        s.sums[0] += x;
        s.sums[1] += x * x;
    }
    return agg::make_partial<alt::variance>(s);
}

// Adds the sum of cubes, which the third central moment needs. The raw sums are not centred on the
// mean, so finalizing has to subtract it.
agg::partial_result moments3(std::vector<double> xs)
{
    agg::power_sums<3> s;
    for (double x : xs) {
        ++s.count;
        s.sums[0] += x;
        s.sums[1] += x * x;
        s.sums[2] += x * x * x;
    }
    return agg::make_partial<alt::skewness>(s);
}

// Adds the sum of fourth powers for kurtosis. The powers grow quickly with the size of the data,
// so large inputs lose digits in the raw sums.
agg::partial_result moments4(std::vector<double> xs)
{
    agg::power_sums<4> s;
    for (double x : xs) {
        ++s.count;
        s.sums[0] += x;
        s.sums[1] += x * x;
        s.sums[2] += x * x * x;
        s.sums[3] += x * x * x * x;
    }
    return agg::make_partial<alt::kurtosis>(s);
}

// The low and high points carry times of their own, but the spread is the difference of their
// values alone.
template <std::size_t I, typename T>
agg::partial_result spread(std::int64_t n, T low, T high)
{
    agg::spread_record<T> s;
    s.count = n;
    s.low = {{1, 0}, low, 1};
    s.high = {{2, 0}, high, 1};
    return agg::make_partial<I>(s);
}

// Maps a value to how often it occurred. A value listed twice keeps the later count, because the
// assignment overwrites.
agg::partial_result double_counts(std::vector<std::pair<double, std::int64_t>> entries)
{
    agg::value_counts<double> m;
    for (auto [k, n] : entries) m[k] = n;
    return agg::make_partial<alt::counts_double>(m);
}

// One table row. The failure code defaults to success, so rows that should succeed leave it out.
struct finalize_case {
    const char* name;
    agg::partial_result state;
    at kind;
    agg::result_value expected; // ignored on failure
    errc failure = errc::success;
};

// Doubles by value within a few ulps, NaN equal to NaN; the rest exactly.
void expect_same(const agg::result_value& got, const agg::result_value& want, const char* name)
{
    // The std::get calls below throw on the wrong alternative, so a mismatch must leave this
    // helper first. ASSERT returns from the helper only, and the caller goes on with its next
    // case.
    ASSERT_EQ(got.index(), want.index()) << name;
    switch (want.index()) {
    case va::none: break;
    case va::count: EXPECT_EQ(std::get<va::count>(got), std::get<va::count>(want)) << name; break;
    case va::double_value: {
        const double g = std::get<va::double_value>(got);
        const double w = std::get<va::double_value>(want);
        // NaN compares unequal to itself, so EXPECT_DOUBLE_EQ would fail even when both sides are
        // NaN.
        if (std::isnan(w))
            EXPECT_TRUE(std::isnan(g)) << name << ": " << g;
        else
            EXPECT_DOUBLE_EQ(g, w) << name;
        break;
    }
    case va::int64_value: EXPECT_EQ(std::get<va::int64_value>(got), std::get<va::int64_value>(want)) << name; break;
    case va::timestamp: EXPECT_EQ(std::get<va::timestamp>(got), std::get<va::timestamp>(want)) << name; break;
    case va::blob:
    case va::string:
    case va::symbol_string:
        // The three byte alternatives are compared by their text, not by pointer. The visitor must
        // compile for the other alternatives as well, hence the empty string, which cannot be
        // reached here because the index was matched above.
        EXPECT_EQ(std::visit(
                      [](const auto& v) {
                          if constexpr (std::is_same_v<std::decay_t<decltype(v)>, agg::shared_bytes>)
                              return text_of(v);
                          else
                              return std::string{};
                      },
                      got),
                  std::visit(
                      [](const auto& v) {
                          if constexpr (std::is_same_v<std::decay_t<decltype(v)>, agg::shared_bytes>)
                              return text_of(v);
                          else
                              return std::string{};
                      },
                      want))
            << name;
        break;
    // Array results are not handled here; the tests at the end compare them directly.
    default: FAIL() << name << ": unexpected alternative " << want.index();
    }
}

TEST(Finalize, ValuesPerKindAndState)
{
    const zdr::timespec t56{5, 6};
    const zdr::timespec t78{7, 8};
    std::vector<finalize_case> cases;
    auto add = [&](const char* name, agg::partial_result s, at k, agg::result_value v) {
        cases.push_back({name, std::move(s), k, std::move(v)});
    };

    // Chosen rows.
    add("first of doubles", double_point(2.5), at::first, dbl(2.5));
    add("min of int64", int_point(-4), at::min, i64(-4));
    // The row's time {1, 0} differs from its value {9, 9}, so returning the wrong one of the two
    // would show.
    add("abs_max of timestamps",
        agg::make_partial<alt::timestamp_point>(agg::data_point<zdr::timespec>{{1, 0}, {9, 9}, 1}), at::abs_max,
        value<va::timestamp>(zdr::timespec{9, 9}));
    add("last of blobs", agg::make_partial<alt::blob_point>(agg::data_point<agg::shared_bytes>{{}, text("b"), 1}),
        at::last, value<va::blob>(text("b")));
    // The kind none also reads a stored row: the value comes back as it is.
    add("bare string", agg::make_partial<alt::string_point>(agg::data_point<agg::shared_bytes>{{}, text("s"), 1}),
        at::none, value<va::string>(text("s")));
    add("max of a symbol's string",
        agg::make_partial<alt::symbol_point>(agg::data_point<agg::shared_bytes>{{}, text("y"), 1}), at::max,
        value<va::symbol_string>(text("y")));
    // The same state as the first case, but this kind returns the time {5, 6} and not 2.5.
    add("first.$timestamp", double_point(2.5), at::first_timestamp, value<va::timestamp>(t56));
    add("abs_min.$timestamp", int_point(1), at::abs_min_timestamp, value<va::timestamp>(t78));

    // Counts.
    add("count", count_state(7), at::count, count_of(7));
    // A count over nothing is 0, not none, unlike the sum and the median of an empty state.
    add("count of nothing", empty(), at::count, count_of(0));
    // Counts the keys, not the occurrences: 2 distinct values, although 3 + 1 = 4 rows were seen.
    add("distinct_count", double_counts({{1.5, 3}, {2.5, 1}}), at::distinct_count, count_of(2));
    {
        agg::adjacent_count_record<std::int64_t> r;
        // Five rows with two changes: the result is the changes, and the row count must not leak
        // into it.
        r.count = 5;
        r.changes = 2;
        add("adjacent_count", agg::make_partial<alt::adjacent_int64>(r), at::adjacent_count, count_of(2));
    }

    // Means.
    add("arithmetic_mean of doubles", double_acc(4, 10.0), at::arithmetic_mean, dbl(2.5));
    // 5 / 3 is 1.67 and becomes 1, because an int64 mean stays an int64.
    add("arithmetic_mean of int64 truncates", int_acc(3, 5), at::arithmetic_mean, i64(1));
    // -5 / 2 is -2.5 and becomes -2; rounding down would give -3.
    add("arithmetic_mean of int64 toward zero", int_acc(2, -5), at::arithmetic_mean, i64(-2));
    add("arithmetic_mean of no rows", double_acc(0, 0.0), at::arithmetic_mean, none());
    add("harmonic_mean", double_acc(2, 0.75), at::harmonic_mean, dbl(2.0 / 0.75));
    // Dividing by a zero sum of reciprocals has no useful answer, so the result is none. A NaN sum
    // is not zero and passes through as NaN in the next case.
    add("harmonic_mean of a zero sum", double_acc(2, 0.0), at::harmonic_mean, none());
    add("harmonic_mean of a NaN sum", double_acc(2, nan), at::harmonic_mean, dbl(nan));
    // The product is kept as a fraction and a power of two: 0.5 * 2^5 = 16, and its square root
    // for two rows is 4.
    add("geometric_mean", agg::make_partial<alt::geometric_mean>(agg::geometric_mean_state{2, 0.5, 5}),
        at::geometric_mean, dbl(4.0));
    add("geometric_mean of no rows", agg::make_partial<alt::geometric_mean>(agg::geometric_mean_state{0, 1.0, 0}),
        at::geometric_mean, none());
    add("quadratic_mean of doubles", double_acc(2, 25.0), at::quadratic_mean, dbl(std::sqrt(12.5)));
    // The root of 25 / 2 is about 3.54, cut to 3.
    add("quadratic_mean of int64 truncates", int_acc(2, 25), at::quadratic_mean, i64(3));

    // Sums and products.
    add("sum of doubles", double_acc(3, 6.5), at::sum, dbl(6.5));
    // A typed state with no rows gives the null of its own type, NaN here and the smallest int64
    // in the next case. Only the untyped empty state below gives none.
    add("sum of no double rows", double_acc(0, 0.0), at::sum, dbl(nan));
    add("sum of no int64 rows", int_acc(0, 0), at::sum_of_squares, i64(i64_min));
    add("product of int64", int_acc(2, 6), at::product, i64(6));
    add("sum_of_abs", double_acc(2, 3.0), at::sum_of_abs, dbl(3.0));
    add("sum over nothing", empty(), at::sum, none());

    // Spread and changes.
    add("spread of doubles", spread<alt::spread_double>(3, -1.5, 2.0), at::spread, dbl(3.5));
    // std::int64_t is spelled out because the literals -2 and 5 would deduce int and build a
    // different record.
    add("spread of int64", spread<alt::spread_int64, std::int64_t>(3, -2, 5), at::spread, i64(7));
    add("spread of no rows", spread<alt::spread_double>(0, 0.0, 0.0), at::spread, none());
    {
        agg::abs_changes_record<std::int64_t> r;
        r.count = 4;
        r.sum = 9;
        add("sum_of_abs_changes", agg::make_partial<alt::abs_changes_int64>(r), at::sum_of_abs_changes, i64(9));
        // The sum stays 9 while the count drops to 0, so the count alone must decide that the
        // answer is none.
        r.count = 0;
        add("sum_of_abs_changes of no rows", agg::make_partial<alt::abs_changes_int64>(r), at::sum_of_abs_changes,
            none());
    }

    // Variance family over 1 and 3.
    add("population_variance", moments2({1, 3}), at::population_variance, dbl(1.0));
    // Around the mean 2 the squared deviations add up to 2: divided by n = 2 that is 1, divided by
    // n - 1 = 1 it is 2.
    add("sample_variance", moments2({1, 3}), at::sample_variance, dbl(2.0));
    add("population_stddev", moments2({1, 3}), at::population_stddev, dbl(1.0));
    add("sample_stddev", moments2({1, 3}), at::sample_stddev, dbl(std::sqrt(2.0)));
    add("sample_variance of one row", moments2({4}), at::sample_variance, none());
    // One row gives none for the population form too, although its formula would yield 0.
    add("population_variance of one row", moments2({4}), at::population_variance, none());
    // Rounding below zero: a variance is never negative, for the population
    // and the sample forms alike.
    add("population_variance clamped", agg::make_partial<alt::variance>(agg::power_sums<2>{2, {2.0, 1.9999999999}}),
        at::population_variance, dbl(0.0));
    // With two rows the formula gives 1.9999999999 / 2 - 1, about -5e-11. The clamp has to come
    // before the square root, which would otherwise turn it into NaN.
    add("sample_stddev of a rounded negative variance",
        agg::make_partial<alt::variance>(agg::power_sums<2>{2, {2.0, 1.9999999999}}), at::sample_stddev, dbl(0.0));
    add("sample_variance of a rounded negative variance",
        agg::make_partial<alt::variance>(agg::power_sums<2>{2, {2.0, 1.9999999999}}), at::sample_variance, dbl(0.0));

    // Higher moments.
    add("skewness", moments3({1, 2, 3, 10}), at::skewness, dbl(1.0182337649086284));
    // Skewness divides by the spread to the power 1.5, so without spread there is no ratio and the
    // answer is NaN.
    add("skewness of one row", moments3({4}), at::skewness, dbl(nan));
    add("skewness without spread", moments3({4, 4}), at::skewness, dbl(nan));
    // The mean is 2.5, m2 is 1.25 and m4 is 2.5625, so the result is 2.5625 / 1.5625 - 3 = -1.36,
    // with no correction for the sample size.
    add("kurtosis", moments4({1, 2, 3, 4}), at::kurtosis, dbl(-1.36));
    // Without spread the ratio counts as 0, which leaves -3 where skewness gives NaN.
    add("kurtosis of one row", moments4({4}), at::kurtosis, dbl(-3.0));

    // Medians (detail in test_median.cpp).
    add("median", double_counts({{1.0, 1}, {2.0, 1}, {3.0, 1}, {10.0, 1}}), at::median, dbl(2.5));
    add("median of nothing", empty(), at::median, none());

    // Two-column statistics have no final value of their own.
    add("covariance of nothing", empty(), at::covariance, dbl(nan));
    // An empty state is answered with NaN, while a filled state of another type is refused, as the
    // failure cases show for covariance.
    add("slope of nothing", empty(), at::slope, dbl(nan));

    for (auto& c : cases) {
        // A fresh output for each row keeps an earlier result from passing for this one.
        agg::result_value out;
        const auto ec = agg::finalize_partial_result(c.state, c.kind, out);
        EXPECT_FALSE(ec) << c.name << ": " << ec.message();
        if (!ec) expect_same(out, c.expected, c.name);
    }
}

// The spread test of skewness and kurtosis follows the data's scale: sizes
// of a few ten-thousandths (1, 2 and 4 times 2^-14) and of a few million
// have real values. Expected by exact fractions: m3 / m2^1.5 and
// m4 / m2^2 - 3 of {1, 2, 4} (scale-free); raw power sums round within
// 1e-12 of them.
TEST(Finalize, SkewnessAndKurtosisAtAnyScale)
{
    // Powers of two scale the inputs without rounding. At 2^-14 the variance is about 5.8e-9, so a
    // fixed absolute limit for "no spread" would wrongly give NaN for real data.
    for (const double scale : {0x1p-14, 1.0, 0x1p20}) {
        const std::vector<double> xs{scale, 2 * scale, 4 * scale};
        agg::result_value skew;
        agg::result_value kurt;
        auto s3 = moments3(xs);
        auto s4 = moments4(xs);
        // The code must show success before std::get reads the output, which would otherwise still
        // be empty.
        ASSERT_FALSE(agg::finalize_partial_result(s3, at::skewness, skew));
        ASSERT_FALSE(agg::finalize_partial_result(s4, at::kurtosis, kurt));
        EXPECT_NEAR(std::get<va::double_value>(skew), 0.38180177416060623, 1e-12) << scale;
        EXPECT_NEAR(std::get<va::double_value>(kurt), -1.5, 1e-12) << scale;
    }
}

// Two refusals are told apart: not_supported when the kind has no final value or does not go with
// the state, and argument_out_of_domain when the pair is let through but the kind cannot read the
// alternative.
TEST(Finalize, Failures)
{
    const std::vector<finalize_case> cases{
        // The state cannot stand for the kind.
        {"mean of a data point", double_point(1.0), at::arithmetic_mean, {}, errc::not_supported},
        {"harmonic_mean of an int64 sum", int_acc(2, 4), at::harmonic_mean, {}, errc::not_supported},
        {"approximate_median of a map", double_counts({{1.0, 1}}), at::approximate_median, {}, errc::not_supported},
        // No final value for the kind, even for an empty state.
        {"histogram", double_counts({{1.0, 1}}), at::histogram, {}, errc::not_supported},
        {"tdigest", agg::make_partial<alt::tdigest>(agg::tdigest_state{}), at::tdigest, {}, errc::not_supported},
        {"qdigest of nothing", empty(), at::qdigest, {}, errc::not_supported},
        {"row_number of nothing", empty(), at::row_number, {}, errc::not_supported},
        {"time_weighted_avg of nothing", empty(), at::time_weighted_avg, {}, errc::not_supported},
        {"code naming no kind", empty(), static_cast<at>(25), {}, errc::not_supported},
        {"code 52", empty(), at::unnamed, {}, errc::not_supported},
        {"covariance of a count", count_state(2), at::covariance, {}, errc::not_supported},
        {"correlation of the invalid state", agg::make_invalid(), at::correlation, {}, errc::not_supported},
        // Accepted, but not an alternative the kind reads.
        {"sum of the invalid state", agg::make_invalid(), at::sum, {}, errc::argument_out_of_domain},
        {"count of the invalid state", agg::make_invalid(), at::count, {}, errc::argument_out_of_domain},
        {"sum of a count", count_state(2), at::sum, {}, errc::argument_out_of_domain},
        {"first of count and bytes",
         agg::make_partial<alt::count_bytes>(agg::count_value<agg::shared_bytes>{1, text("x")}),
         at::first,
         {},
         errc::argument_out_of_domain},
        {"median of count and timestamp",
         agg::make_partial<alt::count_timestamp>(agg::count_value<zdr::timespec>{1, {}}),
         at::median,
         {},
         errc::argument_out_of_domain},
        {"median of byte strings",
         agg::make_partial<alt::counts_bytes>(agg::value_counts<agg::shared_bytes>{}),
         at::median,
         {},
         errc::argument_out_of_domain},
    };
    // Copied because the table is const, while finalizing may write to the state, as the element
    // array test below shows.
    for (auto c : cases) {
        // None of the rows should produce 42, so finding it afterwards proves that a failed call
        // left the output alone.
        agg::result_value out = dbl(42.0);
        const auto ec = agg::finalize_partial_result(c.state, c.kind, out);
        EXPECT_EQ(ec, c.failure) << c.name << ": " << ec.message();
        // In a test body ASSERT ends the whole test, so the rows after a changed alternative are
        // not run.
        ASSERT_EQ(out.index(), va::double_value) << c.name;
        EXPECT_EQ(std::get<va::double_value>(out), 42.0) << c.name;
    }
}

TEST(Finalize, ChosenBuffersAndArraysAreSharedNotCopied)
{
    auto blob = text("payload");
    auto state = agg::make_partial<alt::blob_point>(agg::data_point<agg::shared_bytes>{{}, blob, 1});
    agg::result_value out;
    ASSERT_FALSE(agg::finalize_partial_result(state, at::first, out));
    // Equal pointers, not just equal bytes: the result holds the very buffer the state holds.
    EXPECT_EQ(std::get<va::blob>(out).get(), blob.get());

    auto doubles = agg::make_array_state<double>({1, 0}, 1.5);
    // The array starts with 1.5 from make_array_state; this adds the second element through the
    // shared list.
    doubles.values->push_back(2.5);
    auto array = agg::make_partial<alt::array_double>(doubles);
    out = {};
    ASSERT_FALSE(agg::finalize_partial_result(array, at::array_accum, out));
    const auto& shared = std::get<va::double_array>(out);
    // Result and state share one vector, so changing the list after finalizing would also change
    // the result.
    EXPECT_EQ(shared.get(), doubles.values.get());
    EXPECT_EQ(*shared, (zdr::result_vector<double>{1.5, 2.5}));
}

// Blob and string arrays become C elements pointing into the state's own
// buffers; an absent buffer stays in place as {null, 0}; the state keeps the
// element array alive.
TEST(Finalize, ArraysOfBuffersBecomeElementViewsKeptByTheState)
{
    using blob_handle = std::shared_ptr<const zdr::buffer>;
    agg::array_state<blob_handle> blobs = agg::make_array_state<blob_handle>({3, 0}, text("ab"));
    // The null sits between two real buffers, so dropping it would move "xyz" to index 1 and fail
    // the checks below.
    blobs.values->push_back(nullptr);
    blobs.values->push_back(text("xyz"));
    auto state = agg::make_partial<alt::array_bytes>(blobs);

    agg::result_value out;
    ASSERT_FALSE(agg::finalize_partial_result(state, at::array_accum, out));
    // A copy of the shared pointer, so the elements can still be read after out is cleared.
    auto elements = std::get<va::blob_array>(out);
    ASSERT_EQ(elements->size(), 3u);
    // The element points into the original buffer. Nothing in the element owns those bytes, so
    // they last only as long as the buffer does.
    EXPECT_EQ((*elements)[0].content, (*blobs.values)[0]->data());
    EXPECT_EQ((*elements)[0].content_length, 2u);
    EXPECT_EQ((*elements)[1].content, nullptr);
    EXPECT_EQ((*elements)[1].content_length, 0u);
    EXPECT_EQ(std::string(static_cast<const char*>((*elements)[2].content), (*elements)[2].content_length), "xyz");

    // Finalizing stored the element array in the state's auxiliary slot: index 2 for blob
    // elements, index 1 for string elements further down.
    const auto& slot = agg::payload<alt::array_bytes>(state).auxiliary;
    EXPECT_EQ(slot.index(), 2u);
    EXPECT_EQ(std::get<2>(slot).get(), static_cast<const void*>(elements.get()));
    // Drops the result's own reference, so that the count below covers only the remaining owners.
    out = {};
    EXPECT_EQ(elements.use_count(), 2); // this test and the state

    agg::array_state<agg::string_result> strings = agg::make_array_state<agg::string_result>({}, {text("s")});
    // An absent string, to come out as a view with null data.
    strings.values->push_back({});
    auto string_state = agg::make_partial<alt::array_strings>(strings);
    ASSERT_FALSE(agg::finalize_partial_result(string_state, at::array_accum, out));
    const auto& views = *std::get<va::string_array>(out);
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(std::string(views[0].data, views[0].length), "s");
    EXPECT_EQ(views[1].data, nullptr);
    EXPECT_EQ(agg::payload<alt::array_strings>(string_state).auxiliary.index(), 1u);

    auto times = agg::make_partial<alt::array_timestamp>(agg::make_array_state<zdr::timespec>({}, {4, 5}));
    out = {};
    ASSERT_FALSE(agg::finalize_partial_result(times, at::array_accum, out));
    // The list holds zdr::timespec, but the result holds the C type zdr_timespec_t, so the
    // comparison is by value and not by pointer.
    EXPECT_EQ(*std::get<va::timestamp_array>(out), (zdr::result_vector<zdr_timespec_t>{{4, 5}}));

    // Without an element list: an empty array.
    auto bare = agg::make_partial<alt::array_timestamp>(agg::array_state<zdr::timespec>{});
    // Clears the earlier timestamps, so an empty array can only come from this call.
    out = {};
    ASSERT_FALSE(agg::finalize_partial_result(bare, at::array_accum, out));
    EXPECT_TRUE(std::get<va::timestamp_array>(out)->empty());

    auto other = agg::make_partial<alt::array_other>(agg::array_state<zdr::slice>{});
    out = {};
    ASSERT_FALSE(agg::finalize_partial_result(other, at::array_accum, out));
    // This array type has no result alternative: the call succeeds and leaves none, where an
    // unsupported kind would return an error.
    EXPECT_EQ(out.index(), va::none);
}

} // namespace

} // namespace test_finalize
