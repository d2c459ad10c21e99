// The partial aggregation result: its wire form (hand-written byte vectors),
// copies that share or copy their payloads, and the queries.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/aggregation/support.hpp"
#include "tests/log/log_capture.hpp"
#include "zdr/aggregation/state/kernel_code.hpp"
#include "zdr/aggregation/state/partial_result_wire.hpp"
#include "zdr/util/error_categories.hpp"

namespace test_partial_result {

namespace {

using namespace zdr::aggregation;
using namespace zdr::test::aggregation;
using zdr::serialization::input_span;
using serr = zdr::serialization::error;

// Gives the error code, which converts to false on success, hence the ASSERT_FALSE around calls
// that have to succeed. The optional left receives the number of bytes not consumed.
zdr::serialization::error_code decode(const bytes& b, partial_result& out, std::size_t* left = nullptr)
{
    input_span in{b.data(), b.size()};
    // Reading shrinks the span as it goes, so the remaining size can be taken from it afterwards.
    auto ec = zdr::serialization::read_partial_result(in, out);
    if (left) *left = in.size;
    return ec;
}

bytes encode(const partial_result& r)
{
    bytes out;
    zdr::serialization::write_partial_result(out, r);
    return out;
}

// The first byte is the index of the alternative and selects how the rest is read. One r is
// decoded into again and again, so most steps also replace a different alternative from the step
// before.
TEST(PartialResultWire, HandWrittenPayloads)
{
    partial_result r;
    // Index 1, then the count 5 as a one-byte varint.
    ASSERT_FALSE(decode(hex("01 05"), r));
    EXPECT_EQ(payload<alt::count>(r).count, 5);
    // Invalid and empty consist of the index byte alone.
    ASSERT_FALSE(decode(hex("02"), r));
    EXPECT_EQ(r.index(), alt::invalid);
    ASSERT_FALSE(decode(hex("00"), r));
    EXPECT_EQ(r.index(), alt::empty);

    // Double data point: timestamp (10 s, 20 ns), then the count word, then
    // the value (the count travels before the value).
    ASSERT_FALSE(decode(hex("04 0A00000000000000 1400000000000000 0300000000000000 000000000000F83F"), r));
    const auto& p = payload<alt::double_point>(r);
    EXPECT_EQ(p.timestamp, (zdr::timespec{10, 20}));
    EXPECT_EQ(p.count, 3);
    // The word, low byte first, is 0x3FF8000000000000, the IEEE 754 double 1.5.
    EXPECT_EQ(p.value, 1.5);

    // String data point: the value is an optional buffer (0x80 present).
    ASSERT_FALSE(decode(hex("07 0100000000000000 0200000000000000 0100000000000000 80 03 616263"), r));
    // After the marker come the length 3 and the bytes 61 62 63.
    EXPECT_EQ(text_of(payload<alt::string_point>(r).value), "abc");
    // Here 04 is the marker for an absent value, and nothing follows it.
    ASSERT_FALSE(decode(hex("03 0100000000000000 0200000000000000 0100000000000000 04"), r));
    EXPECT_EQ(payload<alt::blob_point>(r).value, nullptr);

    // Count and byte string: a nullable byte string (0x80 null).
    ASSERT_FALSE(decode(hex("09 03 80"), r));
    EXPECT_EQ(payload<alt::count_bytes>(r).count, 3);
    EXPECT_EQ(payload<alt::count_bytes>(r).value, nullptr);
    // The markers are the other way round from the data points above: 04 means present here. With
    // a length of 0 it gives an empty string, which has to stay distinct from null.
    ASSERT_FALSE(decode(hex("09 03 04 00"), r));
    ASSERT_NE(payload<alt::count_bytes>(r).value, nullptr);
    EXPECT_EQ(payload<alt::count_bytes>(r).value->size(), 0u);

    // Adjacent count over int64: count, first, last (fixed), timestamp
    // (varints), changes.
    ASSERT_FALSE(decode(hex("11 02 0500000000000000 0700000000000000 0A 00 01"), r));
    // Hex 11 is index 17. Counts and timestamp are varints of one byte each, while first and last
    // take eight bytes.
    const auto& a = payload<alt::adjacent_int64>(r);
    EXPECT_EQ(a.count, 2);
    EXPECT_EQ(a.first, 5);
    EXPECT_EQ(a.last, 7);
    EXPECT_EQ(a.timestamp, (zdr::timespec{10, 0}));
    EXPECT_EQ(a.changes, 1);

    // Array record: two words of timestamp, a third word read and dropped;
    // the values are not sent and the record holds one zero value.
    ASSERT_FALSE(decode(hex("1F 0100000000000000 0200000000000000 6300000000000000"), r));
    // Hex 1F is index 31. The dropped third word holds 99, which would be noticed if it ended up
    // in the timestamp or the values.
    const auto& arr = payload<alt::array_double>(r);
    EXPECT_EQ(arr.timestamp, (zdr::timespec{1, 2}));
    ASSERT_NE(arr.values, nullptr);
    EXPECT_EQ(*arr.values, (zdr::result_vector<double>{0.0}));

    // t-digest: compression 50, no centroids.
    ASSERT_FALSE(decode(hex("27 32 00"), r));
    // Hex 27 is index 39 and hex 32 is the compression, 50; the final 00 is the number of
    // centroids.
    EXPECT_EQ(payload<alt::tdigest>(r).compression, 50u);
    EXPECT_TRUE(payload<alt::tdigest>(r).centroids.empty());
}

// Entries are sent as a list of key and count, and nothing on the wire stops a key from coming
// twice. Key equality in the map decides whether the second one is a new entry.
TEST(PartialResultWire, Maps)
{
    partial_result r;
    // Two NaN keys are two entries; a repeated int64 key keeps its first count.
    ASSERT_FALSE(decode(hex("1C 02 000000000000F87F 01 000000000000F87F 01"), r));
    EXPECT_EQ(payload<alt::counts_double>(r).size(), 2u);
    // The value count is the sum of the counts, 1 + 1, not the number of keys, though both are 2
    // here.
    EXPECT_EQ(partial_result_value_count(r), 2);
    ASSERT_FALSE(decode(hex("1D 02 0100000000000000 05 0100000000000000 09"), r));
    const auto& m = payload<alt::counts_int64>(r);
    ASSERT_EQ(m.size(), 1u);
    // The second entry is dropped: the count is neither replaced by 9 nor added up to 14.
    EXPECT_EQ(m.at(1), 5);
    // Byte-string keys compare by content.
    ASSERT_FALSE(decode(hex("1B 02 04 01 61 02 04 01 61 03"), r));
    const auto& s = payload<alt::counts_bytes>(r);
    ASSERT_EQ(s.size(), 1u);
    // The two "a" keys are decoded as separate byte strings, yet the second finds the first one,
    // whose count of 2 stays.
    EXPECT_EQ(s.at(text("a")), 2);
}

// A digest arrives as step, minimum, maximum, counter and nodes. Range size, tree size and offset
// are not sent but worked out from the bounds, so bounds that allow no such calculation have to be
// refused.
TEST(PartialResultWire, Digests)
{
    partial_result r;
    // Double digest over [0, 1]: 101 steps of 0.01, a tree of 128 leaves.
    ASSERT_FALSE(decode(hex("26 7B14AE47E17A843F 0000000000000000 000000000000F03F 05 01 81 01 00 05"), r));
    const auto& d = payload<alt::qdigest_double>(r);
    EXPECT_EQ(d.step, 0.01);
    EXPECT_EQ(d.counter, 5u);
    // Both ends count: 0.00, 0.01 and so on up to 1.00 make 100 steps and 101 grid values. The
    // next power of two gives the 128 leaves.
    EXPECT_EQ(d.range_size, 101);
    EXPECT_EQ(d.tree_size, 128u);
    EXPECT_EQ(d.offset, 0);
    ASSERT_EQ(d.cells.size(), 1u);
    // The varint 81 01 is 1 + 1 * 128 = 129. With 128 leaves, ids from 128 up are leaves, so this
    // is the second one.
    EXPECT_EQ(d.cells.at(129), 5u);

    // Integer digest with equal bounds and no nodes.
    ASSERT_FALSE(decode(hex("25 7B14AE47E17A843F 0A00000000000000 0A00000000000000 00 00"), r));
    // The offset is the minimum counted in steps of 1, and a range from 10 to 10 holds one value.
    EXPECT_EQ(payload<alt::qdigest_int64>(r).offset, 10);
    EXPECT_EQ(payload<alt::qdigest_int64>(r).range_size, 1);

    // Input bytes and the number of the error they must give: 1 for header values that cannot be
    // used, 2 for input that ends too early.
    struct refusal {
        const char* wire;
        int error;
    };
    // The first entries stop at the value that is refused, so the decoder has to reject it before
    // asking for more input; had it read on, the error would be 2. The count of 11 nodes, too,
    // must be checked against the bytes that are left.
    const refusal refusals[] = {
        {"25 000000000000F83F", 1},                                   // compression 1.5
        {"25 7B14AE47E17A843F 0A00000000000000 0900000000000000", 1}, // maximum below minimum
        {"26 7B14AE47E17A843F 000000000000F07F 0000000000000000", 1}, // infinite minimum
        // Double ranges whose 0.01 steps cannot be numbered in 128 bits: the
        // whole double range (its width is no finite double), 1e300 on
        // both sides, and 1e38 steps (above 2^126).
        {"26 7B14AE47E17A843F FFFFFFFFFFFFEFFF FFFFFFFFFFFFEF7F 00 00", 1},
        {"26 7B14AE47E17A843F 9C7500883CE437FE 9C7500883CE4377E 00 00", 1},
        {"26 7B14AE47E17A843F 0000000000000000 E32079CFF9126847 00 00", 1},
        {"25 7B14AE47E17A843F 0A00000000000000 0A00000000000000 00 0B", 2}, // 11 nodes announced, no byte left
        {"27 32 02 000000000000F03F 03", 2},                                // second centroid missing
    };
    for (const auto& c : refusals) {
        // A fresh target for each case, so that leftovers of a failed decode cannot affect the
        // next.
        partial_result t;
        EXPECT_EQ(decode(hex(c.wire), t).value(), c.error) << c.wire;
    }
    partial_result t;
    // A failed decode does not roll back its target: two centroids were made room for and the
    // first was filled before the input ran out. Callers must not use the state after an error.
    EXPECT_TRUE(decode(hex("27 32 02 000000000000F03F 03"), t));
    ASSERT_EQ(payload<alt::tdigest>(t).centroids.size(), 2u);
    EXPECT_EQ(payload<alt::tdigest>(t).centroids[0], (centroid{1.0, 3}));
}

// An index without an alternative is refused before the target is touched, and it is logged; input
// that is merely cut short gives an error code.
TEST(PartialResultWire, UndefinedIndexAndShortInput)
{
    zdr::test::log_capture logs;
    // The 7 is there to be found again after the failed decode.
    partial_result r = make_partial<alt::count>(count_state{7});
    // Hex 28 is 40, one past the last index, 39.
    EXPECT_EQ(decode(hex("28 00"), r), serr::inconsistent_result);
    EXPECT_EQ(payload<alt::count>(r).count, 7);
    EXPECT_EQ(decode(hex("FF"), r), serr::inconsistent_result);
    // Taken before the short inputs below are decoded, so the two lines belong to the two
    // undefined indices.
    const auto lines = logs.messages();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "cannot deserialize variant: index 40 is undefined");
    EXPECT_EQ(lines[1], "cannot deserialize variant: index 255 is undefined");

    // Without a single byte there is no index to read.
    EXPECT_EQ(decode(hex(""), r), serr::unexpected_eof);
    // Ends after the first of the two timestamp words.
    EXPECT_EQ(decode(hex("04 0A00000000000000"), r), serr::unexpected_eof);
    // The marker 05 is neither 80 for present nor 04 for absent, and it is reported as a wrong
    // byte instead of being read as one of them.
    EXPECT_EQ(decode(hex("07 0100000000000000 0200000000000000 0100000000000000 05"), r), serr::unexpected_byte);
}

TEST(PartialResultWire, SameAlternativeStartsFromItsDefault)
{
    // The target already holds alternative 32, the one that hex 20 selects. Decoding into the
    // existing payload as it stands would leave 41 and 42 behind.
    partial_result r = make_partial<alt::array_int64>(make_array_state<std::int64_t>({5, 0}, 41));
    payload<alt::array_int64>(r).values->push_back(42);
    ASSERT_FALSE(decode(hex("20 0100000000000000 0000000000000000 0000000000000000"), r));
    // One zero value, as in a fresh record: the old values are gone and none came over the wire.
    EXPECT_EQ(*payload<alt::array_int64>(r).values, (zdr::result_vector<std::int64_t>{0}));
}

// Encodes one state of each alternative, decodes it and encodes it again. The list has to follow
// the order of the alternatives, because its position is compared with the index.
TEST(PartialResultWire, EveryAlternativeRoundTrips)
{
    const zdr::timespec t{1700000000, 123};
    std::vector<partial_result> results;
    results.push_back(partial_result{});
    results.push_back(make_partial<alt::count>(count_state{-3}));
    results.push_back(make_invalid());
    results.push_back(make_partial<alt::blob_point>(data_point<shared_bytes>{t, text("blob"), 2}));
    results.push_back(make_partial<alt::double_point>(data_point<double>{t, -2.5, 4}));
    results.push_back(make_partial<alt::int64_point>(data_point<std::int64_t>{t, INT64_MIN, 1}));
    // The null timestamp is used as a value here, beside a real timestamp of the point itself.
    results.push_back(make_partial<alt::timestamp_point>(data_point<zdr::timespec>{t, zdr::null_timespec, 1}));
    results.push_back(make_partial<alt::string_point>(data_point<shared_bytes>{t, nullptr, 1}));
    results.push_back(make_partial<alt::symbol_point>(data_point<shared_bytes>{t, text("sym"), 1}));
    results.push_back(make_partial<alt::count_bytes>(count_value<shared_bytes>{2, text("xy")}));
    results.push_back(make_partial<alt::count_double>(count_value<double>{2, 7.25}));
    results.push_back(make_partial<alt::count_double_int64>(count_double_int64{2, 7.25, -9}));
    results.push_back(make_partial<alt::count_bytes_other>(count_value<shared_bytes>{1, nullptr}));
    results.push_back(make_partial<alt::count_symbol>(count_value<shared_bytes>{1, text("")}));
    // Negative seconds with positive nanoseconds check that the sign survives the encoding.
    results.push_back(make_partial<alt::count_timestamp>(count_value<zdr::timespec>{1, {-1, 999999999}}));
    results.push_back(
        make_partial<alt::adjacent_bytes>(adjacent_count_record<shared_bytes>{3, text("a"), nullptr, t, 2}));
    results.push_back(make_partial<alt::adjacent_double>(adjacent_count_record<double>{3, 1.0, 2.0, t, 2}));
    results.push_back(make_partial<alt::adjacent_int64>(adjacent_count_record<std::int64_t>{3, 1, 2, t, 2}));
    results.push_back(make_partial<alt::adjacent_timestamp>(adjacent_count_record<zdr::timespec>{3, t, t, t, 0}));
    results.push_back(make_partial<alt::abs_changes_double>(abs_changes_record<double>{2, 1.0, 4.0, t, 3.0}));
    results.push_back(make_partial<alt::abs_changes_int64>(abs_changes_record<std::int64_t>{2, 1, 4, t, 3}));
    results.push_back(make_partial<alt::geometric_mean>(geometric_mean_state{2, 0.375, 5}));
    results.push_back(make_partial<alt::spread_double>(spread_record<double>{2, {t, 1.0, 1}, {t, 9.0, 1}}));
    results.push_back(make_partial<alt::spread_int64>(spread_record<std::int64_t>{2, {t, 1, 1}, {t, 9, 1}}));
    results.push_back(make_partial<alt::variance>(power_sums<2>{5, {9.0, 19.0}}));
    results.push_back(make_partial<alt::skewness>(power_sums<3>{5, {9.0, 19.0, 1.0}}));
    results.push_back(make_partial<alt::kurtosis>(power_sums<4>{5, {9.0, 19.0, 1.0, -1.0}}));
    // A null byte string is a valid key and needs its own form on the wire.
    value_counts<shared_bytes> mb{{text("k"), 2}, {nullptr, 1}};
    results.push_back(make_partial<alt::counts_bytes>(mb));
    results.push_back(make_partial<alt::counts_double>(value_counts<double>{{0.5, 2}}));
    results.push_back(make_partial<alt::counts_int64>(value_counts<std::int64_t>{{-5, 2}, {7, 1}}));
    results.push_back(make_partial<alt::counts_timestamp>(value_counts<zdr::timespec>{{t, 4}}));
    // The arrays hold exactly one default value because that is what a decoded array contains;
    // with other contents the value counts compared below would differ.
    results.push_back(make_partial<alt::array_double>(make_array_state<double>(t, 0.0)));
    results.push_back(make_partial<alt::array_int64>(make_array_state<std::int64_t>(t, 0)));
    results.push_back(make_partial<alt::array_timestamp>(make_array_state<zdr::timespec>(t, {})));
    results.push_back(make_partial<alt::array_bytes>(make_array_state<std::shared_ptr<const zdr::buffer>>(t, nullptr)));
    results.push_back(make_partial<alt::array_strings>(make_array_state<string_result>(t, {})));
    results.push_back(make_partial<alt::array_other>(make_array_state<zdr::slice>(t, {})));
    qdigest<std::int64_t> qi;
    qi.set_range(-5, 5);
    qi.counter = 3;
    // The second id lies above 2^64, so it is lost unless both halves of the 128-bit number are
    // written. The counts, 2 and 1, match the counter of 3.
    qi.cells = {{16, 2}, {(uint128{1} << 70) + 3, 1}};
    results.push_back(make_partial<alt::qdigest_int64>(qi));
    qdigest<double> qd{0.05};
    qd.set_range(0.0, 1.0);
    qd.counter = 1;
    qd.cells = {{129, 1}};
    results.push_back(make_partial<alt::qdigest_double>(qd));
    results.push_back(make_partial<alt::tdigest>(tdigest_state{50, {{1.0, 2}, {3.5, 1}}}));
    // An alternative added to the variant without a row here makes this fail. It also has to hold
    // before the loop, which reads the list by index.
    ASSERT_EQ(results.size(), partial_result_alternatives);

    for (std::size_t i = 0; i < results.size(); ++i) {
        ASSERT_EQ(results[i].index(), i);
        const bytes wire = encode(results[i]);
        // Starts from a filled state of another kind, so a decode that did nothing would not pass
        // as the empty state.
        partial_result back = make_partial<alt::count>(count_state{99});
        // Starts at 1, so the check for 0 holds only if decode has really set it.
        std::size_t left = 1;
        ASSERT_FALSE(decode(wire, back, &left)) << i << ": " << to_hex(wire);
        EXPECT_EQ(left, 0u) << i;
        EXPECT_EQ(back.index(), i);
        // The states are compared through their bytes, because the decoded byte strings and arrays
        // sit behind new handles.
        EXPECT_EQ(encode(back), wire) << i;
        EXPECT_EQ(partial_result_value_count(back), partial_result_value_count(results[i])) << i;
    }
}

TEST(PartialResult, DefaultIsEmptyAndAcceptedEverywhere)
{
    const partial_result r;
    EXPECT_EQ(r.index(), 0u);
    EXPECT_EQ(r.tag(), 0u);
    EXPECT_EQ(partial_result_value_count(r), 0);
    EXPECT_EQ(partial_result_timestamp(r), zdr::null_timespec);
    // The numbering of the aggregation types has gaps; codes without a type give no value and are
    // skipped.
    for (int code = 0; code <= 52; ++code)
        if (auto t = zdr::aggregation_type_of(static_cast<std::uint8_t>(code))) {
            EXPECT_TRUE(partial_result_accepts(r, *t));
            // A count_timestamp state is accepted under each type too. Being accepted is not the
            // same as being mergeable: this checks only the kind of state against the type.
            EXPECT_TRUE(partial_result_accepts(make_partial<alt::count_timestamp>(), *t));
        }
}

// Each row pairs a state with one type that takes it and one that does not, often a close
// relative, so a rule that is too wide shows as well as one that is too narrow.
TEST(PartialResult, AcceptedKinds)
{
    using at = zdr::aggregation_type;
    struct row {
        partial_result r;
        at yes;
        at no;
    };
    // The third row matches how states merge: the int64 accumulator belongs to product, while
    // harmonic mean refuses it.
    const row rows[] = {
        {make_partial<alt::double_point>(), at::abs_max_timestamp, at::sum},
        {make_partial<alt::count_double>(), at::harmonic_mean, at::count},
        {make_partial<alt::count_double_int64>(), at::product, at::harmonic_mean},
        {make_partial<alt::adjacent_bytes>(), at::adjacent_count, at::first},
        {make_partial<alt::abs_changes_int64>(), at::sum_of_abs_changes, at::sum_of_abs},
        {make_partial<alt::variance>(), at::population_stddev, at::skewness},
        {make_partial<alt::counts_timestamp>(), at::median, at::approximate_median},
        {make_partial<alt::array_other>(), at::array_accum, at::none},
        {make_partial<alt::qdigest_double>(), at::qdigest, at::tdigest},
        {make_partial<alt::tdigest>(), at::tdigest, at::qdigest},
    };
    for (const auto& x : rows) {
        EXPECT_TRUE(partial_result_accepts(x.r, x.yes)) << x.r.index();
        EXPECT_FALSE(partial_result_accepts(x.r, x.no)) << x.r.index();
    }
}

// Sameness means the same alternative, which has to be a data point, and equal values. Timestamp
// and count do not take part.
TEST(PartialResult, SameDataPoint)
{
    const double nan = std::nan("");
    // All fields are alike, but the value is NaN, which is not equal to itself.
    EXPECT_FALSE(same_data_point(make_partial<4>(data_point<double>{{1, 0}, nan, 1}),
                                 make_partial<4>(data_point<double>{{1, 0}, nan, 1})));
    // Different timestamps and different counts, 1 and 3, do not matter.
    EXPECT_TRUE(same_data_point(make_partial<5>(data_point<std::int64_t>{{1, 0}, 8, 1}),
                                make_partial<5>(data_point<std::int64_t>{{2, 0}, 8, 3})));
    // The two buffers are separate, so the bytes are compared and not the handles.
    EXPECT_TRUE(same_data_point(make_partial<7>(data_point<shared_bytes>{{}, text("ab"), 1}),
                                make_partial<7>(data_point<shared_bytes>{{}, text("ab"), 1})));
    // An empty string and a null are different values, although neither has bytes to compare.
    EXPECT_FALSE(same_data_point(make_partial<7>(data_point<shared_bytes>{{}, text(""), 1}),
                                 make_partial<7>(data_point<shared_bytes>{{}, nullptr, 1})));
    // Default points hold null on both sides, and two nulls are the same.
    EXPECT_TRUE(
        same_data_point(make_partial<3>(data_point<shared_bytes>{}), make_partial<3>(data_point<shared_bytes>{})));
    // The bytes agree, but one is a blob and the other a string.
    EXPECT_FALSE(same_data_point(make_partial<3>(data_point<shared_bytes>{{}, text("ab"), 1}),
                                 make_partial<7>(data_point<shared_bytes>{{}, text("ab"), 1})));
    // Equal count states still give false, since they are not data points.
    EXPECT_FALSE(same_data_point(make_partial<1>(count_state{1}), make_partial<1>(count_state{1})));
}

// A copy duplicates the handle of an array or string but the whole node map of a digest, so
// whether a change to a copy shows in the original depends on the alternative.
TEST(PartialResult, CopiesShareHandlesMovesTakeThem)
{
    partial_result a = make_partial<alt::array_double>(make_array_state<double>({1, 0}, 1.0));
    partial_result b = a;
    payload<alt::array_double>(b).values->push_back(2.0);
    // The value pushed through b is seen through a: 1.0 and 2.0 lie in the one vector both hold.
    EXPECT_EQ(partial_result_value_count(a), 2);

    partial_result s = make_partial<alt::string_point>(data_point<shared_bytes>{{3, 4}, text("x"), 1});
    partial_result moved = std::move(s);
    // A moved-from state keeps its alternative and only loses its handle, so its payload can still
    // be read under the same index.
    EXPECT_EQ(s.index(), alt::string_point); // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(payload<alt::string_point>(s).value, nullptr);
    // A count of 1 shows that the handle was taken over and not shared with s.
    EXPECT_EQ(payload<alt::string_point>(moved).value.use_count(), 1);
    EXPECT_EQ(partial_result_timestamp(moved), (zdr::timespec{3, 4}));

    // A copied digest copies its nodes.
    qdigest<double> d;
    d.cells[1] = 4;
    d.counter = 4;
    partial_result q = make_partial<alt::qdigest_double>(d);
    partial_result q2 = q;
    payload<alt::qdigest_double>(q2).cells[1] = 9;
    // The write of 9 went to the node map of q2; q still has its own 4.
    EXPECT_EQ(payload<alt::qdigest_double>(q).cells.at(1), 4u);
}

TEST(PartialResult, ValueCountAndTimestamp)
{
    // Map counts add up, 2 + 3, and so do the centroid weights of a t-digest, 2 + 5 in the next
    // check.
    EXPECT_EQ(partial_result_value_count(make_partial<alt::counts_int64>(value_counts<std::int64_t>{{1, 2}, {5, 3}})),
              5);
    EXPECT_EQ(partial_result_value_count(make_partial<alt::tdigest>(tdigest_state{100, {{1.0, 2}, {2.0, 5}}})), 7);
    // A default array state has no values to count and gives 0.
    EXPECT_EQ(partial_result_value_count(make_partial<alt::array_int64>()), 0);
    EXPECT_EQ(partial_result_timestamp(make_partial<alt::count>(count_state{3})), zdr::null_timespec);
    // A spread has two timestamps, one each for low and high, and neither is reported as the time
    // of the state, even though low has one set.
    EXPECT_EQ(
        partial_result_timestamp(make_partial<alt::spread_double>(spread_record<double>{1, {{5, 0}, 1.0, 1}, {}})),
        zdr::null_timespec);
    EXPECT_EQ(partial_result_timestamp(make_partial<alt::array_int64>(make_array_state<std::int64_t>({7, 8}, 1))),
              (zdr::timespec{7, 8}));
}

// Two numberings meet here: aggregation types, with codes up to 52 and gaps between them, and
// kernel codes, which run from 0 to 24.
TEST(AggregationKinds, NamesAndKernelCodes)
{
    using zdr::aggregation_type;
    EXPECT_EQ(zdr::aggregation_type_name(aggregation_type::abs_max_timestamp), "abs_max.$timestamp");
    // The type none has an empty name but still has a kernel code, 14.
    EXPECT_EQ(zdr::aggregation_type_name(aggregation_type::none), "");
    EXPECT_EQ(zdr::aggregation_type_name(aggregation_type::sum_of_abs_changes), "sum_of_abs_changes");
    const std::pair<aggregation_type, std::size_t> codes[] = {
        {aggregation_type::time_weighted_avg, 0},
        {aggregation_type::abs_min_timestamp, 1},
        {aggregation_type::array_accum, 4},
        {aggregation_type::histogram, 9},
        {aggregation_type::none, 14},
        {aggregation_type::sum_of_squares, 19},
        {aggregation_type::sum, 20},
        {aggregation_type::population_stddev, 24},
    };
    // The loop compares the index of the returned tag, and int(t) prints the type's number when a
    // row fails.
    for (auto [t, code] : codes) EXPECT_EQ(zdr::query::aggregation_kernel_code(t).index(), code) << int(t);
    // The two checks use 25 in different numberings: here it is cast to an aggregation type for
    // which there is no kernel, below it is the first kernel code past the last one, 24.
    EXPECT_THROW((void)zdr::query::aggregation_kernel_code(static_cast<aggregation_type>(25)), std::bad_variant_access);
    EXPECT_THROW((void)zdr::query::make_kernel_tag(25), std::bad_variant_access);
    // The first four are gaps inside the numbering, and 53 is the first number past its end.
    for (std::uint8_t code : {23, 28, 35, 37, 53}) EXPECT_FALSE(zdr::aggregation_type_of(code)) << int(code);
}

} // namespace

} // namespace test_partial_result
