// Merging two partial states: the decision (accepted, empty, data points,
// invalid) and the combine rule of every kind of state.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/aggregation/support.hpp"
#include "tests/log/log_capture.hpp"
#include "zdr/aggregation/merge/combine.hpp"
#include "zdr/aggregation/merge/merge_state.hpp"
#include "zdr/aggregation/state/qdigest.hpp"

namespace test_merge_state {

namespace {

using namespace zdr::aggregation;
using namespace zdr::test::aggregation;
using ts = zdr::timespec;

// NaN is unequal to itself, so tests that expect it go through std::isnan; EXPECT_EQ(nan_v, nan_v)
// would fail.
const double nan_v = std::numeric_limits<double>::quiet_NaN();

// T has to be the payload type of alternative I. The count defaults to 1, a point that stands for
// one row; passing 0 makes a point that last treats as absent.
template <std::size_t I, typename T>
partial_result pt(ts t, T v, std::int64_t count = 1)
{
    return make_partial<I>(data_point<T>{t, v, count});
}

// Fixing the alternative here, 4 for double and 5 for int64, also fixes the value type, so a plain
// literal in a table row converts to the right one.
partial_result dbl(ts t, double v, std::int64_t count = 1) { return pt<4>(t, v, count); }
partial_result i64(ts t, std::int64_t v, std::int64_t count = 1) { return pt<5>(t, v, count); }

// Kernel codes are passed as raw numbers throughout: 5 is count, 6 first, 11 last, 12 max, 13 min,
// 15 product and 20 sum. A code picks the combine rule and also which alternatives may be merged
// at all.
TEST(MergeDecision, EmptyInvalidAndMismatches)
{
    // The capture has to stand before the first merge, because the check for no messages further
    // down covers all the refusals in between.
    zdr::test::log_capture logs;
    const partial_result empty;
    const partial_result count3 = make_partial<alt::count>(count_state{3});
    // Both empty: empty under every code; under 14 through the combine rule.
    for (std::size_t code = 0; code < 25; ++code) EXPECT_EQ(merge_state(code, empty, empty).index(), 0u) << code;
    // An empty side is neutral on either hand: the other state comes through with its count of 3.
    EXPECT_EQ(payload<alt::count>(merge_state(5, empty, count3)).count, 3);
    EXPECT_EQ(payload<alt::count>(merge_state(5, count3, empty)).count, 3);
    // A data point is not a count state: invalid, nothing logged.
    EXPECT_EQ(merge_state(5, dbl({1, 0}, 1.0), empty).index(), alt::invalid);
    // The same pair of kinds that count refuses is fine under first, which works on data points; b
    // is returned under its own alternative.
    EXPECT_EQ(merge_state(6, empty, dbl({1, 0}, 1.0)).index(), alt::double_point);
    // The invalid state absorbs.
    for (std::size_t code : {0u, 5u, 20u})
        EXPECT_EQ(merge_state(code, make_invalid(), code == 5 ? count3 : empty).index(), alt::invalid) << code;
    // Both operands carry a count, but the alternatives differ, and under code 5 that alone makes
    // the result invalid.
    EXPECT_EQ(merge_state(5, count3, make_partial<alt::count_double>()).index(), alt::invalid);
    // Alternatives that no code merges.
    EXPECT_EQ(merge_state(20, make_partial<alt::count_timestamp>(), make_partial<alt::count_timestamp>()).index(),
              alt::invalid);
    EXPECT_TRUE(logs.messages().empty());
    // Codes run from 0 to 24, so 25 is the first one out of range. It throws even with two empty
    // operands: an empty state does not bypass the check of the code.
    EXPECT_THROW((void)merge_state(25, empty, empty), std::bad_variant_access);
    EXPECT_THROW((void)merge_partial_results(empty, empty, {9, 30}), std::bad_variant_access);
}

// Data points that reach a kernel not made for them are compared by value: equal ones collapse
// into one, different ones become invalid and log an error.
TEST(MergeDecision, DataPointsOutsideTheirKinds)
{
    zdr::test::log_capture logs;
    // Equal values collapse into a copy of a (its timestamp kept).
    const partial_result r = merge_state(5, dbl({1, 0}, 2.5), dbl({7, 0}, 2.5));
    // An ASSERT, since the payload read below needs the alternative to be the double point.
    ASSERT_EQ(r.index(), alt::double_point);
    EXPECT_EQ(payload<4>(r).timestamp, (ts{1, 0}));
    EXPECT_TRUE(logs.messages().empty());
    // Different values, and NaN against NaN, conflict.
    EXPECT_EQ(merge_state(5, dbl({1, 0}, 1.5), dbl({1, 0}, 2.5)).index(), alt::invalid);
    // The two points are alike down to the timestamp, yet NaN == NaN is false, so they count as
    // different values.
    EXPECT_EQ(merge_state(5, dbl({1, 0}, nan_v), dbl({1, 0}, nan_v)).index(), alt::invalid);
    const auto lines = logs.lines();
    // One line for each of the two conflicts; the collapse of equal values before them added none.
    // The ASSERT guards the indexing below.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].message, "different data point values while aggregating");
    EXPECT_EQ(lines[0].lvl, zdr::log::level::error);
    // Under min the combine rule decides.
    EXPECT_EQ(payload<4>(merge_state(13, dbl({1, 0}, 2.5), dbl({7, 0}, 2.5))).count, 2);
}

// An accumulator is a row count beside a value. The counts add up, while the value follows the
// code, with special cases for an operand without rows and for NaN.
TEST(CombineRules, CountsAndAccumulators)
{
    const auto cnt = [](std::int64_t n) { return make_partial<alt::count>(count_state{n}); };
    EXPECT_EQ(payload<1>(merge_state(5, cnt(3), cnt(4))).count, 7);
    // The count wraps round and does not saturate: INT64_MAX + 2 comes out as INT64_MIN + 1, which
    // is negative.
    EXPECT_LT(payload<1>(merge_state(5, cnt(INT64_MAX), cnt(2))).count, 0);

    // Shorthand for count_value<double>: n is the number of rows, v the value accumulated over
    // them.
    struct acc {
        std::int64_t n;
        double v;
    };
    struct row {
        std::size_t code;
        acc a, b, want;
    };
    // The first row shows why the count is looked at before the value: b has 0 rows, so its 99.0
    // is left out and the sum stays 1.5, not 100.5. In the second, the NaN of a is skipped but its
    // row still counts, 1 + 2 = 3.
    const row rows[] = {
        {20, {2, 1.5}, {0, 99.0}, {2, 1.5}},  // b counts as absent, value included
        {20, {1, nan_v}, {2, 4.0}, {3, 4.0}}, // a NaN stands for "no value yet"
        {20, {1, 4.0}, {2, nan_v}, {3, 4.0}}, {20, {1, nan_v}, {2, nan_v}, {3, nan_v}},
        {8, {1, 0.5}, {2, 0.25}, {3, 0.75}},  {15, {1, 2.0}, {1, 5.0}, {2, 10.0}},
        {20, {0, 7.0}, {0, 9.0}, {0, 9.0}}, // a without rows yields to b, even a b without rows
        {15, {0, 7.0}, {2, 3.0}, {2, 3.0}},   {15, {2, 3.0}, {0, 7.0}, {2, 3.0}},
    };
    // Codes 19, 20 and 21 share one combine rule, so each row for 20 is run under all three; the
    // other rows run under their own code alone.
    for (const auto& x : rows)
        for (std::size_t code :
             x.code == 20 ? std::vector<std::size_t>{19, 20, 21} : std::vector<std::size_t>{x.code}) {
            const auto a = make_partial<10>(count_value<double>{x.a.n, x.a.v});
            const auto b = make_partial<10>(count_value<double>{x.b.n, x.b.v});
            auto in_place = a;
            // The in-place form overwrites its first operand, so it works on a copy and leaves a
            // intact for merge_state below.
            merge_state_into(code, in_place, b);
            // Both entry points have to agree, so the same expectations are applied to the
            // returned state and to the one merged in place.
            for (const auto& r : {merge_state(code, a, b), in_place}) {
                const auto& p = payload<10>(r);
                EXPECT_EQ(p.count, x.want.n) << code;
                if (std::isnan(x.want.v))
                    EXPECT_TRUE(std::isnan(p.value)) << code;
                else
                    EXPECT_EQ(p.value, x.want.v) << code;
            }
        }
    // Merged where they stand: counts, and the int64 accumulators of sums
    // and products; harmonic mean's refusal of them goes the general way.
    auto c = cnt(3);
    merge_state_into(5, c, cnt(4));
    EXPECT_EQ(payload<1>(c).count, 7);
    // The double and the int64 are accumulated side by side, but the double decides for both
    // whether a value is present. In the third row a has NaN beside 3, so the 3 is dropped as
    // well: the result is 7, not 10, while the count still reaches 2.
    const struct {
        std::size_t code;
        count_double_int64 a, b, want;
    } int64_rows[] = {
        {15, {1, 2.0, 3}, {1, 5.0, 7}, {2, 10.0, 21}}, {20, {1, 2.0, 3}, {1, 5.0, 7}, {2, 7.0, 10}},
        {20, {1, nan_v, 3}, {1, 5.0, 7}, {2, 5.0, 7}}, {21, {2, 4.0, 4}, {1, nan_v, 9}, {3, 4.0, 4}},
        {19, {0, 1.0, 1}, {1, 5.0, 7}, {1, 5.0, 7}},
    };
    for (const auto& x : int64_rows) {
        auto in_place = make_partial<11>(x.a);
        merge_state_into(x.code, in_place, make_partial<11>(x.b));
        const auto& p = payload<11>(in_place);
        EXPECT_EQ(p.count, x.want.count) << x.code;
        // No row here expects NaN, so plain equality is enough.
        EXPECT_EQ(p.value, x.want.value) << x.code;
        EXPECT_EQ(p.int_value, x.want.int_value) << x.code;
    }
    auto refused = make_partial<11>(count_double_int64{1, 1, 1});
    merge_state_into(8, refused, make_partial<11>(count_double_int64{1, 1, 1}));
    // A refusal in place replaces the operand by the invalid state; its former contents are not
    // kept.
    EXPECT_EQ(refused.index(), alt::invalid);
    // Product over int64 columns: exact int64 beside the double.
    auto r = merge_state(15, make_partial<11>(count_double_int64{1, 2.0, 3}),
                         make_partial<11>(count_double_int64{1, 5.0, 7}));
    // The halves are multiplied separately, 2.0 * 5.0 and 3 * 7. They hold different numbers, so
    // computing one from the other would show.
    EXPECT_EQ(payload<11>(r).value, 10.0);
    EXPECT_EQ(payload<11>(r).int_value, 21);
    r = merge_state(15, make_partial<11>(count_double_int64{1, nan_v, 3}),
                    make_partial<11>(count_double_int64{1, 5.0, 7}));
    EXPECT_EQ(payload<11>(r).count, 2);
    // The NaN beside a's 3 marks it as no value yet, so b's 7 stands alone and is not multiplied
    // to 21.
    EXPECT_EQ(payload<11>(r).int_value, 7);
    // Harmonic mean does not merge the int64 accumulator.
    EXPECT_EQ(
        merge_state(8, make_partial<11>(count_double_int64{1, 1, 1}), make_partial<11>(count_double_int64{1, 1, 1}))
            .index(),
        alt::invalid);
}

// States with several fields, each of which merges by its own rule: some add up, some pick a side,
// and the sum of changes depends on which state is earlier.
TEST(CombineRules, MomentsGeometricMeanSpreadAndChanges)
{
    // Mantissas multiply and exponents add: 0.5 * 0.75 = 0.375 and 2 + 3 = 5.
    auto g = merge_state(7, make_partial<21>(geometric_mean_state{1, 0.5, 2}),
                         make_partial<21>(geometric_mean_state{1, 0.75, 3}));
    EXPECT_EQ(payload<21>(g).count, 2);
    // 0.375 * 2^5, renormalised into [0.5, 1).
    EXPECT_EQ(payload<21>(g).mantissa, 0.75);
    // Doubling the mantissa to 0.75 takes one off the exponent; 0.375 * 32 and 0.75 * 16 are both
    // 12.
    EXPECT_EQ(payload<21>(g).exponent, 4);
    // Power sums add entry by entry. Rows 1, 2 give {3, 5} and rows 1, 2, 3 give {6, 14}, so the
    // merge is {9, 19} over 5 rows.
    auto v = merge_state(24, make_partial<24>(power_sums<2>{2, {3.0, 5.0}}),
                         make_partial<24>(power_sums<2>{3, {6.0, 14.0}}));
    EXPECT_EQ(payload<24>(v).count, 5);
    EXPECT_EQ(payload<24>(v).sums, (std::array<double, 2>{9.0, 19.0}));
    // With a count of 0 the sums of a are ignored; adding them would give {7, 15}.
    v = merge_state(24, make_partial<24>(power_sums<2>{0, {1.0, 1.0}}),
                    make_partial<24>(power_sums<2>{3, {6.0, 14.0}}));
    EXPECT_EQ(payload<24>(v).sums, (std::array<double, 2>{6.0, 14.0}));
    // NaN is an ordinary operand here, unlike in the sum accumulators: it spoils the fourth sum
    // only, and the third is still 1 + 8 = 9.
    auto k = merge_state(10, make_partial<26>(power_sums<4>{1, {1, 1, 1, 1}}),
                         make_partial<26>(power_sums<4>{1, {2, 4, 8, nan_v}}));
    EXPECT_EQ(payload<26>(k).sums[2], 9.0);
    EXPECT_TRUE(std::isnan(payload<26>(k).sums[3]));

    // Spread over int64: equal lows keep a's entry, the higher high wins.
    const spread_record<std::int64_t> sa{2, {{1, 0}, 5, 1}, {{2, 0}, 9, 1}};
    // The low ties with that of sa at 5, and the timestamps, 1 against 3 seconds, tell which entry
    // was kept.
    const spread_record<std::int64_t> sb{2, {{3, 0}, 5, 1}, {{4, 0}, 12, 1}};
    auto s = payload<23>(merge_state(18, make_partial<23>(sa), make_partial<23>(sb)));
    // The record's own counts add up, 2 + 2; the counts inside the low and high entries play no
    // part in this number.
    EXPECT_EQ(s.count, 4);
    EXPECT_EQ(s.low.timestamp, (ts{1, 0}));
    EXPECT_EQ(s.high.value, 12);
    EXPECT_EQ(s.high.timestamp, (ts{4, 0}));
    // A NaN low in the first operand stays, although -5.0 on the other side is a real value: no
    // comparison with NaN finds the other lower.
    const spread_record<double> da{1, {{1, 0}, nan_v, 1}, {{1, 0}, 1.0, 1}};
    const spread_record<double> db{1, {{2, 0}, -5.0, 1}, {{2, 0}, 0.5, 1}};
    EXPECT_TRUE(std::isnan(payload<22>(merge_state(18, make_partial<22>(da), make_partial<22>(db))).low.value));

    // Sum of absolute changes: the earlier span first, the step between them.
    const abs_changes_record<std::int64_t> ca{2, 10, 4, {100, 0}, 6};
    // This span starts at 50 seconds, before the 100 of ca, so it goes first although it is passed
    // second. The step between them runs from its last, 1, to the first of ca, 10, and the sum is
    // 9 + 9 + 6 = 24.
    const abs_changes_record<std::int64_t> cb{3, 7, 1, {50, 0}, 9};
    auto c = payload<20>(merge_state(22, make_partial<20>(ca), make_partial<20>(cb)));
    EXPECT_EQ(c.count, 5);
    EXPECT_EQ(c.first, 7);
    EXPECT_EQ(c.last, 4);
    EXPECT_EQ(c.timestamp, (ts{50, 0}));
    EXPECT_EQ(c.sum, 24);
    // With equal timestamps the operand order decides: ca goes first, so the result starts at 10
    // instead of 7.
    auto cb_same = cb;
    cb_same.timestamp = ca.timestamp;
    EXPECT_EQ(payload<20>(merge_state(22, make_partial<20>(ca), make_partial<20>(cb_same))).first, 10);
    // Neither record has a change of its own, so the sum is just the step |2.0 - NaN|, and NaN is
    // carried into the result instead of being skipped.
    const abs_changes_record<double> fa{1, 1.0, nan_v, {1, 0}, 0.0};
    const abs_changes_record<double> fb{1, 2.0, 2.0, {2, 0}, 0.0};
    EXPECT_TRUE(std::isnan(payload<19>(merge_state(22, make_partial<19>(fa), make_partial<19>(fb))).sum));
}

// Points carry a timestamp, a value and a count. The codes differ in what selects the point, time
// or value, and in what becomes of the counts.
TEST(CombineRules, DataPoints)
{
    struct row {
        std::size_t code;
        partial_result a, b;
        ts want_time;
        double want_value;
        // Under min and max and their absolute forms the counts of both sides add up; first and
        // last give a count of their own.
        std::int64_t want_count;
    };
    // In the first row b is earlier by one nanosecond, so first takes its time and value, but the
    // count is 1 and not b's 3. The absolute forms compare magnitudes and keep the sign: of 2.0
    // and -1.0, code 1 hands back -1.0. In the last row 0.0 == -0.0, so it is the timestamp that
    // shows which zero was kept.
    const row rows[] = {
        {6, dbl({10, 0}, 5.0, 1), dbl({9, 999999999}, 7.0, 3), {9, 999999999}, 7.0, 1},
        {6, dbl({10, 0}, 5.0), dbl({10, 0}, 7.0), {10, 0}, 5.0, 1},      // tie: a
        {11, dbl({10, 0}, 5.0), dbl({10, 0}, 7.0), {10, 0}, 7.0, 1},     // tie: b
        {11, dbl({10, 0}, 5.0, 0), dbl({1, 0}, 7.0, 4), {1, 0}, 7.0, 4}, // a absent
        {12, dbl({1, 0}, nan_v), dbl({2, 0}, 3.0), {1, 0}, nan_v, 2},
        {12, dbl({1, 0}, 3.0), dbl({2, 0}, nan_v), {1, 0}, 3.0, 2},
        {13, dbl({1, 0}, 3.0), dbl({2, 0}, 2.0, 4), {2, 0}, 2.0, 5},
        {1, dbl({1, 0}, -2.0), dbl({2, 0}, 2.0), {1, 0}, -2.0, 2},
        {1, dbl({1, 0}, 2.0), dbl({2, 0}, -1.0), {2, 0}, -1.0, 2},
        {2, dbl({1, 0}, 2.0), dbl({2, 0}, -3.0), {2, 0}, -3.0, 2},
        // Equal extremes keep the earlier row, whichever state comes first.
        {12, dbl({5, 0}, 3.0), dbl({2, 0}, 3.0), {2, 0}, 3.0, 2},
        {13, dbl({5, 0}, 3.0, 2), dbl({5, 0}, 3.0), {5, 0}, 3.0, 3},
        {13, dbl({5, 1}, 3.0), dbl({5, 0}, 3.0), {5, 0}, 3.0, 2},
        {1, dbl({5, 0}, 2.0), dbl({2, 0}, -2.0), {2, 0}, -2.0, 2},
        {2, dbl({5, 0}, -2.0), dbl({2, 0}, 2.0), {2, 0}, 2.0, 2},
        {12, dbl({5, 0}, 0.0), dbl({2, 0}, -0.0), {2, 0}, -0.0, 2},
    };
    for (const auto& x : rows) {
        const partial_result merged = merge_state(x.code, x.a, x.b);
        const auto& p = payload<4>(merged);
        EXPECT_EQ(p.timestamp, x.want_time) << x.code;
        if (std::isnan(x.want_value))
            EXPECT_TRUE(std::isnan(p.value)) << x.code;
        else
            EXPECT_EQ(p.value, x.want_value) << x.code;
        EXPECT_EQ(p.count, x.want_count) << x.code;
    }
    // min over int64 keeps a's timestamp on equal values.
    const auto m = payload<5>(merge_state(13, i64({1, 0}, 4), i64({2, 0}, 4)));
    EXPECT_EQ(m.timestamp, (ts{1, 0}));
    EXPECT_EQ(m.count, 2);
    // Timestamps: magnitudes word by word.
    EXPECT_EQ(payload<6>(merge_state(2, pt<6>(ts{}, ts{-5, 0}), pt<6>(ts{}, ts{4, 999999999}))).value, (ts{-5, 0}));
    // The seconds tie at 0, so the nanoseconds decide by magnitude: 2 is smaller than 3, although
    // -3 is the lower number.
    EXPECT_EQ(payload<6>(merge_state(1, pt<6>(ts{}, ts{0, -3}), pt<6>(ts{}, ts{0, 2}))).value, (ts{0, 2}));
    // first over strings hands on the chosen handle itself.
    const auto s1 = text("x");
    // Its time, 1 second, is before the 2 of the other point, so first picks it. Merged with
    // itself under min it takes the equal-values path and comes back as a string point.
    const partial_result sb = pt<7>(ts{1, 0}, s1);
    const partial_result r = merge_state(6, pt<7>(ts{2, 0}, text("y")), sb);
    // Compares pointers, not text: a result with a fresh copy of "x" would fail here.
    EXPECT_EQ(payload<7>(r).value.get(), s1.get());
    // min does not merge string points.
    EXPECT_EQ(merge_state(13, sb, sb).index(), alt::string_point);
}

// Two runs of rows are joined at a seam. The changes inside each run add up, and one more is
// counted if the last value of the earlier run differs from the first of the later one.
TEST(CombineRules, AdjacentCount)
{
    using rec = adjacent_count_record<std::int64_t>;
    const rec a{3, 5, 7, {10, 0}, 2};
    const rec b{2, 7, 8, {20, 0}, 1};
    // Both argument orders give the same record, because the timestamps, 10 and 20 seconds, decide
    // which run is earlier.
    for (int order = 0; order < 2; ++order) {
        const auto r = payload<17>(order ? merge_state(3, make_partial<17>(b), make_partial<17>(a))
                                         : merge_state(3, make_partial<17>(a), make_partial<17>(b)));
        EXPECT_EQ(r.count, 5);
        EXPECT_EQ(r.first, 5);
        EXPECT_EQ(r.last, 8);
        EXPECT_EQ(r.timestamp, (ts{10, 0}));
        // 2 + 1 and nothing for the seam, where 7 meets 7.
        EXPECT_EQ(r.changes, 3);
    }
    // Now 7 meets 6 at the seam, which adds one change to the three.
    rec b6 = b;
    b6.first = 6;
    EXPECT_EQ(payload<17>(merge_state(3, make_partial<17>(a), make_partial<17>(b6))).changes, 4);
    using drec = adjacent_count_record<double>;
    // The seam joins NaN to NaN, which compare unequal, so it counts as a change.
    EXPECT_EQ(payload<16>(merge_state(3, make_partial<16>(drec{1, 1, nan_v, {1, 0}, 0}),
                                      make_partial<16>(drec{1, nan_v, 1, {2, 0}, 0})))
                  .changes,
              1);
    // -0.0 and 0.0 compare equal, so the differing sign is no change.
    EXPECT_EQ(payload<16>(merge_state(3, make_partial<16>(drec{1, 1, -0.0, {1, 0}, 0}),
                                      make_partial<16>(drec{1, 0.0, 1, {2, 0}, 0})))
                  .changes,
              0);
    // Byte strings compare by their bytes: the same text in two buffers (as
    // two nodes send it) is no change, in one buffer neither; other bytes,
    // a longer text or a null beside a text are one.
    using brec = adjacent_count_record<shared_bytes>;
    const auto shared = text("v");
    // Both records have no changes of their own and the earlier one ends in shared, so the number
    // returned is the verdict on the seam alone.
    const auto joined = [&](const shared_bytes& later_first) {
        return payload<15>(merge_state(3, make_partial<15>(brec{1, shared, shared, {1, 0}, 0}),
                                       make_partial<15>(brec{1, later_first, later_first, {2, 0}, 0})))
            .changes;
    };
    EXPECT_EQ(joined(text("v")), 0);
    EXPECT_EQ(joined(shared), 0);
    EXPECT_EQ(joined(text("w")), 1);
    // The shorter text is a prefix of the longer one, so the lengths have to be compared too.
    EXPECT_EQ(joined(text("vv")), 1);
    EXPECT_EQ(joined(nullptr), 1);
}

// Array states hold their values behind a shared handle. A merge appends to the vector of the
// first operand, so the other holders of that vector see it grow.
TEST(CombineRules, ArraysAppendInPlace)
{
    // Each call makes a vector of its own; two states share one only when a state is copied or
    // merged.
    const auto arr = [](ts t, std::initializer_list<double> v) {
        array_state<double> s;
        s.timestamp = t;
        s.values = std::make_shared<zdr::result_vector<double>>(v);
        return make_partial<31>(s);
    };
    using vec = zdr::result_vector<double>;
    const partial_result a = arr({5, 0}, {1, 2});
    // The values go in operand order, not by time: b is earlier, at 1 second, but its 3 comes
    // last.
    const partial_result r = merge_state(4, a, arr({1, 0}, {3}));
    EXPECT_EQ(*payload<31>(r).values, (vec{1, 2, 3}));
    // Although a is const, its vector has grown: only the handle is const, and the result holds
    // the same one.
    EXPECT_EQ(*payload<31>(a).values, (vec{1, 2, 3}));
    EXPECT_EQ(payload<31>(r).timestamp, (ts{5, 0}));
    // An empty a takes b whole.
    const partial_result b = arr({9, 0}, {3});
    const partial_result r2 = merge_state(4, arr({1, 0}, {}), b);
    // The handles are equal, so b's vector is passed on and not copied.
    EXPECT_EQ(payload<31>(r2).values, payload<31>(b).values);
    EXPECT_EQ(payload<31>(r2).timestamp, (ts{9, 0}));
    EXPECT_EQ(*payload<31>(merge_state(4, b, arr({1, 0}, {}))).values, (vec{3}));
    // One vector on both sides: its values twice.
    const partial_result s = arr({1, 0}, {1, 2});
    // Source and destination are the same vector here. The length has to be taken before
    // appending, and growth must not leave the copy reading from freed storage.
    const partial_result r3 = merge_state(4, s, s);
    EXPECT_EQ(*payload<31>(r3).values, (vec{1, 2, 1, 2}));
    EXPECT_EQ(*payload<31>(s).values, (vec{1, 2, 1, 2}));
}

TEST(CombineRules, CountingMaps)
{
    using m64 = value_counts<std::int64_t>;
    // Counts of a key present in both maps add up, 1 + 3 for key 5; the other keys are carried
    // over.
    auto r = payload<29>(merge_state(9, make_partial<29>(m64{{1, 2}, {5, 1}}), make_partial<29>(m64{{5, 3}, {7, 1}})));
    EXPECT_EQ(r, (m64{{1, 2}, {5, 4}, {7, 1}}));
    // Key 1 has a count of 0 and does not appear in the merged map.
    r = payload<29>(merge_state(9, make_partial<29>(m64{{1, 0}}), make_partial<29>(m64{{2, 1}})));
    EXPECT_EQ(r, (m64{{2, 1}}));
    // The payload can be read as alternative 29, so two empty maps give an empty map and not the
    // empty state.
    EXPECT_TRUE(payload<29>(merge_state(9, make_partial<29>(), make_partial<29>())).empty());

    using md = value_counts<double>;
    // 0.0 and -0.0 are equal as keys, so there is one entry with 1 + 2 rows.
    auto d = payload<28>(merge_state(9, make_partial<28>(md{{0.0, 1}}), make_partial<28>(md{{-0.0, 2}})));
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d.begin()->second, 3);
    // NaN is not equal to NaN as a key either, so the two entries stay apart.
    d = payload<28>(merge_state(9, make_partial<28>(md{{nan_v, 1}}), make_partial<28>(md{{nan_v, 1}})));
    EXPECT_EQ(d.size(), 2u);

    using mb = value_counts<shared_bytes>;
    // The two "abc" keys lie in separate buffers and still meet in one entry, so keys are compared
    // by content and not by handle.
    const auto b =
        payload<27>(merge_state(9, make_partial<27>(mb{{text("abc"), 1}}), make_partial<27>(mb{{text("abc"), 2}})));
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b.begin()->second, 3);
}

TEST(CombineRules, Digests)
{
    // t-digests: a weightless first operand gives the second whole.
    const tdigest_state none{100, {}};
    // The compression works as a marker: 50 in a result means it came from this digest, 100 that
    // it came from the first operand.
    const tdigest_state one{50, {{2.0, 1}}};
    EXPECT_EQ(payload<39>(merge_state(23, make_partial<39>(none), make_partial<39>(one))).compression, 50u);
    EXPECT_EQ(
        payload<39>(merge_state(23, make_partial<39>(tdigest_state{100, {{1.0, 0}, {2.0, 0}}}), make_partial<39>(one)))
            .compression,
        50u);
    // Here a has weight 2 + 1 and a real merge takes place: it keeps a's compression, and the
    // total weight is 3 + 1 = 4.
    const auto t =
        payload<39>(merge_state(23, make_partial<39>(tdigest_state{100, {{1.0, 2}, {5.0, 1}}}), make_partial<39>(one)));
    EXPECT_EQ(t.compression, 100u);
    EXPECT_EQ(tdigest_total_weight(t), 4u);
    // q-digests: an empty a gives b; non-empty digests merge over the joined range.
    const std::int64_t x[] = {100, 101, 102, 103};
    const std::int64_t y[] = {90, 91, 92, 93, 94, 95};
    const auto dx = make_int64_qdigest(x, 0.01);
    const auto dy = make_int64_qdigest(y, 0.01);
    // 100 to 103 are four integers, both ends included, and the tree has as many leaves. The six
    // of dy are rounded up to the next power of two, 8.
    EXPECT_EQ(dx.range_size, 4);
    EXPECT_EQ(dx.tree_size, 4u);
    EXPECT_EQ(dy.tree_size, 8u);
    EXPECT_EQ(payload<37>(merge_state(16, make_partial<37>(qdigest<std::int64_t>{}), make_partial<37>(dx))).counter,
              4u);
    const auto m = payload<37>(merge_state(16, make_partial<37>(dx), make_partial<37>(dy)));
    EXPECT_EQ(m.minimum, 90);
    EXPECT_EQ(m.maximum, 103);
    // The joined range is 90 to 103, 14 integers, rounded up to 16 leaves.
    EXPECT_EQ(m.range_size, 14);
    EXPECT_EQ(m.tree_size, 16u);
    EXPECT_EQ(m.counter, 10u);
    // A leaf's id is the tree size plus the distance from the minimum: 16 + (100 - 90) = 26.
    // Larger trees renumber their leaves, so ids cannot be carried over from the operands
    // unchanged.
    EXPECT_EQ(m.cells.at(26), 1u); // 100: id 4 -> 26
    EXPECT_EQ(m.cells.at(16), 1u); // 90: id 8 -> 16
    EXPECT_EQ(dx.cells.at(4), 1u); // the operands are unchanged
}

TEST(QDigest, DoubleGridAndCompression)
{
    const double v[] = {1.0, 1.004, 1.01};
    const auto d = make_qdigest(v, 0.01);
    // 1.004 is 0.4 of a step above the minimum and falls on index 0, so its leaf is 2 + 0.
    EXPECT_EQ(d.cells.at(2), 2u); // universe 2: 1.0 and 1.004 share leaf 2
    EXPECT_EQ(d.cells.at(3), 1u);
    // In double arithmetic 0.11 - 0.1 comes out just below 0.01, so less than one whole step lies
    // between them and a single leaf, id 1, takes both values.
    const double w[] = {0.1, 0.11};
    EXPECT_EQ(make_qdigest(w, 0.01).cells.at(1), 2u); // 0.11 falls on index 0
    const double inf[] = {std::numeric_limits<double>::infinity()};
    // An infinite value is left out of the digest, and the counter stays at 0.
    EXPECT_EQ(make_qdigest(inf, 0.01).counter, 0u);

    // Threshold 10 (n 1000, compression 0.01): 8 and 9 fold into 4, then 5
    // and the new 4 into 2.
    qdigest<std::int64_t> q;
    q.range_size = 1000;
    q.tree_size = 1024;
    // Set by hand and not the sum of the cells below; it brings the threshold to 1000 * 0.01 = 10.
    q.counter = 1000;
    q.cells = {{8, 2}, {9, 3}, {5, 1}};
    qdigest_compress(q);
    // 2 + 3 = 5 goes up to node 4, then 5 + 1 = 6 goes up to node 2. That cell has no sibling 3
    // and stays below the root.
    EXPECT_EQ(q.cells, (decltype(q.cells){{2, 6}}));
    // The threshold itself still folds: 4 + 6 = 10 moves up to node 4, while 5 + 6 = 11 leaves 12
    // and 13 where they are.
    q.cells = {{8, 4}, {9, 6}, {12, 5}, {13, 6}};
    qdigest_compress(q);
    EXPECT_EQ(q.cells, (decltype(q.cells){{4, 10}, {12, 5}, {13, 6}}));
    // A range of 256 never compresses.
    q.range_size = 256;
    q.cells = {{8, 2}, {9, 3}, {5, 1}};
    EXPECT_TRUE(qdigest_compress_skipped(q, 10));
    // 257 is the smallest range that is compressed, with the same cells and threshold as before.
    q.range_size = 257;
    EXPECT_FALSE(qdigest_compress_skipped(q, 10));
}

TEST(ByteOrder, BlobsAndPackedKeys)
{
    // The range only points at the bytes and does not own them; a temporary from hex lives until
    // the end of the full expression, which covers the comparison.
    const auto range = [](const bytes& b) { return byte_range{b.data(), b.data() + b.size()}; };
    // If one blob is a prefix of the other, the shorter one is less.
    EXPECT_EQ(compare_blobs(range(hex("61 62")), range(hex("61 62 63"))), -1);
    // The first differing byte decides before the length does, so the one-byte blob is greater.
    EXPECT_EQ(compare_blobs(range(hex("62")), range(hex("61 62 63"))), 1);
    EXPECT_EQ(compare_blobs(byte_range{}, range(hex(""))), 0);
    // Bytes compare as unsigned: 0x80 is 128 here, while as a signed char it would be below 0x7F.
    EXPECT_EQ(compare_blobs(range(hex("80")), range(hex("7F"))), 1);
    // The leading bytes hold the sizes, 14 and 261, the latter as 0x05 0x01 with the low byte
    // first. Compared byte by byte, 5 is below 14, so the longer key sorts first; an order by size
    // would turn that round.
    bytes k14(14, 0), k261(261, 0);
    k14[0] = 14;
    k261[0] = 0x05;
    k261[1] = 0x01;
    EXPECT_TRUE(zdr::query::packed_group_key_less(k261.data(), k14.data()));
    EXPECT_FALSE(zdr::query::packed_group_key_less(k14.data(), k261.data()));
    EXPECT_TRUE(zdr::query::packed_group_key_less(nullptr, k14.data()));
}

} // namespace

} // namespace test_merge_state
