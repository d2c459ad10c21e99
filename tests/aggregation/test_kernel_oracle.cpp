// The aggregation kernels over seeded random int64 and double rows (nulls,
// ties, duplicated and unordered timestamps, extremes that wrap, infinities
// whose sums turn NaN), folded in one call and row by row, against
// kernel_oracle.py, an independent reading of the kernels' row rules. The
// digests are checked against the merge of one-row digests they replace.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/python_oracle.hpp"
#include "zdr/aggregation/executor/column_fold.hpp"
#include "zdr/aggregation/executor/row_folds.hpp"
#include "zdr/aggregation/merge/combine.hpp"
#include "zdr/aggregation/state/qdigest.hpp"
#include "zdr/aggregation/state/tdigest.hpp"

namespace test_kernel_oracle {

namespace {

namespace agg = zdr::aggregation;
namespace alt = agg::alt;

constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();
constexpr double inf = std::numeric_limits<double>::infinity();

// Overloads so that the templated printers can print a key, value or timestamp of either row type
// by one name.
std::string text(std::int64_t v) { return fmt::format("{}", v); }
// A double is printed as its 64 bits in hex, 1.0 as 3ff0000000000000, so comparing strings
// compares bits: 0.0 and -0.0 differ, a NaN can match a NaN, and no decimal rounding hides a
// last-bit difference.
std::string text(double v) { return fmt::format("{:016x}", std::bit_cast<std::uint64_t>(v)); }
std::string text(const zdr::timespec& t) { return fmt::format("{},{}", t.tv_sec, t.tv_nsec); }

// Limits the templated printers to the two row types of this test; a state over another type, such
// as a timestamp, falls through to the catch-all at the end of the printer.
template <typename T>
concept row_value = std::is_same_v<T, std::int64_t> || std::is_same_v<T, double>;

// The payload as the oracle prints it.
struct printer {
    std::string operator()(const agg::empty_state&) const { return "empty"; }
    std::string operator()(const agg::invalid_state&) const { return "invalid"; }
    std::string operator()(const agg::count_state& s) const { return fmt::format("count {}", s.count); }
    template <row_value T>
    std::string operator()(const agg::data_point<T>& p) const
    {
        return fmt::format("point {} {} {}", text(p.timestamp), text(p.value), p.count);
    }
    std::string operator()(const agg::count_value<double>& s) const
    {
        return fmt::format("sum {} {}", s.count, text(s.value));
    }
    std::string operator()(const agg::count_double_int64& s) const
    {
        // The integer total is printed beside the double one, so a wrapped int64 sum shows even
        // where the double looks right.
        return fmt::format("isum {} {} {}", s.count, text(s.value), s.int_value);
    }
    std::string operator()(const agg::geometric_mean_state& s) const
    {
        return fmt::format("geo {} {} {}", s.count, text(s.mantissa), s.exponent);
    }
    template <std::size_t N>
    std::string operator()(const agg::power_sums<N>& s) const
    {
        std::string out = fmt::format("pow {}", s.count);
        for (double v : s.sums) out += " " + text(v);
        return out;
    }
    template <row_value T>
    std::string operator()(const agg::spread_record<T>& s) const
    {
        return fmt::format("spread {} {} {} {} {}", s.count, text(s.low.timestamp), text(s.low.value),
                           text(s.high.timestamp), text(s.high.value));
    }
    template <row_value T>
    std::string operator()(const agg::adjacent_count_record<T>& s) const
    {
        return fmt::format("adjacent {} {} {} {} {}", s.count, text(s.first), text(s.last), text(s.timestamp),
                           s.changes);
    }
    template <row_value T>
    std::string operator()(const agg::abs_changes_record<T>& s) const
    {
        return fmt::format("changes {} {} {} {} {}", s.count, text(s.first), text(s.last), text(s.timestamp),
                           text(s.sum));
    }
    template <row_value T>
    std::string operator()(const agg::array_state<T>& s) const
    {
        std::string out = fmt::format("array {}", text(s.timestamp));
        // The values are held through a pointer that may be null; then the timestamp alone is
        // printed.
        if (s.values)
            for (const T& v : *s.values) out += " " + text(v);
        return out;
    }
    template <row_value K>
    std::string operator()(const agg::value_counts<K>& m) const
    {
        // The entries are copied out and sorted, so the text does not depend on the order in which
        // the map iterates.
        std::vector<std::pair<K, std::int64_t>> entries(m.begin(), m.end());
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
            if (a.first != b.first) return a.first < b.first;
            // Reached when the keys compare equal though their bits may differ: 0.0 and -0.0 are
            // ordered by their hex text, 0000000000000000 before 8000000000000000.
            return text(a.first) < text(b.first);
        });
        std::string out = "counts";
        for (const auto& [k, n] : entries) out += fmt::format(" {}:{}", text(k), n);
        return out;
    }
    // Chosen only when no overload above fits, since those are more specialized. It keeps
    // std::visit compiling for every alternative and turns an unforeseen state into a visible text
    // mismatch.
    template <typename S>
    std::string operator()(const S&) const
    {
        return "unexpected alternative";
    }
};

std::string printed(const agg::partial_result& r) { return std::visit(printer{}, r.as_variant()); }

// All draws come from one engine, so each call shifts every later value: adding, removing or
// reordering a draw changes all the cases after it. A fixed seed repeats the same rows with the
// same standard library; the distribution's algorithm is left to the implementation.
class generator {
public:
    explicit generator(std::uint64_t seed) : rng_{seed} {}

    // Uniform over 0 to n - 1. n must be at least 1: for 0 the upper bound wraps to the largest
    // size_t.
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

    std::vector<zdr::timespec> timestamps(std::size_t n)
    {
        std::vector<zdr::timespec> out(n);
        // Twelve seconds times two nanosecond values give only 24 distinct timestamps, so batches
        // of 20 rows nearly always hold duplicates.
        for (auto& t : out) t = {static_cast<std::int64_t>(pick(12)), static_cast<std::int64_t>(pick(2))};
        // About half the batches are sorted; in the others, the first row by position need not be
        // the earliest by time.
        if (pick(2) == 0) std::sort(out.begin(), out.end());
        return out;
    }

    std::int64_t value(std::int64_t)
    {
        // One draw in five takes a special. Two of int64_max wrap a sum, and 1 << 40 squared no
        // longer fits in int64.
        const std::int64_t special[] = {zdr::int64_null, int64_max, -int64_max, 1ll << 40, 0};
        if (pick(5) == 0) return special[pick(std::size(special))];
        // The cast comes before the subtraction because pick returns an unsigned number: a 0 must
        // become -4, not wrap. The small range -4 to 4 makes ties common.
        return static_cast<std::int64_t>(pick(9)) - 4;
    }

    double value(double)
    {
        // inf and -inf in one batch sum to NaN, 1e300 squared overflows to infinity, and 0.1 has
        // no exact binary form, so the order of additions can show in the last bits.
        const double special[] = {zdr::null_storage_value<double>(), inf, -inf, 0.0, -0.0, 1e300, 0.1, 3.0};
        if (pick(4) == 0) return special[pick(std::size(special))];
        // Multiples of 0.75 from -3.0 to 3.0 are exact in binary, so sums of these alone do not
        // round.
        return static_cast<double>(static_cast<std::int64_t>(pick(9)) - 4) * 0.75;
    }

private:
    std::mt19937_64 rng_;
};

std::vector<std::string> oracle(const std::string& input)
{
    return zdr::test::run_python_oracle("tests/aggregation/kernel_oracle.py", input);
}

template <typename T>
agg::partial_result row_by_row(std::size_t code, std::span<const zdr::timespec> ts, std::span<const T> values)
{
    // Each row is folded into the state the previous one returned. With no rows the
    // default-constructed state comes back untouched. ts must be at least as long as values, for
    // its index is not checked.
    agg::partial_result acc;
    for (std::size_t i = 0; i < values.size(); ++i) acc = agg::accumulate_row(code, acc, ts[i], values[i]);
    return acc;
}

// Builds the input for all cases first, runs the script once, then compares by index; input,
// described, whole and single must therefore grow together, one entry per case.
TEST(KernelOracle, EveryKernelOverRandomRowsInOneCallAndRowByRow)
{
    generator gen{7177};
    std::string input;
    std::vector<std::string> described, whole, single;
    // The second parameter is there only to deduce T from the argument, int64 or double.
    const auto add_case = [&]<typename T>(std::size_t code, T) {
        const std::size_t sizes[] = {0, 1, 2, 3, 7, 20};
        const std::size_t n = sizes[gen.pick(std::size(sizes))];
        const auto ts = gen.timestamps(n);
        std::vector<T> values(n);
        for (auto& v : values) v = gen.value(T{});
        const char* kind = std::is_same_v<T, double> ? "double" : "int64";
        std::string rows;
        for (std::size_t i = 0; i < n; ++i)
            rows += fmt::format("{} {} {}\n", ts[i].tv_sec, ts[i].tv_nsec, text(values[i]));
        // The header carries the row count, so a reader knows where a case ends: "case 3 int64 2"
        // is followed by two lines of seconds, nanoseconds and value, and a case of 0 rows is the
        // header alone.
        input += fmt::format("case {} {} {}\n", code, kind, n) + rows;
        described.push_back(fmt::format("code {} over {} rows\n{}", code, kind, rows));
        whole.push_back(printed(agg::fold_rows(code, ts, std::span<const T>(values))));
        single.push_back(printed(row_by_row<T>(code, ts, values)));
    };
    for (int round = 0; round < 40; ++round)
        for (std::size_t code = 0; code < zdr::query::aggregation_kernel_count; ++code) {
            if (code == 16 || code == 23) continue; // the digests: below
            add_case(code, std::int64_t{});
            add_case(code, double{});
        }

    const auto expected = oracle(input);
    // Must stop the test here, since the loop below indexes expected by the position in whole.
    ASSERT_EQ(expected.size(), whole.size()) << "the oracle script failed";
    int failures = 0;
    // The limit is tested once per case, so a case that fails both ways after nine failures brings
    // the total to 11.
    for (std::size_t i = 0; i < whole.size() && failures < 10; ++i) {
        if (whole[i] != expected[i]) {
            ++failures;
            ADD_FAILURE() << described[i] << "one call:   " << whole[i] << "\noracle:     " << expected[i];
        }
        if (single[i] != expected[i]) {
            ++failures;
            ADD_FAILURE() << described[i] << "row by row: " << single[i] << "\noracle:     " << expected[i];
        }
    }
}

// A digest folded row by row in place equals the digest that merging each
// row's own digest into it gives, the way states from nodes are merged.
TEST(KernelOracle, DigestsEqualTheMergeOfOneRowDigests)
{
    generator gen{99};
    for (int round = 0; round < 30; ++round) {
        // 1 to 400 rows, so neither the digests nor the folds are ever empty here.
        const std::size_t n = 1 + gen.pick(400);
        const auto ts = gen.timestamps(n);
        std::vector<double> doubles(n);
        std::vector<std::int64_t> ints(n);
        for (std::size_t i = 0; i < n; ++i) {
            // About one row in 50 is infinite; the others run from -40 to about 259.997.
            doubles[i] = gen.pick(50) == 0 ? inf : static_cast<double>(gen.pick(100000)) * 0.003 - 40;
            // Spans -524288 to 524287, cast to signed before the subtraction so that the lower
            // half is negative.
            ints[i] = static_cast<std::int64_t>(gen.pick(1 << 20)) - (1 << 19);
        }

        agg::qdigest<double> qd;
        agg::qdigest<std::int64_t> qi;
        agg::tdigest_state t;
        for (std::size_t i = 0; i < n; ++i) {
            // The accumulated digest is the left operand and rows are merged in input order,
            // matching the order of the fold. The 0.01 is the same for every row's digest.
            qd = agg::combine_qdigest(qd, agg::make_qdigest(std::span<const double>(&doubles[i], 1), 0.01));
            qi = agg::combine_qdigest(qi, agg::make_int64_qdigest(std::span<const std::int64_t>(&ints[i], 1), 0.01));
            // A single row as a t-digest is one centroid of weight 1; the other fields keep their
            // defaults.
            agg::tdigest_state one;
            one.centroids.push_back({doubles[i], 1});
            t = agg::combine_tdigest(t, one);
        }

        const auto folded_qd = agg::fold_rows(16, ts, std::span<const double>(doubles));
        const auto folded_qi = agg::fold_rows(16, ts, std::span<const std::int64_t>(ints));
        const auto folded_t = agg::fold_rows(23, ts, std::span<const double>(doubles));
        // The alternative is asserted before payload reads it, so a wrong state type ends the test
        // at this point.
        ASSERT_EQ(folded_qd.index(), alt::qdigest_double);
        ASSERT_EQ(folded_qi.index(), alt::qdigest_int64);
        ASSERT_EQ(folded_t.index(), alt::tdigest);
        // Compares with exact equality, doubles included, so both paths must reach the same
        // numbers and not merely close ones.
        const auto same_qdigest = [](const auto& a, const auto& b) {
            EXPECT_EQ(a.counter, b.counter);
            EXPECT_EQ(a.minimum, b.minimum);
            EXPECT_EQ(a.maximum, b.maximum);
            EXPECT_TRUE(a.offset == b.offset && a.range_size == b.range_size && a.tree_size == b.tree_size);
            EXPECT_TRUE(a.cells == b.cells);
        };
        same_qdigest(agg::payload<alt::qdigest_double>(folded_qd), qd);
        same_qdigest(agg::payload<alt::qdigest_int64>(folded_qi), qi);
        // The centroids must agree in number, order, mean and weight, not just give similar
        // quantiles.
        EXPECT_EQ(agg::payload<alt::tdigest>(folded_t).centroids, t.centroids);
        EXPECT_EQ(agg::payload<alt::tdigest>(folded_t).compression, t.compression);
    }
}

} // namespace

} // namespace test_kernel_oracle
