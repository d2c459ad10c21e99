// Group states: the compact form of a partial result in a group map gives
// back the same result through copies and moves, and merges as the partial
// results do.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "tests/aggregation/support.hpp"
#include "tests/log/log_capture.hpp"
#include "zdr/aggregation/merge/group_state.hpp"
#include "zdr/aggregation/merge/merge_state.hpp"
#include "zdr/aggregation/state/aggregation_kernel.hpp"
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
    // Chosen rows of numbers and times merge where they stand: min, max and
    // the absolute ones compare values (a NaN never wins) and add the
    // counts; first and last compare times and keep a count of 1.
    const auto at = [](std::int64_t s, double v, std::int64_t n) {
        return make_partial<alt::double_point>(data_point<double>{{s, 0}, v, n});
    };
    const auto int_at = [](std::int64_t s, std::int64_t v, std::int64_t n) {
        return make_partial<alt::int64_point>(data_point<std::int64_t>{{s, 0}, v, n});
    };
    const auto time_at = [](std::int64_t s, std::int64_t v, std::int64_t n) {
        return make_partial<alt::timestamp_point>(data_point<zdr::timespec>{{s, 0}, {v, 0}, n});
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<merge_case> points{
        {13, at(1, 2.5, 2), at(2, -1.0, 3), at(2, -1.0, 5)},
        {13, at(1, nan, 1), at(2, 4.0, 1), at(1, nan, 2)},
        {13, at(1, 4.0, 1), at(2, nan, 1), at(1, 4.0, 2)},
        {12, int_at(1, INT64_MIN, 1), int_at(2, INT64_MAX, 1), int_at(2, INT64_MAX, 2)},
        {12, int_at(1, 7, 1), int_at(2, 7, 1), int_at(1, 7, 2)},
        {1, at(1, -3.0, 1), at(2, 2.0, 1), at(2, 2.0, 2)},
        {2, int_at(1, -3, 1), int_at(2, 2, 1), int_at(1, -3, 2)},
        {6, time_at(5, 50, 1), time_at(3, 30, 1), time_at(3, 30, 1)},
        {11, time_at(5, 50, 1), time_at(3, 30, 1), time_at(5, 50, 1)},
        {11, at(4, 1.0, 1), at(4, 2.0, 1), at(4, 2.0, 1)},
        {13, at(0, 0.0, 0), at(2, 4.0, 1), at(2, 4.0, 1)},
        {12, time_at(1, 10, 1), time_at(2, 20, 0), time_at(1, 10, 1)},
    };
    for (std::size_t c = 0; c < points.size(); ++c) {
        group_state a{points[c].a};
        merge_state_into(points[c].code, a, group_state{points[c].b});
        EXPECT_EQ(encode(a.to_partial()), encode(points[c].expected)) << "point case " << c;
    }

    for (std::size_t c = 0; c < cases.size(); ++c) {
        group_state a{cases[c].a};
        merge_state_into(cases[c].code, a, group_state{cases[c].b});
        EXPECT_EQ(a.index(), cases[c].expected.index()) << "case " << c;
        EXPECT_EQ(encode(a.to_partial()), encode(cases[c].expected)) << "case " << c;
    }
    EXPECT_EQ(logs.messages(), (std::vector<std::string>{"different data point values while aggregating"}));

    group_state a{sum(1, 1.0)};
    // One past the last kernel code.
    EXPECT_THROW(merge_state_into(kernel_count, a, group_state{sum(1, 1.0)}), std::bad_variant_access);
    EXPECT_EQ(payload<alt::count_double>(a).value, 1.0);
}

TEST(GroupStates, ReadStraightFromTheWire)
{
    namespace ser = zdr::serialization;
    const auto le = [](bytes& b, std::uint64_t v) {
        for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    // A count of 300 (varint AC 02); a double point at (7 s, 9 ns), count 2,
    // value 1.5; an int64 sum: count 3, double -0.5, int64 INT64_MIN; a
    // t-digest (held on the heap) of compression 50 and one centroid (2.5,
    // weight 4); an adjacent-count record over int64 (held on the heap):
    // count 3, first -1, last 9, at 10 s, 2 changes; then the empty state.
    bytes wire{1, 0xAC, 0x02, 4};
    le(wire, 7);
    le(wire, 9);
    le(wire, 2);
    le(wire, std::bit_cast<std::uint64_t>(1.5));
    wire.insert(wire.end(), {11, 3});
    le(wire, std::bit_cast<std::uint64_t>(-0.5));
    le(wire, static_cast<std::uint64_t>(INT64_MIN));
    wire.insert(wire.end(), {39, 50, 1});
    le(wire, std::bit_cast<std::uint64_t>(2.5));
    wire.push_back(4);
    wire.insert(wire.end(), {17, 3});
    le(wire, static_cast<std::uint64_t>(-1));
    le(wire, 9);
    wire.insert(wire.end(), {10, 0, 2, 0});

    ser::input_span in{wire.data(), wire.size()};
    group_state s;
    ASSERT_FALSE(read_group_state(in, s));
    EXPECT_EQ(payload<alt::count>(s).count, 300);
    ASSERT_FALSE(read_group_state(in, s));
    const auto& point = payload<alt::double_point>(s);
    EXPECT_EQ(point.timestamp, (zdr::timespec{7, 9}));
    EXPECT_EQ(point.count, 2);
    EXPECT_EQ(point.value, 1.5);
    ASSERT_FALSE(read_group_state(in, s));
    const auto& sum = payload<alt::count_double_int64>(s);
    EXPECT_EQ(sum.count, 3);
    EXPECT_EQ(sum.value, -0.5);
    EXPECT_EQ(sum.int_value, INT64_MIN);
    ASSERT_FALSE(read_group_state(in, s));
    const auto& digest = payload<alt::tdigest>(s);
    EXPECT_EQ(digest.compression, 50u);
    ASSERT_EQ(digest.centroids.size(), 1u);
    EXPECT_EQ(digest.centroids[0].mean, 2.5);
    EXPECT_EQ(digest.centroids[0].weight, 4u);
    ASSERT_FALSE(read_group_state(in, s));
    ASSERT_NE(s.boxed(), nullptr);
    const auto& adjacent = payload<alt::adjacent_int64>(s);
    EXPECT_EQ(adjacent.count, 3);
    EXPECT_EQ(adjacent.first, -1);
    EXPECT_EQ(adjacent.last, 9);
    EXPECT_EQ(adjacent.timestamp, (zdr::timespec{10, 0}));
    EXPECT_EQ(adjacent.changes, 2);
    ASSERT_FALSE(read_group_state(in, s));
    EXPECT_EQ(s.index(), alt::empty);
    EXPECT_EQ(in.size, 0u);

    // An index past the alternatives leaves the state as it was; short
    // input is error 2 at every cut.
    zdr::test::log_capture logs;
    group_state kept{make_partial<alt::count>(count_state{5})};
    const bytes undefined{40, 0};
    ser::input_span bad{undefined.data(), undefined.size()};
    EXPECT_EQ(read_group_state(bad, kept), ser::error::inconsistent_result);
    EXPECT_EQ(payload<alt::count>(kept).count, 5);
    EXPECT_EQ(logs.messages(), (std::vector<std::string>{"cannot deserialize variant: index 40 is undefined"}));
    for (std::size_t cut = 0; cut < 12; ++cut) {
        ser::input_span short_in{wire.data() + 3, cut};
        group_state t;
        EXPECT_EQ(read_group_state(short_in, t), ser::error::unexpected_eof) << cut;
    }
}

TEST(GroupStates, ReadsTheCommonStatesOverAnyHeldBefore)
{
    namespace ser = zdr::serialization;
    const auto le = [](bytes& b, std::uint64_t v) {
        for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    // A sum of doubles: count -1 (ten-byte varint), value -0.0; an int64
    // point at (-5 s, 999999999 ns), count INT64_MAX, value INT64_MIN; a
    // count of INT64_MIN (ten bytes); a sum of doubles of count 2 and a NaN
    // value (no value yet).
    bytes wire{10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01};
    le(wire, std::bit_cast<std::uint64_t>(-0.0));
    wire.push_back(5);
    le(wire, static_cast<std::uint64_t>(-5));
    le(wire, 999999999);
    le(wire, static_cast<std::uint64_t>(INT64_MAX));
    le(wire, static_cast<std::uint64_t>(INT64_MIN));
    wire.insert(wire.end(), {1, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01});
    wire.insert(wire.end(), {10, 2});
    le(wire, 0x7FF8000000000001ull);

    // Each read over a state held on the heap before (a t-digest), which
    // is let go of.
    const auto digest = [] {
        tdigest_state t;
        t.compression = 50;
        t.centroids.push_back({2.5, 4});
        return group_state{make_partial<alt::tdigest>(t)};
    };
    ser::input_span in{wire.data(), wire.size()};
    group_state s = digest();
    ASSERT_FALSE(read_group_state(in, s));
    ASSERT_EQ(s.boxed(), nullptr);
    EXPECT_EQ(payload<alt::count_double>(s).count, -1);
    EXPECT_TRUE(std::signbit(payload<alt::count_double>(s).value));
    s = digest();
    ASSERT_FALSE(read_group_state(in, s));
    ASSERT_EQ(s.boxed(), nullptr);
    const auto& point = payload<alt::int64_point>(s);
    EXPECT_EQ(point.timestamp, (zdr::timespec{-5, 999999999}));
    EXPECT_EQ(point.count, INT64_MAX);
    EXPECT_EQ(point.value, INT64_MIN);
    s = digest();
    ASSERT_FALSE(read_group_state(in, s));
    EXPECT_EQ(payload<alt::count>(s).count, INT64_MIN);
    ASSERT_FALSE(read_group_state(in, s));
    EXPECT_EQ(payload<alt::count_double>(s).count, 2);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(payload<alt::count_double>(s).value), 0x7FF8000000000001ull);
    EXPECT_EQ(in.size, 0u);
    // The same bytes as a partial result read them.
    ser::input_span again{wire.data(), wire.size()};
    for (int i = 0; i < 4; ++i) {
        const ser::input_span before = again;
        partial_result r;
        ASSERT_FALSE(ser::read_partial_result(again, r));
        ser::input_span one{before.data, before.size - again.size};
        group_state g;
        ASSERT_FALSE(read_group_state(one, g));
        EXPECT_EQ(encode(g.to_partial()), encode(r)) << i;
    }

    // Short input is error 2 at every cut of every one of them.
    const std::size_t ends[] = {19, 52, 63, 73};
    std::size_t begin = 0;
    for (const std::size_t end : ends) {
        for (std::size_t cut = begin; cut + 1 < end; ++cut) {
            ser::input_span short_in{wire.data() + begin, cut + 1 - begin};
            group_state t = digest();
            EXPECT_EQ(read_group_state(short_in, t), ser::error::unexpected_eof) << begin << " " << cut;
        }
        begin = end;
    }
    ASSERT_EQ(begin, wire.size());
}

// The states of fixed layout are read at once where room for the widest of
// them follows, field by field near the end of the input: both give the same
// state, consume the same bytes and refuse the same faults, and the length
// the check pass measures in place is what the read consumes.
TEST(GroupStates, FixedStatesReadAlikeWithRoomAndAtTheEnd)
{
    namespace ser = zdr::serialization;
    const auto le = [](bytes& b, std::uint64_t v) {
        for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    const auto with_words = [&](bytes b, std::initializer_list<std::uint64_t> words) {
        for (const std::uint64_t w : words) le(b, w);
        return b;
    };
    const bytes ten_ff{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01};
    bytes minus_one_count{1};
    minus_one_count.insert(minus_one_count.end(), ten_ff.begin(), ten_ff.end());
    bytes minus_one_sum{10};
    minus_one_sum.insert(minus_one_sum.end(), ten_ff.begin(), ten_ff.end());
    le(minus_one_sum, std::bit_cast<std::uint64_t>(-2.5));
    const struct {
        const char* name;
        bytes wire;
        std::size_t index;
        std::int64_t count;
    } cases[] = {
        {"count 0", {1, 0}, alt::count, 0},
        {"count 300", {1, 0xAC, 0x02}, alt::count, 300},
        {"count -1 in ten bytes", minus_one_count, alt::count, -1},
        // Bits past the 64th of a tenth byte are dropped: 0x7F keeps one.
        {"count of a wide tenth byte",
         {1, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7F},
         alt::count,
         INT64_MIN},
        {"double point", with_words({4}, {static_cast<std::uint64_t>(-7), 9, 3, std::bit_cast<std::uint64_t>(-0.0)}),
         alt::double_point, 3},
        {"int64 point", with_words({5}, {1, 2, static_cast<std::uint64_t>(INT64_MIN), 5}), alt::int64_point, INT64_MIN},
        {"double sum", with_words({10, 0x81, 0x01}, {std::bit_cast<std::uint64_t>(1e300)}), alt::count_double, 129},
        {"double sum of count -1", minus_one_sum, alt::count_double, -1},
        {"int64 sum", with_words({11, 2}, {std::bit_cast<std::uint64_t>(0.5), static_cast<std::uint64_t>(-9)}),
         alt::count_double_int64, 2},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        bytes padded = k.wire;
        padded.resize(k.wire.size() + group_state_detail::room_for_fixed_state, 0xEE);
        ser::input_span at_end{k.wire.data(), k.wire.size()};
        ser::input_span with_room{padded.data(), padded.size()};
        group_state a, b;
        ASSERT_FALSE(read_group_state(at_end, a));
        ASSERT_FALSE(read_group_state(with_room, b));
        EXPECT_EQ(at_end.size, 0u);
        EXPECT_EQ(with_room.size, group_state_detail::room_for_fixed_state);
        EXPECT_EQ(a.index(), k.index);
        EXPECT_EQ(b.index(), k.index);
        EXPECT_EQ(encode(b.to_partial()), encode(a.to_partial()));
        std::int64_t count = 0;
        EXPECT_EQ(fixed_state_length(padded.data(), count), k.wire.size());
        EXPECT_EQ(count, k.count);
    }
    // A count that does not end within ten bytes is short input with room
    // after it as at the end; the check pass measures nothing of it, nor of
    // a state of another layout.
    for (const std::uint8_t index : {std::uint8_t{1}, std::uint8_t{10}, std::uint8_t{11}}) {
        bytes wire{index};
        wire.resize(11, 0x80);
        bytes padded = wire;
        padded.resize(wire.size() + 40, 0x80);
        for (const bytes* b : {&wire, &padded}) {
            ser::input_span in{b->data(), b->size()};
            group_state s;
            EXPECT_EQ(read_group_state(in, s), ser::error::unexpected_eof) << int(index);
        }
        std::int64_t count = 0;
        EXPECT_EQ(fixed_state_length(padded.data(), count), 0u) << int(index);
    }
    bytes digest = encode(make_partial<alt::variance>(power_sums<2>{5, {9.0, 19.0}}));
    digest.resize(digest.size() + 40, 0);
    std::int64_t count = 0;
    EXPECT_EQ(fixed_state_length(digest.data(), count), 0u);
}

} // namespace

} // namespace test_group_state
