// Window kernels over seeded random int64 and double columns (nulls,
// duplicate timestamps, rows out of time order for the range frames,
// partitions, frames far larger than the column), against window_oracle.py,
// which gathers every row's window anew from its definition; and hand
// tables for what the oracle does not model: other storages, infinities,
// the states of the digest kinds, the frame bounds and the refusals.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/files/reference_engine.hpp"
#include "tests/support/internal_check.hpp"
#include "tests/support/manual_clock.hpp"
#include "tests/support/python_oracle.hpp"
#include "zdr/network/call_deadline.hpp"
#include "zdr/query_results/windows/window_engines.hpp"
#include "zdr/query_results/windows/window_frames.hpp"
#include "zdr/query_results/windows/window_kernels.hpp"
#include "zdr/query_results/windows/window_values.hpp"
#include "zdr/sys/result_code.hpp"

namespace test_window_kernels {

namespace {

using namespace zdr::query;
using namespace zdr::query::windows;
using kind = zdr::aggregation_type;

constexpr std::int64_t ns_per_s = 1'000'000'000;
constexpr std::int64_t i64_min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t i64_max = std::numeric_limits<std::int64_t>::max();
// Far larger than any column here, yet still within int64, so it can be negated for an offset into
// the past.
constexpr std::uint64_t two_62 = std::uint64_t{1} << 62;

// Splits nanoseconds into seconds and a nanosecond part from 0 to 999999999, rounding the seconds
// down. For example -1500000000 becomes -2 s and 500000000 ns, and -1 becomes -1 s and 999999999
// ns.
zdr::time::duration exact_ns(std::int64_t ns)
{
    std::int64_t s = ns / ns_per_s;
    std::int64_t n = ns % ns_per_s;
    // Integer division truncates toward zero and leaves a negative remainder for negative input;
    // one second is borrowed to bring it back into range.
    if (n < 0) {
        n += ns_per_s;
        --s;
    }
    return {0, 0, 0, {s, n}};
}

// The three kinds of range bound: an offset is added to the row's own timestamp, a point is an
// absolute time, and a span is a duration that counts from the smallest second as a begin and from
// the frame's begin as an end.
window_bound offset(std::int64_t ns) { return range_clause::timestamp_offset{exact_ns(ns)}; }
window_bound point(std::int64_t ns) { return zdr::timespec{exact_ns(ns).exact}; }
window_bound span(std::int64_t ns) { return exact_ns(ns); }

// The frame and its text must describe the same window, since the kernel gets one and the oracle
// the other; a slip between them shows up as a wrong kernel value.
struct frame_case {
    window_frame frame;
    const char* text; // as the oracle reads it
    bool any_order;   // also over rows out of time order
};

// One aggregation to test. The name is what the oracle reads, and k is what the kernel gets, so
// both must mean the same kind.
struct kind_case {
    const char* name;
    kind k;
    std::int32_t result;   // -2: the input's type
    bool order_free;       // the value does not depend on the order of the window's rows
    bool positive = false; // values 1 to 9 (sums of reciprocals of both signs cancel)
};

// Marks a kind whose result has the type of its input, so one table row serves both int64 and
// double columns.
constexpr std::int32_t same = -2;

// Turns a value into the text form that the oracle's lines are compared with. Nulls of the three
// storages handled here all become "null", whatever marks them in the column; other storages give
// "?".
std::string value_text(const timestamped_column& c, std::size_t i)
{
    switch (c.values.index()) {
    case int64_storage: {
        const auto v = std::get<int64_values>(c.values).values[i];
        return is_null_value(v) ? "null" : fmt::format("{}", v);
    }
    case double_storage: {
        const auto v = std::get<double_values>(c.values).values[i];
        // Seventeen significant digits are enough for std::stod to restore the same double, so the
        // text form loses nothing before the tolerant comparison.
        return is_null_value(v) ? "null" : fmt::format("{:.17g}", v);
    }
    case timestamp_storage: {
        const auto v = std::get<timestamp_values>(c.values).values[i];
        return is_null_value(v) ? "null" : fmt::format("{}:{}", v.tv_sec, v.tv_nsec);
    }
    default: return "?";
    }
}

std::vector<std::string> split(const std::string& s)
{
    std::vector<std::string> out;
    std::size_t at = 0;
    // An empty column yields an empty line, which must count as no values; without this the loop
    // would return one empty string.
    if (s.empty()) return out;
    for (;;) {
        const auto comma = s.find(',', at);
        // For the last part comma is npos and the count is huge; substr clips it to the end of the
        // string.
        out.push_back(s.substr(at, comma - at));
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return out;
}

// Doubles agree to 1e-9 relative (the kernels and the oracle round sums in
// different orders); everything else exactly.
bool same_value(const std::string& got, const std::string& want, bool doubles)
{
    if (got == want) return true;
    // A null matches nothing but another null, which the equality above has already accepted. It
    // must be ruled out before std::stod, which throws on text that is not a number.
    if (!doubles || got == "null" || want == "null") return false;
    const double a = std::stod(got);
    const double b = std::stod(want);
    // Infinities must be settled before the tolerance: for inf against 5 both the difference and
    // the allowed error would be infinite, and the comparison would pass.
    if (std::isinf(a) || std::isinf(b)) return a == b;
    // The 1.0 in the maximum makes the limit absolute for small values: 1e-9 for anything up to 1,
    // and 1e-6 around 1000. A sum that should cancel to zero may therefore keep a tiny remainder.
    return std::fabs(a - b) <= 1e-9 * std::max({1.0, std::fabs(a), std::fabs(b)});
}

// The input of one run. The vectors run parallel by row, and run_case reads ints or doubles
// according to input_type, so the one not read may stay empty.
struct random_case {
    std::string input;
    kind k;
    std::int32_t input_type;
    std::int32_t result_type;
    window_frame frame;
    std::vector<int> keys; // empty: no partitions
    std::vector<zdr::timespec> times;
    std::vector<std::int64_t> ints;
    std::vector<double> doubles;
};

const zdr::timespec& row_time(const timestamped_column& c, std::size_t i)
{
    // Each storage has its own timestamps, hence the visit. The explicit return type keeps the
    // result a reference into the column; a deduced one would return a copy, and the outer
    // function would refer to a dead temporary.
    return std::visit([&](const auto& s) -> const zdr::timespec& { return s.timestamps[i]; }, c.values);
}

// Builds the input column, runs the window and returns the values joined by commas, the shape of
// one oracle line. Along the way it checks that the output has one row per input row, with the
// same timestamp.
std::string run_case(const random_case& c)
{
    timestamped_column input(c.input_type);
    for (std::size_t i = 0; i < c.times.size(); ++i) {
        // Type 2 is the int64 storage; any other input type is taken as double, so a case must use
        // 2 or 0.
        if (c.input_type == 2)
            std::get<int64_values>(input.values).push_back(c.times[i], c.ints[i]);
        else
            std::get<double_values>(input.values).push_back(c.times[i], c.doubles[i]);
    }
    timestamped_column output(c.result_type, static_cast<std::uint8_t>(c.k));
    std::vector<std::uint64_t> permutation;
    std::vector<std::uint64_t> ends;
    window_partitions parts;
    if (!c.keys.empty()) {
        // As the PARTITION BY grouping leaves them: by key, stable.
        permutation.resize(c.keys.size());
        std::iota(permutation.begin(), permutation.end(), 0);
        std::stable_sort(permutation.begin(), permutation.end(),
                         [&](std::uint64_t a, std::uint64_t b) { return c.keys[a] < c.keys[b]; });
        // A partition ends where the next row in permuted order has another key. Keys 1, 0, 1 give
        // the permutation 1, 0, 2 and the ends 1, 3. A key that no row has leaves no empty
        // partition.
        for (std::size_t i = 0; i < permutation.size(); ++i)
            if (i + 1 == permutation.size() || c.keys[permutation[i]] != c.keys[permutation[i + 1]])
                ends.push_back(i + 1);
        parts = {permutation, ends};
    }
    run_window(c.frame, c.keys.empty() ? nullptr : &parts, input, output);
    EXPECT_EQ(output.size(), c.times.size());
    std::string line;
    for (std::size_t i = 0; i < output.size(); ++i) {
        // Output rows stand in the order of the input, not in that of the partitions, so
        // timestamps are compared row by row even for a permuted run.
        EXPECT_EQ(row_time(output, i), c.times[i]);
        line += (i == 0 ? "" : ",") + value_text(output, i);
    }
    return line;
}

TEST(WindowKernels, RandomColumnsAgainstOracle)
{
    // In the texts u is an unbounded end, o an offset, p a point and d a duration, the numbers
    // being nanoseconds or rows. The frame o0 to o-1 ends before it begins, so its windows are
    // empty. The trailing frames are kept to rows in time order.
    const frame_case frames[] = {
        {rows_frame{unbounded_rows, 0}, "rows:u:0", true},
        {rows_frame{2, 0}, "rows:2:0", true},
        {rows_frame{0, 1}, "rows:0:1", true},
        {rows_frame{1, 3}, "rows:1:3", true},
        {rows_frame{two_62, 0}, "rows:4611686018427387904:0", true},
        {rows_frame{3, two_62}, "rows:3:4611686018427387904", true},
        {range_frame{{}, {}}, "range:u:u", true},
        {range_frame{{}, offset(0)}, "range:u:o0", true},
        {range_frame{offset(-2 * ns_per_s), offset(0)}, "range:o-2000000000:o0", true},
        {range_frame{offset(-1'500'000'000), offset(ns_per_s)}, "range:o-1500000000:o1000000000", true},
        {range_frame{offset(0), offset(-1)}, "range:o0:o-1", true},
        {range_frame{point(3 * ns_per_s), point(6 * ns_per_s)}, "range:p3000000000:p6000000000", true},
        {range_frame{span(0), span(5 * ns_per_s)}, "range:d0:d5000000000", true},
        {range_frame{offset(-static_cast<std::int64_t>(two_62)), offset(0)}, "range:o-4611686018427387904:o0", true},
        {trailing_frame{{2, 0}}, "trail:2000000000", false},
        {trailing_frame{{0, 0}}, "trail:0", false},
    };
    // The last flag but one is false for the two kinds that look at neighbouring rows; they are
    // not run over shuffled times. The harmonic mean gets positive values, as its reciprocals
    // could otherwise cancel to nearly zero and magnify rounding.
    const kind_case kinds[] = {
        {"count", kind::count, 4, true},
        {"sum", kind::sum, same, true},
        {"arithmetic_mean", kind::arithmetic_mean, same, true},
        {"min", kind::min, same, true},
        {"max", kind::max, same, true},
        {"first", kind::first, same, true},
        {"last", kind::last, same, true},
        {"abs_min", kind::abs_min, same, true},
        {"abs_max", kind::abs_max, same, true},
        {"spread", kind::spread, same, true},
        {"sum_of_squares", kind::sum_of_squares, same, true},
        {"sum_of_abs", kind::sum_of_abs, same, true},
        {"quadratic_mean", kind::quadratic_mean, same, true},
        {"product", kind::product, same, true},
        {"harmonic_mean", kind::harmonic_mean, 0, true, true},
        {"sample_variance", kind::sample_variance, 0, true},
        {"population_variance", kind::population_variance, 0, true},
        {"sample_stddev", kind::sample_stddev, 0, true},
        {"population_stddev", kind::population_stddev, 0, true},
        {"skewness", kind::skewness, 0, true},
        {"kurtosis", kind::kurtosis, 0, true},
        {"distinct_count", kind::distinct_count, 4, true},
        {"median", kind::median, 0, true},
        {"adjacent_count", kind::adjacent_count, 4, false},
        {"sum_of_abs_changes", kind::sum_of_abs_changes, same, false},
        {"first_timestamp", kind::first_timestamp, 3, true},
        {"last_timestamp", kind::last_timestamp, 3, true},
        {"min_timestamp", kind::min_timestamp, 3, true},
        {"max_timestamp", kind::max_timestamp, 3, true},
    };

    // A fixed seed makes a failure repeatable. All draws come from this one generator, so adding
    // or moving a draw changes the cases after it.
    std::mt19937_64 rng{20261219};
    // A number from 0 to n - 1; n must be at least 1, or n - 1 wraps to the largest value.
    const auto pick = [&](std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng); };
    std::string input;
    std::vector<std::string> results;
    std::vector<std::string> described;
    std::vector<bool> doubles;
    const std::size_t sizes[] = {0, 1, 2, 5, 9, 17, 40};
    // Six rounds over 16 frames, 29 kinds and two input types make 5568 cases. The kernel runs at
    // once for each, while the oracle's input is gathered and sent in a single run afterwards.
    for (int round = 0; round < 6; ++round)
        for (const auto& f : frames)
            for (const auto& kc : kinds)
                for (const std::int32_t type : {2, 0}) {
                    random_case c;
                    c.k = kc.k;
                    c.input_type = type;
                    // Resolves the marker: a sum over int64 stays int64, while a kind with a fixed
                    // type, such as the median, gives that type for both inputs.
                    c.result_type = kc.result == same ? type : kc.result;
                    c.frame = f.frame;
                    const std::size_t n = sizes[pick(std::size(sizes))];
                    const bool partitioned = pick(2) == 0;
                    // Both the frame and the kind must allow rows out of time order; then about
                    // one case in three has them.
                    const bool shuffled = f.any_order && kc.order_free && pick(3) == 0;
                    // A start of 0, 1 or 2 nanoseconds keeps times from falling exactly on whole
                    // and half seconds in every case, so rows also land just beside the fixed
                    // points of a frame.
                    std::int64_t t = static_cast<std::int64_t>(pick(3));
                    // The header announces n, and n row lines of key, seconds, nanoseconds and
                    // value follow. An empty column has a header alone.
                    input += fmt::format("case {} {} {} {}\n", kc.name, type == 2 ? "int64" : "double", f.text, n);
                    std::vector<zdr::timespec> times;
                    for (std::size_t i = 0; i < n; ++i) {
                        t += static_cast<std::int64_t>(pick(3)) * 500'000'000; // duplicates and half seconds
                        times.push_back({t / ns_per_s, t % ns_per_s});
                    }
                    // The times are shuffled before the rows are built, so each value and key is
                    // drawn for the time already in its place.
                    if (shuffled) std::shuffle(times.begin(), times.end(), rng);
                    for (std::size_t i = 0; i < n; ++i) {
                        const bool null = pick(5) == 0;
                        // Positive kinds draw from 1 to 9, the others from -9 to 9. Small whole
                        // numbers make ties, zeros and repeated values frequent.
                        const std::int64_t v = kc.positive ? static_cast<std::int64_t>(pick(9)) + 1
                                                           : static_cast<std::int64_t>(pick(19)) - 9;
                        // Without partitions the oracle sees key 0 on each row, which is one
                        // partition, while c.keys stays empty and run_case passes no partitions.
                        // Both describe the same windows.
                        const int key = partitioned ? static_cast<int>(pick(3)) : 0;
                        c.times.push_back(times[i]);
                        if (partitioned) c.keys.push_back(key);
                        // Both columns are filled from the same draw. The smallest int64 and NaN
                        // are the null marks of their storages, which is why the oracle's input
                        // spells out null instead of writing the number.
                        c.ints.push_back(null ? i64_min : v);
                        c.doubles.push_back(null ? std::nan("") : static_cast<double>(v));
                        // A double goes to the oracle as the 16 hex digits of its bits, so that no
                        // decimal conversion can alter it.
                        input +=
                            fmt::format("{} {} {} {}\n", key, times[i].tv_sec, times[i].tv_nsec,
                                        null        ? std::string("null")
                                        : type == 2 ? fmt::format("{}", v)
                                                    : fmt::format("{:016x}", std::bit_cast<std::uint64_t>(double(v))));
                    }
                    // One entry per case goes into results, described and doubles. They are read
                    // by the same index as the oracle's lines, so a case must add to all of them.
                    results.push_back(run_case(c));
                    described.push_back(
                        fmt::format("{} over {} with {}{}{}, {} rows", kc.name, type == 2 ? "int64" : "double", f.text,
                                    partitioned ? ", partitioned" : "", shuffled ? ", out of order" : "", n));
                    // The tolerance follows the type of the result, not of the input: a count over
                    // doubles must match exactly, while the median of int64 values may differ by
                    // rounding.
                    doubles.push_back(storage_index_of(c.result_type) == double_storage);
                }
    const auto expected = zdr::test::run_python_oracle("tests/query_results/window_oracle.py", input);
    // Must stop the test, since the loop below indexes expected by the cases of results.
    ASSERT_EQ(expected.size(), results.size()) << "the oracle script failed";
    for (std::size_t i = 0; i < results.size(); ++i) {
        const auto got = split(results[i]);
        const auto want = split(expected[i]);
        // Settles the lengths first; the inner loop runs while ok holds, so want[j] is in range,
        // and it stops at the first value that differs.
        bool ok = got.size() == want.size();
        for (std::size_t j = 0; ok && j < got.size(); ++j) ok = same_value(got[j], want[j], doubles[i]);
        EXPECT_TRUE(ok) << described[i] << "\n  got:  " << results[i] << "\n  want: " << expected[i];
    }
}

// Sums at the int64 bounds wrap as the oracle's 64-bit integers do.
TEST(WindowKernels, Int64BoundsWrapAgainstOracle)
{
    const kind_case kinds[] = {
        {"sum", kind::sum, same, true},
        {"arithmetic_mean", kind::arithmetic_mean, same, true},
        {"sum_of_squares", kind::sum_of_squares, same, true},
        {"sum_of_abs", kind::sum_of_abs, same, true},
        {"product", kind::product, same, true},
        {"spread", kind::spread, same, true},
        {"min", kind::min, same, true},
        {"max", kind::max, same, true},
        {"abs_max", kind::abs_max, same, true},
    };
    // Two of the largest values already wrap: their sum is -2. The square of 2^40 is 2^80, which
    // is 0 in 64 bits. The smallest int64 is left out because it marks a null.
    const std::int64_t values[] = {
        i64_max, i64_max - 1, i64_min + 1, 3, -2, std::int64_t{1} << 40, -(std::int64_t{1} << 33)};
    std::mt19937_64 rng{99};
    std::string input;
    std::vector<std::string> results;
    // Each kind adds two results in a row, one per frame; the message of the final loop relies on
    // this when it finds the kind by i / 2.
    for (const auto& kc : kinds)
        for (const auto& [frame, text] :
             {std::pair<window_frame, const char*>{rows_frame{unbounded_rows, 0}, "rows:u:0"},
              {rows_frame{2, 1}, "rows:2:1"}}) {
            random_case c;
            c.k = kc.k;
            c.input_type = 2;
            c.result_type = 2;
            c.frame = frame;
            const std::size_t n = 12;
            input += fmt::format("case {} int64 {} {}\n", kc.name, text, n);
            for (std::size_t i = 0; i < n; ++i) {
                const std::int64_t v = values[rng() % std::size(values)];
                c.times.push_back({static_cast<std::int64_t>(i), 0});
                c.ints.push_back(v);
                input += fmt::format("0 {} 0 {}\n", i, v);
            }
            results.push_back(run_case(c));
        }
    const auto expected = zdr::test::run_python_oracle("tests/query_results/window_oracle.py", input);
    ASSERT_EQ(expected.size(), results.size()) << "the oracle script failed";
    // Compared as text with no tolerance, since wrapped integers have to agree in every digit.
    for (std::size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], expected[i]) << kinds[i / 2].name;
}

// A column of doubles whose row i lies at second i, so a range of whole seconds covers the same
// rows as a rows frame of that many. NaN entries become nulls.
timestamped_column doubles_at_seconds(const std::vector<double>& vs)
{
    timestamped_column c(0);
    for (std::size_t i = 0; i < vs.size(); ++i)
        std::get<double_values>(c.values).push_back({static_cast<std::int64_t>(i), 0}, vs[i]);
    return c;
}

// The text of each value, so a whole output column can be compared with a list and a failure
// prints both.
std::vector<std::string> texts(const timestamped_column& c)
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < c.size(); ++i) out.push_back(value_text(c, i));
    return out;
}

using strings = std::vector<std::string>;

// The kernel's rule for sums: a sum that became NaN (inf + -inf) takes the
// next row's value, and a sum that overflows stays infinite, as the rows
// added in order give it. Windows that lose their infinite rows return to
// finite sums.
TEST(WindowKernels, InfiniteTermsFollowTheKernelsSumRule)
{
    const double inf = HUGE_VAL;
    // In the first table row inf + -inf gives NaN, and the next row's 5 replaces it. In the
    // second, the window {1, 2} is back to 3 once inf has left. In the third, 1e308 twice
    // overflows to inf and stays so when -1e308 joins, but the window {1e308, -1e308, 1} sums to
    // 1.
    struct row {
        window_frame frame;
        std::vector<double> in;
        std::vector<double> want; // NaN: null
    } const table[] = {
        {rows_frame{unbounded_rows, 0}, {inf, -inf, 5}, {inf, std::nan(""), 5}},
        {rows_frame{1, 0}, {inf, 1, 2, -inf, 4, 5}, {inf, inf, 3, -inf, -inf, 9}},
        {rows_frame{2, 0}, {1e308, 1e308, -1e308, 1, 2, 3}, {1e308, inf, inf, 1, -1e308 + 3, 6}},
    };
    for (const auto& r : table) {
        const auto input = doubles_at_seconds(r.in);
        timestamped_column out(0, static_cast<std::uint8_t>(kind::sum));
        run_window(r.frame, nullptr, input, out);
        const auto& got = std::get<double_values>(out.values).values;
        ASSERT_EQ(got.size(), r.want.size());
        // NaN is not equal to itself, so a null row needs a test of its own beside the comparison.
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_TRUE(got[i] == r.want[i] || (std::isnan(got[i]) && std::isnan(r.want[i])))
                << "row " << i << ": " << got[i] << " for " << r.want[i];
    }
}

// A plain sum or mean over a rows frame slides its window without finding
// it row by row; every value must be the bits the window-by-window sweep
// (each row's window found, then moved to and read) gives, whatever the
// rounding of the running sum: compensation, nulls, infinities of both
// signs, sums that overflow and are summed anew, int64 sums that wrap.
TEST(WindowKernels, SlidingRowsFramesGiveTheWindowByWindowBits)
{
    namespace kd = zdr::query::windows::kernel_detail;
    std::mt19937_64 random{20261228};
    const double inf = HUGE_VAL;
    // Chosen to disturb a running sum: infinities that cancel to NaN, pairs of 1e308 that
    // overflow, nulls as NaN, 0.1 which has no exact binary form, a negative zero and a value
    // below the normal range.
    const double specials[] = {inf, -inf, 1e308, -1e308, std::nan(""), 0.1, -0.0, 3e-320};
    const std::int64_t int_specials[] = {i64_min, i64_max, i64_max - 1, i64_min + 1, 0, -1};
    // From the row alone, through windows that look back, ahead or both ways, to an unbounded
    // start. Columns have fewer than 300 rows, so 50 and 50 often reaches past one end or both.
    const rows_frame frames[] = {{0, 0}, {1, 0}, {9, 0}, {3, 2}, {0, 4}, {unbounded_rows, 0}, {50, 50}};
    // Fills want by moving a reference engine to each row's window and got by one sliding sweep
    // over the same values, then compares them. A separate engine for each way keeps the state of
    // one out of the other.
    const auto check = [&]<typename V>(const std::vector<V>& values, kind k, const rows_frame& frame) {
        const std::size_t code = *kernel_code_of(k);
        const auto storage = std::is_same_v<V, double> ? double_storage : int64_storage;
        const std::uint64_t n = values.size();
        std::vector<V> want(n), got(n);
        kd::sum_engine<V> reference(code, static_cast<std::uint8_t>(k), storage);
        reference.start({}, values);
        kd::span_sink<V> want_sink{want, static_cast<std::uint8_t>(k)};
        const window_frame whole{frame};
        kd::window_rows rows(whole, {}, n);
        for (std::uint64_t i = 0; i < n; ++i) {
            const kd::row_window w = rows.at(i);
            // The engine is moved when the window differs from that of the row before; an
            // unchanged one is just read again. The test for i == 0 must come first, because i is
            // unsigned and i - 1 would wrap.
            if (i == 0 || w.lo != rows.at(i - 1).lo || w.hi != rows.at(i - 1).hi) reference.advance(w.lo, w.hi);
            reference.emit(i, want_sink);
        }
        kd::sum_engine<V> sliding(code, static_cast<std::uint8_t>(k), storage);
        // Without this support sweep_rows would not be the path under test, so the check ends
        // here.
        ASSERT_TRUE(sliding.slides_rows());
        sliding.start({}, values);
        kd::span_sink<V> got_sink{got, static_cast<std::uint8_t>(k)};
        sliding.sweep_rows(frame.preceding, frame.following, n, got_sink);
        for (std::uint64_t i = 0; i < n; ++i) {
            // Bits are compared because == would accept 0.0 for -0.0, which hides a difference,
            // and reject NaN for NaN, which is a correct null.
            if constexpr (std::is_same_v<V, double>)
                ASSERT_EQ(std::bit_cast<std::uint64_t>(got[i]), std::bit_cast<std::uint64_t>(want[i]))
                    << "row " << i << " of " << n << ": " << got[i] << " for " << want[i];
            else
                ASSERT_EQ(got[i], want[i]) << "row " << i << " of " << n;
        }
    };
    for (int round = 0; round < 40; ++round) {
        // From 0 to 299 rows, so empty and very short columns can come up too.
        const std::size_t n = random() % 300;
        std::vector<double> doubles(n);
        std::vector<std::int64_t> ints(n);
        for (std::size_t i = 0; i < n; ++i) {
            // Every other round has long runs of plain values between its
            // specials, as a real column has.
            const std::uint64_t pick = random() % (round % 2 == 0 ? 16 : 256);
            // Three draws in 16, or in 256, give a special value. The others are whole numbers of
            // up to a million in size, scaled by a power of two from 2^-60 to 2^80 that is fixed
            // within a round.
            doubles[i] = pick < 3 ? specials[random() % std::size(specials)]
                                  : std::ldexp(static_cast<double>(random() % 2000000) - 1e6, round % 8 * 20 - 60);
            // Shares pick with the doubles, so specials fall on the same rows of both columns,
            // though which special it is gets drawn separately.
            ints[i] = pick < 3 ? int_specials[random() % std::size(int_specials)]
                               : static_cast<std::int64_t>(random() % 2000001) - 1000000;
            // Adds plain nulls to the int64 column; the double column has its nulls from the NaN
            // among the specials.
            if (pick == 3) ints[i] = int64_null;
        }
        for (const rows_frame& frame : frames)
            for (const kind k : {kind::sum, kind::arithmetic_mean}) {
                check(doubles, k, frame);
                check(ints, k, frame);
            }
    }
}

// Past the call's deadline a run over many rows ends with the time-out
// before its next partition: a column of one partition before its rows,
// a column of many small ones part way. Before the deadline both are whole:
// a running sum of two rows over the values 0, 1, 2, 3, 4 of each
// partition is 0, 1, 3, 5, 7.
TEST(WindowKernels, PastTheCallsDeadlineARunEndsBetweenPartitions)
{
    using namespace std::chrono_literals;
    // 40000 rows in partitions of five give 8000 partitions, enough rows for a run to look at the
    // deadline between them.
    constexpr std::size_t rows = 40'000;
    std::vector<double> values(rows);
    std::vector<std::uint64_t> permutation(rows);
    std::vector<std::uint64_t> ends;
    for (std::size_t i = 0; i < rows; ++i) {
        values[i] = static_cast<double>(i % 5);
        // The permutation leaves rows where they are, and an end follows every fifth row: 5, 10,
        // 15 and so on.
        permutation[i] = i;
        if (i % 5 == 4) ends.push_back(i + 1);
    }
    const auto input = doubles_at_seconds(values);
    const window_partitions parts{permutation, ends};
    // With null the whole column is a single partition. A run past the deadline leaves through the
    // exception and returns no column.
    const auto run = [&](const window_partitions* p) {
        timestamped_column out(0, static_cast<std::uint8_t>(kind::sum));
        run_window(rows_frame{1, 0}, p, input, out);
        return out;
    };
    zdr::test::manual_clock clock;
    // The deadline is not an argument of run_window; it has to be alive around the runs for them
    // to observe it.
    const zdr::network::call_deadline deadline{clock, 1000ms};
    const timestamped_column whole = run(&parts);
    const auto& sums = std::get<double_values>(whole.values).values;
    ASSERT_EQ(sums.size(), rows);
    // Looks at the last partition, which is reached after all the others. Its first sum is 0 and
    // not 4, so the window did not reach back into the partition before.
    for (std::size_t i = rows - 5; i < rows; ++i) EXPECT_EQ(sums[i], (std::vector<double>{0, 1, 3, 5, 7}[i % 5]));
    EXPECT_EQ(run(nullptr).size(), rows);
    // Moves the manual clock by the whole allowance; reaching the deadline exactly already counts
    // as past it.
    clock.sleep_for(1000ms);
    for (const window_partitions* p : {static_cast<const window_partitions*>(nullptr), &parts}) {
        // The exception is caught by hand so that its code can be compared; returning normally is
        // reported as a failure.
        try {
            (void)run(p);
            ADD_FAILURE() << "ran past the deadline";
        } catch (const zdr::api_exception& e) {
            EXPECT_EQ(e.code(), zdr_e_timeout);
        }
    }
}

TEST(WindowKernels, EmptyColumnsAndOneRow)
{
    const timestamped_column none(2);
    const std::vector<std::uint64_t> no_rows;
    // An empty permutation with no ends is a valid layout for a column without rows, and must give
    // the same empty output as no partitions at all.
    const window_partitions parts{no_rows, no_rows};
    for (const window_partitions* p : {static_cast<const window_partitions*>(nullptr), &parts}) {
        timestamped_column out(4, static_cast<std::uint8_t>(kind::count));
        run_window(rows_frame{}, p, none, out);
        EXPECT_EQ(out.size(), 0u);
    }
    timestamped_column one(2);
    // The nonzero nanoseconds show that the whole timestamp reaches the output, not just its
    // seconds.
    std::get<int64_values>(one.values).push_back({7, 5}, 42);
    for (const kind k : {kind::sum, kind::min, kind::first, kind::median}) {
        // The median is a double even over int64 values; the others keep the input's type. All
        // four print 42 because the shortest form of 42.0 under this format has no decimal point.
        timestamped_column out(k == kind::median ? 0 : 2, static_cast<std::uint8_t>(k));
        // Offsets of 2^62 ns, about 146 years to either side, make the window far wider than the
        // column while the row stays inside it.
        run_window(range_frame{offset(-static_cast<std::int64_t>(two_62)), offset(static_cast<std::int64_t>(two_62))},
                   nullptr, one, out);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(value_text(out, 0), "42");
        EXPECT_EQ(row_time(out, 0), (zdr::timespec{7, 5}));
    }
}

// An unbounded end is 5000-01-01: later rows are in no such window. A
// start given as a duration counts from (smallest second, 0), above the
// null time, whose row only an unbounded start lets in.
TEST(WindowKernels, EndsOfTime)
{
    // The values 1, 2 and 4 make each sum name its rows: 3 is the first two, 7 is all three.
    timestamped_column input(0);
    auto& store = std::get<double_values>(input.values);
    store.push_back(zdr::null_timespec, 1);
    store.push_back({0, 0}, 2);
    // One nanosecond past the unbounded end.
    store.push_back({unbounded_range_end.tv_sec, 1}, 4);
    const struct {
        window_frame frame;
        strings want;
    } table[] = {
        {range_frame{}, {"3", "3", "3"}},
        {range_frame{span(0), {}}, {"2", "2", "2"}},
        {range_frame{{}, offset(0)}, {"1", "3", "7"}},
    };
    for (const auto& r : table) {
        timestamped_column out(0, static_cast<std::uint8_t>(kind::sum));
        run_window(r.frame, nullptr, input, out);
        EXPECT_EQ(texts(out), r.want);
    }
}

// The length stops before the terminating zero, so "" becomes a buffer of no bytes, which the
// kernels treat as null.
buffer_handle text_handle(const char* s) { return make_buffer_from_bytes(s, std::char_traits<char>::length(s)); }

// Byte strings fold into last, count and distinct values; an empty text is null.
TEST(WindowKernels, StringColumns)
{
    timestamped_column input(5);
    auto& store = std::get<buffer_values>(input.values);
    const char* rows[] = {"b", "", "a", "b", "c"};
    for (std::size_t i = 0; i < std::size(rows); ++i)
        store.push_back({static_cast<std::int64_t>(i), 0}, text_handle(rows[i]));
    {
        timestamped_column out(5, static_cast<std::uint8_t>(kind::last));
        run_window(rows_frame{1, 0}, nullptr, input, out);
        strings got;
        // A null text may come back as a null handle or as an empty buffer; both are read as null
        // here, and the handle is tested before it is dereferenced.
        for (const auto& v : std::get<buffer_values>(out.values).values)
            got.emplace_back(v && !v->empty() ? std::string(reinterpret_cast<const char*>(v->data()), v->size())
                                              : "null");
        // Row 1 is empty, so its window {b, null} still has b as its last value.
        EXPECT_EQ(got, (strings{"b", "b", "a", "b", "c"}));
    }
    {
        timestamped_column out(4, static_cast<std::uint8_t>(kind::distinct_count));
        run_window(rows_frame{2, 0}, nullptr, input, out);
        // Windows of three rows: the fourth holds null, a and b and counts 2, the fifth holds a, b
        // and c and counts 3. The repeated b of rows 0 and 3 never shares a window.
        EXPECT_EQ(texts(out), (strings{"1", "1", "2", "2", "3"}));
    }
    {
        timestamped_column out(4, static_cast<std::uint8_t>(kind::count));
        // With rows one second apart, one second back is the row and the one before it; the window
        // of the empty text still counts the b before it.
        run_window(range_frame{offset(-ns_per_s), offset(0)}, nullptr, input, out);
        EXPECT_EQ(texts(out), (strings{"1", "1", "1", "2", "2"}));
    }
    // No kernel takes the maximum of texts: the first window with a row fails.
    timestamped_column out(5, static_cast<std::uint8_t>(kind::max));
    EXPECT_THROW(run_window(rows_frame{}, nullptr, input, out), zdr::api_exception);
}

TEST(WindowKernels, TimestampColumns)
{
    timestamped_column input(3);
    auto& store = std::get<timestamp_values>(input.values);
    const zdr::timespec vs[] = {{5, 0}, zdr::null_timespec, {-7, 0}, {2, 500}};
    for (std::size_t i = 0; i < std::size(vs); ++i) store.push_back({static_cast<std::int64_t>(i), 0}, vs[i]);
    // After the third row the smallest value is -7, while the smallest in size is still 5, until 2
    // s and 500 ns replaces it. The null of row 1 changes nothing. The kind min_timestamp gives
    // the time of the row with the smallest value, so it moves from second 0 to second 2.
    const struct {
        kind k;
        strings want;
    } table[] = {
        {kind::min, {"5:0", "5:0", "-7:0", "-7:0"}},         {kind::max, {"5:0", "5:0", "5:0", "5:0"}},
        {kind::abs_min, {"5:0", "5:0", "5:0", "2:500"}},     {kind::last, {"5:0", "5:0", "-7:0", "2:500"}},
        {kind::min_timestamp, {"0:0", "0:0", "2:0", "2:0"}},
    };
    for (const auto& r : table) {
        timestamped_column out(3, static_cast<std::uint8_t>(r.k));
        // A default rows_frame runs from the first row to the current one, as the expected values
        // show: the first min is 5 although -7 follows later.
        run_window(rows_frame{}, nullptr, input, out);
        EXPECT_EQ(texts(out), r.want) << static_cast<int>(r.k);
    }
    // Times have no sum, and a double output column does not make them summable: the run is
    // refused.
    timestamped_column out(0, static_cast<std::uint8_t>(kind::sum));
    EXPECT_THROW(run_window(rows_frame{}, nullptr, input, out), zdr::api_exception);
}

// Arrays have no fold: a window that holds a row fails, an empty one is
// null. The bare column (no aggregation) gives nulls over plain values.
TEST(WindowKernels, StoragesWithoutFolds)
{
    timestamped_column arrays(6);
    auto& store = std::get<double_array_values>(arrays.values);
    store.push_back({1, 0}, std::make_shared<const column_vector<double>>(column_vector<double>{1.0}));
    timestamped_column empty_windows(6, static_cast<std::uint8_t>(kind::first));
    // The end lies one nanosecond before the begin, so no row is in the window and no fold is
    // needed. The output still gets its one row.
    run_window(range_frame{offset(0), offset(-1)}, nullptr, arrays, empty_windows);
    EXPECT_EQ(empty_windows.size(), 1u);
    timestamped_column out(6, static_cast<std::uint8_t>(kind::first));
    EXPECT_THROW(run_window(rows_frame{}, nullptr, arrays, out), zdr::api_exception);

    const auto input = doubles_at_seconds({1, 2});
    timestamped_column bare(0, static_cast<std::uint8_t>(kind::none));
    run_window(rows_frame{}, nullptr, input, bare);
    EXPECT_EQ(texts(bare), (strings{"null", "null"}));
}

// Kinds the oracle leaves out: the collected values of each window (null
// rows skipped), and the geometric mean.
TEST(WindowKernels, ArraysAndGeometricMeans)
{
    timestamped_column input(2);
    auto& store = std::get<int64_values>(input.values);
    const std::int64_t vs[] = {2, i64_min, 8, 4};
    for (std::size_t i = 0; i < std::size(vs); ++i) store.push_back({static_cast<std::int64_t>(i), 0}, vs[i]);
    timestamped_column arrays(7, static_cast<std::uint8_t>(kind::array_accum));
    // One row to each side. The null of row 1 leaves {2} for the first window and {2, 8} for the
    // second, and the ends of the column cut the windows short.
    run_window(rows_frame{1, 1}, nullptr, input, arrays);
    std::vector<std::vector<std::int64_t>> got;
    // A null array handle is taken as an empty list, so the comparison below needs no special
    // case.
    for (const auto& a : std::get<int64_array_values>(arrays.values).values)
        got.emplace_back(a ? std::vector<std::int64_t>(a->begin(), a->end()) : std::vector<std::int64_t>{});
    EXPECT_EQ(got, (std::vector<std::vector<std::int64_t>>{{2}, {2, 8}, {8, 4}, {8, 4}}));

    timestamped_column means(0, static_cast<std::uint8_t>(kind::geometric_mean));
    run_window(rows_frame{2, 0}, nullptr, input, means);
    const auto& m = std::get<double_values>(means.values).values;
    ASSERT_EQ(m.size(), 4u);
    // The root follows the number of values that are not null: {2, null, 8} gives the square root
    // of 16, not a cube root, and {2, null} gives 2.
    const double want[] = {2, 2, std::sqrt(2.0 * 8.0), std::sqrt(8.0 * 4.0)};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(m[i], want[i]) << "row " << i;
}

// The kinds without a finished value (digests, histogram): null rows, each
// row's state kept.
TEST(WindowKernels, DigestKindsKeepEachRowsState)
{
    const auto input = doubles_at_seconds({3, 1, 2});
    for (const kind k : {kind::tdigest, kind::qdigest, kind::histogram}) {
        timestamped_column out(0, static_cast<std::uint8_t>(k));
        run_window(rows_frame{1, 0}, nullptr, input, out);
        EXPECT_EQ(texts(out), (strings{"null", "null", "null"}));
        // States are kept by row and not as one final state, so a caller can still evaluate a
        // digest for each window.
        EXPECT_EQ(out.states.size(), 3u);
    }
}

TEST(WindowKernels, PartitionsAreChecked)
{
    const auto input = doubles_at_seconds({1, 2, 3});
    // Row 0 appears twice, so row 1 is in no partition; the length alone would not reveal it.
    const std::vector<std::uint64_t> twice{0, 0, 2};
    // Rows are numbered 0 to 2, so 3 is one past the column.
    const std::vector<std::uint64_t> beyond{0, 1, 3};
    const std::vector<std::uint64_t> good{2, 0, 1};
    const std::vector<std::uint64_t> end3{3};
    // Stops after two of the three rows, leaving one outside the partitions.
    const std::vector<std::uint64_t> short_end{2};
    // The final end is right, but the ends before it do not ascend.
    const std::vector<std::uint64_t> descending{2, 1, 3};
    const window_partitions bad[] = {{twice, end3}, {beyond, end3}, {good, short_end}, {good, descending}};
    for (const auto& p : bad) {
        timestamped_column out(0, static_cast<std::uint8_t>(kind::sum));
        EXPECT_THROW(run_window(rows_frame{}, &p, input, out), zdr::api_exception);
        // A refused layout leaves the output untouched, so the checks have to be finished before
        // the first row is written.
        EXPECT_EQ(out.size(), 0u);
    }
    // Partition {2} then {0, 1}: results land at their rows.
    const std::vector<std::uint64_t> ends{1, 3};
    // Row 2 is alone and sums to 3; rows 0 and 1 follow with 1 and 1 + 2 = 3. In the order of the
    // input this reads 1, 3, 3.
    const window_partitions ok{good, ends};
    timestamped_column out(0, static_cast<std::uint8_t>(kind::sum));
    run_window(rows_frame{}, &ok, input, out);
    EXPECT_EQ(texts(out), (strings{"1", "3", "3"}));
    EXPECT_EQ(row_time(out, 2), (zdr::timespec{2, 0}));
    ::zdr::test::expect_internal_check([&] { run_window(rows_frame{}, &ok, input, out); },
                                       "window: a partitioned run needs an empty output column");

    // Groups given beside the permutation must be the ones it orders.
    const std::vector<std::uint32_t> groups{1, 1, 0};
    // Moves row 1 into group 0, although the ends put it in the second partition.
    const std::vector<std::uint32_t> other_groups{1, 0, 0};
    const std::vector<std::uint32_t> too_few{1, 1};
    // Here equal groups still match the partitions, but the number is far outside them; it has to
    // be refused and not used as an index.
    const std::vector<std::uint32_t> far_beyond{4'000'000'000u, 4'000'000'000u, 0};
    for (const auto* g : {&other_groups, &too_few, &far_beyond}) {
        const window_partitions wrong{good, ends, *g};
        timestamped_column none_yet(0, static_cast<std::uint8_t>(kind::sum));
        EXPECT_THROW(run_window(rows_frame{}, &wrong, input, none_yet), zdr::api_exception);
    }
    const window_partitions with_groups{good, ends, groups};
    for (const kind k : {kind::sum, kind::product}) { // straight values, and states
        timestamped_column streamed(0, static_cast<std::uint8_t>(k));
        run_window(rows_frame{}, &with_groups, input, streamed);
        // Giving the groups must not change the results. The running product is 1 and 1 * 2 = 2 in
        // the second partition, and 3 for row 2 alone.
        EXPECT_EQ(texts(streamed), (k == kind::sum ? strings{"1", "3", "3"} : strings{"1", "2", "3"}));
    }
    // Orders rows by group and, within a group, by row, which rebuilds the layout above. Three
    // groups are announced but group 2 has no rows, and it adds no end: the ends are 1 and 3, not
    // 1, 3 and 3.
    const auto layout = partitions_of_groups(groups, 3);
    EXPECT_EQ(layout.permutation, good);
    EXPECT_EQ(layout.ends, ends);
    ::zdr::test::expect_internal_check([&] { (void)partitions_of_groups(groups, 1); },
                                       "window: a row's group is beyond the groups");
}

TEST(WindowKernels, FrameBounds)
{
    // The row's timestamp, from which the offset bounds count. Its 250 ns must come through
    // wherever an offset is used and must not appear where a point or a duration is.
    const zdr::timespec t{1'000'000, 250};
    const zdr::timespec b{500, 0};
    // The begin is resolved first, because a duration end is added to it: begin 500 with 600 s
    // gives 1100. With durations of 5 s at both sides the begin is the smallest second plus 5 and
    // the end plus 10. A negative duration as begin stays at the smallest second.
    struct row {
        window_bound begin;
        window_bound end;
        zdr::timespec want_begin;
        zdr::timespec want_end;
    } const table[] = {
        {{}, {}, zdr::null_timespec, unbounded_range_end},
        {offset(-3600 * ns_per_s), {}, {1'000'000 - 3600, 250}, unbounded_range_end},
        {zdr::timespec{b}, span(600 * ns_per_s), b, {1100, 0}},
        {span(5 * ns_per_s), span(5 * ns_per_s), {i64_min + 5, 0}, {i64_min + 10, 0}},
        // Offsets beyond the 64-bit seconds saturate instead of wrapping.
        {range_clause::timestamp_offset{{0, 0, 0, {i64_max, 0}}},
         range_clause::timestamp_offset{{0, 0, 0, {i64_min, 0}}},
         {i64_max, 999'999'999},
         {i64_min + 1'000'000, 250}},
        {span(-5 * ns_per_s), {}, {i64_min, 0}, unbounded_range_end},
        // A calendar month on the civil date (1970-01-12 to 02-12 to 03-12);
        // far from it, its mean length.
        {range_clause::timestamp_offset{{0, 1, 0, {}}},
         zdr::time::duration{0, 1, 0, {}},
         {1'000'000 + 31 * 86400, 250},
         {1'000'000 + 59 * 86400, 250}},
        {zdr::time::duration{0, 1, 0, {}},
         zdr::time::duration{0, 1, 0, {}},
         {i64_min + 2'629'746, 0},
         {i64_min + 2 * 2'629'746, 0}},
    };
    for (const auto& r : table) {
        // Offsets that overflow stop at the largest time, nanoseconds included. Adding the
        // smallest second to a positive time does not overflow, so that end is exact.
        const auto [begin, end] = window_frame_bounds(range_clause{r.begin, r.end}, t);
        EXPECT_EQ(begin, r.want_begin);
        EXPECT_EQ(end, r.want_end);
    }
}

// A duration bound's end counts from its begin, so the row at the smallest
// second is the only one of these in a two-second window.
TEST(WindowKernels, MovingValuesKeepTheirType)
{
    // The third value is the null mark. With one row back the means are -4, (-4 - 2) / 2 = -3,
    // then -2 and 7 from the single value left in the last two windows.
    const std::vector<std::int64_t> in{-4, -2, i64_min, 7};
    // Sized beforehand, as the results are written into it by row and in the input's type. No
    // timestamps are given, since a rows frame counts rows and needs no times.
    std::vector<std::int64_t> out(in.size());
    window_values<std::int64_t>(kind::arithmetic_mean, rows_frame{1, 0}, {}, in, out);
    EXPECT_EQ(out, (std::vector<std::int64_t>{-4, -3, -2, 7}));
    ::zdr::test::expect_internal_check(
        [&] {
            // The median has a double result even for int64 values, so it does not fit an output
            // of the input's type, and the call ends in an internal check.
            window_values<std::int64_t>(kind::median, rows_frame{1, 0}, {}, in, out);
        },
        "window values: a kind without a plain value");
}

} // namespace

// This and the next function give the SQL test, which stands in another namespace, the same text
// form and tolerance as the tests above.
std::string value_text_of(const timestamped_column& c, std::size_t i) { return value_text(c, i); }
bool same_value_of(const std::string& got, const std::string& want, bool doubles)
{
    return same_value(got, want, doubles);
}

// Unlike split, an empty line gives one empty cell, and empty cells between tabs are kept; the
// caller finds its column by position.
std::vector<std::string> split_tabs(const std::string& s)
{
    std::vector<std::string> out;
    std::size_t at = 0;
    for (;;) {
        const auto tab = s.find('\t', at);
        out.push_back(s.substr(at, tab - at));
        if (tab == std::string::npos) break;
        at = tab + 1;
    }
    return out;
}

} // namespace test_window_kernels

namespace test_window_kernels_sql {

namespace {

using namespace zdr::query;
using namespace zdr::query::windows;
using kind = zdr::aggregation_type;

// The windows that SQL writes the same way, against the reference engine:
// ROWS frames, RANGE frames over the time (peers included), PARTITION BY.
TEST(WindowKernels, SqlWindowsAgainstReferenceEngine)
{
    if (!test_files_support::reference_engine_installed()) GTEST_SKIP() << "the reference engine is not installed";
    constexpr std::size_t n = 80;
    std::mt19937_64 rng{5};
    timestamped_column price(0);
    std::vector<std::uint32_t> symbol;
    std::string values;
    for (std::size_t i = 0; i < n; ++i) {
        // Rows 0 to 2 are at 0 ns, rows 3 to 5 at 700 ms, and so on. A range frame ending at the
        // current row must include all three peers, later ones too.
        const std::int64_t ns = static_cast<std::int64_t>(i / 3) * 700'000'000; // three rows a time
        const bool null = rng() % 6 == 0;
        // Drawn even when the row is null, so the values of later rows do not depend on how null
        // is used.
        const double v = static_cast<double>(rng() % 50 + 1);
        symbol.push_back(static_cast<std::uint32_t>(rng() % 3));
        std::get<double_values>(price.values)
            .push_back({ns / 1'000'000'000, ns % 1'000'000'000}, null ? std::nan("") : v);
        // Each row goes into the SQL text and into the column in the same pass, so both engines
        // see the same 80 rows.
        values += fmt::format("{}({}, {}, {}, {})", i == 0 ? "" : ",", i, symbol.back(), ns,
                              null ? std::string("NULL") : fmt::format("{}", v));
    }
    // Rows keep their order within a symbol, which agrees with PARTITION BY s ORDER BY i and, as
    // times ascend with i, with ORDER BY ns.
    const partition_layout parts = partitions_of_groups(symbol, 3);
    const window_partitions by_symbol = parts.view();
    struct query {
        const char* sql;
        kind k;
        std::int32_t type;
        // Must say the same as the SQL beside it. Times past are split with a positive nanosecond
        // part: 1400000000 preceding is -2 s plus 600000000 ns.
        window_frame frame;
        bool partitioned;
    } const queries[] = {
        {"avg(p) OVER (ORDER BY i ROWS BETWEEN 9 PRECEDING AND CURRENT ROW)", kind::arithmetic_mean, 0,
         rows_frame{9, 0}, false},
        {"sum(p) OVER (PARTITION BY s ORDER BY ns RANGE BETWEEN 2000000000 PRECEDING AND CURRENT ROW)", kind::sum, 0,
         range_frame{range_clause::timestamp_offset{{0, 0, 0, {-2, 0}}}, range_clause::timestamp_offset{}}, true},
        {"count(p) OVER (PARTITION BY s ORDER BY i ROWS UNBOUNDED PRECEDING)", kind::count, 4,
         rows_frame{unbounded_rows, 0}, true},
        {"min(p) OVER (ORDER BY ns RANGE BETWEEN 1400000000 PRECEDING AND 700000000 FOLLOWING)", kind::min, 0,
         range_frame{range_clause::timestamp_offset{{0, 0, 0, {-2, 600'000'000}}},
                     range_clause::timestamp_offset{{0, 0, 0, {0, 700'000'000}}}},
         false},
        {"max(p) OVER (PARTITION BY s ORDER BY i ROWS BETWEEN 2 PRECEDING AND 2 FOLLOWING)", kind::max, 0,
         rows_frame{2, 2}, true},
        {"median(p) OVER (ORDER BY i ROWS BETWEEN 3 PRECEDING AND 2 FOLLOWING)", kind::median, 0, rows_frame{3, 2},
         false},
        {"stddev_samp(p) OVER (PARTITION BY s ORDER BY i ROWS BETWEEN 4 PRECEDING AND CURRENT ROW)",
         kind::sample_stddev, 0, rows_frame{4, 0}, true},
        {"var_pop(p) OVER (ORDER BY ns RANGE BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW)", kind::population_variance,
         0, range_frame{{}, range_clause::timestamp_offset{}}, false},
        {"count(DISTINCT p) OVER (PARTITION BY s)", kind::distinct_count, 4, range_frame{}, true},
    };
    // All windows go into one statement. The row number takes column 0, so query q is found in
    // column q + 1.
    std::string select = "SELECT i";
    for (const auto& q : queries) select += std::string(", ") + q.sql;
    // The final ORDER BY i ties line i of the answer to row i of the column; the windows alone
    // would leave the order of the lines open.
    const auto rows = test_files_support::reference_rows("CREATE TABLE t AS SELECT * FROM (VALUES " + values +
                                                         ") v(i, s, ns, p);\n" + select + " FROM t ORDER BY i;\n");
    ASSERT_TRUE(rows.has_value()) << "the reference engine failed";
    ASSERT_EQ(rows->size(), n);
    for (std::size_t q = 0; q < std::size(queries); ++q) {
        timestamped_column out(queries[q].type, static_cast<std::uint8_t>(queries[q].k));
        // Runs over the whole column once per query; the symbols are passed just for the queries
        // whose SQL partitions by s.
        run_window(queries[q].frame, queries[q].partitioned ? &by_symbol : nullptr, price, out);
        ASSERT_EQ(out.size(), n);
        for (std::size_t i = 0; i < n; ++i) {
            const auto cells = test_window_kernels::split_tabs((*rows)[i]);
            // Guards the access below against a line with too few columns.
            ASSERT_GT(cells.size(), q + 1);
            std::string want = cells[q + 1];
            // Our distinct count of a window without values is null.
            if (want == "NULL" || (queries[q].k == kind::distinct_count && want == "0")) want = "null";
            const std::string got = test_window_kernels::value_text_of(out, i);
            // Type 0 is a double result and may differ by rounding; the counts have to match
            // exactly.
            EXPECT_TRUE(test_window_kernels::same_value_of(got, want, queries[q].type == 0))
                << queries[q].sql << " row " << i << ": " << got << " for " << want;
        }
    }
}

} // namespace

} // namespace test_window_kernels_sql
