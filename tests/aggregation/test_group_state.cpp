// Group states: the compact form of a partial result in a group map gives
// back the same result through copies and moves, and merges as the partial
// results do.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "tests/aggregation/support.hpp"
#include "tests/log/log_capture.hpp"
#include "zdr/aggregation/merge/group_state.hpp"
#include "zdr/aggregation/merge/merge_state.hpp"
#include "zdr/aggregation/state/partial_result_wire.hpp"

namespace test_group_state {

namespace {

using namespace zdr::aggregation;
using namespace zdr::test::aggregation;

bytes encode(const partial_result& r)
{
    std::vector<std::uint8_t> out;
    zdr::serialization::write_partial_result(out, r);
    return bytes(out.begin(), out.end());
}

// One result of each way a group holds it: plain records in place (the
// kurtosis sums fill the 40 bytes), records with handles or a vector in
// place, and wider records, maps, arrays and digests on the heap.
std::vector<partial_result> one_of_each_holding()
{
    const zdr::timespec t{1700000000, 123};
    qdigest<double> qd{0.05};
    qd.set_range(0.0, 1.0);
    qd.counter = 1;
    qd.cells = {{129, 1}};
    return {
        partial_result{},
        make_invalid(),
        make_partial<alt::count>(count_state{-3}),
        make_partial<alt::count_double>(count_value<double>{2, 7.25}),
        make_partial<alt::count_double_int64>(count_double_int64{2, 7.25, -9}),
        make_partial<alt::timestamp_point>(data_point<zdr::timespec>{t, {5, 6}, 1}),
        make_partial<alt::kurtosis>(power_sums<4>{5, {9.0, 19.0, 1.0, -1.0}}),
        make_partial<alt::blob_point>(data_point<shared_bytes>{t, text("blob"), 2}),
        make_partial<alt::tdigest>(tdigest_state{50, {{1.0, 2}, {3.5, 1}}}),
        make_partial<alt::adjacent_int64>(adjacent_count_record<std::int64_t>{3, 1, 2, t, 2}),
        make_partial<alt::spread_double>(spread_record<double>{2, {t, 1.0, 1}, {t, 9.0, 1}}),
        make_partial<alt::counts_int64>(value_counts<std::int64_t>{{-5, 2}, {7, 1}}),
        make_partial<alt::array_double>(make_array_state<double>(t, 2.5)),
        make_partial<alt::qdigest_double>(qd),
    };
}

TEST(GroupStates, HoldEveryResultUnchanged)
{
    EXPECT_EQ(sizeof(group_state), 48u);
    for (const auto& r : one_of_each_holding()) {
        const bytes wire = encode(r);
        const group_state held{r};
        EXPECT_EQ(held.index(), r.index());
        EXPECT_EQ(encode(held.to_partial()), wire) << to_hex(wire);

        group_state copy = held;
        group_state moved = std::move(copy);
        EXPECT_EQ(copy.index(), alt::empty);
        EXPECT_EQ(encode(moved.to_partial()), wire) << to_hex(wire);

        group_state assigned{make_partial<alt::count>(count_state{1})};
        assigned = moved;
        EXPECT_EQ(encode(assigned.to_partial()), wire) << to_hex(wire);
        assigned = std::move(moved);
        EXPECT_EQ(encode(std::move(assigned).to_partial()), wire) << to_hex(wire);
        EXPECT_EQ(assigned.index(), alt::empty);
    }
}

TEST(GroupStates, PayloadsReadWhereTheyStand)
{
    group_state sum{make_partial<alt::count_double>(count_value<double>{2, 7.25})};
    payload<alt::count_double>(sum).value = 8.5;
    EXPECT_EQ(payload<alt::count_double>(std::as_const(sum)).value, 8.5);
    EXPECT_EQ(sum.get_if<alt::count>(), nullptr);
    EXPECT_THROW((void)payload<alt::count>(sum), std::bad_variant_access);

    group_state ordered{make_partial<alt::adjacent_int64>(adjacent_count_record<std::int64_t>{3, 1, 2, {}, 2})};
    ASSERT_NE(ordered.boxed(), nullptr);
    payload<alt::adjacent_int64>(ordered).changes = 5;
    EXPECT_EQ(payload<alt::adjacent_int64>(ordered.to_partial()).changes, 5);

    // A copy of a held map is its own map.
    group_state counts{make_partial<alt::counts_int64>(value_counts<std::int64_t>{{7, 1}})};
    group_state other = counts;
    payload<alt::counts_int64>(other)[7] = 4;
    EXPECT_EQ(payload<alt::counts_int64>(counts).at(7), 1);
}

TEST(GroupStates, MergeAsPartialResults)
{
    zdr::test::log_capture logs;
    const zdr::timespec t{10, 0};
    const auto sum = [](std::int64_t n, double v) {
        return make_partial<alt::count_double>(count_value<double>{n, v});
    };
    const auto point = [&](double v) { return make_partial<alt::double_point>(data_point<double>{t, v, 1}); };
    const auto adjacent = [](std::int64_t n, std::int64_t first, std::int64_t last, std::int64_t at,
                             std::int64_t changes) {
        return make_partial<alt::adjacent_int64>(adjacent_count_record<std::int64_t>{n, first, last, {at, 0}, changes});
    };
    struct merge_case {
        std::size_t code;
        partial_result a, b, expected;
    };
    // Expected states worked by hand from the combine rules.
    const std::vector<merge_case> cases{
        {20, sum(1, 1.5), sum(2, 2.25), sum(3, 3.75)},
        {15, sum(1, 1.5), sum(2, 4.0), sum(3, 6.0)},
        // The int64 sum wraps.
        {20, make_partial<alt::count_double_int64>(count_double_int64{1, 1.5, 3}),
         make_partial<alt::count_double_int64>(count_double_int64{1, 2.5, INT64_MAX}),
         make_partial<alt::count_double_int64>(count_double_int64{2, 4.0, INT64_MIN + 2})},
        {5, make_partial<alt::count>(count_state{4}), make_partial<alt::count>(count_state{5}),
         make_partial<alt::count>(count_state{9})},
        {20, partial_result{}, sum(2, 2.0), sum(2, 2.0)},
        {20, sum(2, 2.0), partial_result{}, sum(2, 2.0)},
        {20, sum(2, 2.0), make_invalid(), make_invalid()},
        {12, point(1.5), point(2.5), make_partial<alt::double_point>(data_point<double>{t, 2.5, 2})},
        {5, point(1.5), point(2.5), make_invalid()},
        // Spans 10..20 (5 then 7, one change) and 30 (9): one more change.
        {3, adjacent(2, 5, 7, 10, 1), adjacent(1, 9, 9, 30, 0), adjacent(3, 5, 9, 10, 2)},
        {3, adjacent(2, 5, 7, 10, 1), sum(1, 1.0), make_invalid()},
        {3, sum(1, 1.0), adjacent(2, 5, 7, 10, 1), make_invalid()},
    };
    for (std::size_t c = 0; c < cases.size(); ++c) {
        group_state a{cases[c].a};
        merge_state_into(cases[c].code, a, group_state{cases[c].b});
        EXPECT_EQ(a.index(), cases[c].expected.index()) << "case " << c;
        EXPECT_EQ(encode(a.to_partial()), encode(cases[c].expected)) << "case " << c;
    }
    EXPECT_EQ(logs.messages(), (std::vector<std::string>{"different data point values while aggregating"}));

    group_state a{sum(1, 1.0)};
    EXPECT_THROW(merge_state_into(25, a, group_state{sum(1, 1.0)}), std::bad_variant_access);
    EXPECT_EQ(payload<alt::count_double>(a).value, 1.0);
}

} // namespace

} // namespace test_group_state
