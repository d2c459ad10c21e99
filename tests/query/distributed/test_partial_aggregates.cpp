// The aggregated body of a node's answer to an aggregated read, decoded from
// bytes written out by hand field by field.
#include <algorithm>
#include <bit>
#include <compare>
#include <cstdint>
#include <deque>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/query/distributed/aggregated_body.hpp"
#include "tests/support/manual_clock.hpp"
#include "zdr/aggregation/state/partial_result_wire.hpp"
#include "zdr/network/call_deadline.hpp"
#include "zdr/query/distributed/partial_aggregates.hpp"
#include "zdr/serialization/errors.hpp"

namespace test_partial_aggregates {

namespace {

using namespace zdr::query;
namespace ser = zdr::serialization;
using bytes = std::vector<std::uint8_t>;

using body = zdr::test::aggregated_body;

ser::error_code decode(const bytes& b, partial_aggregate_map& out)
{
    ser::input_span in{b.data(), b.size()};
    return decode_partial_aggregates(in, out);
}

TEST(PartialAggregates, ColumnsAndGroups)
{
    body w;
    w.varint(3);
    // first($timestamp): time-only map, one group.
    w.key(0, "$timestamp").u8(0).varint(1).varint(0).varint(0).timestamp_point(1'700'000'000);
    // last(side) by string group: two groups with one key; the first stays.
    w.key(1, "side", "t").u8(1).varint(3);
    w.varint(5).varint(0).text("buy").int64_point(7);
    w.varint(5).varint(0).text("buy").int64_point(8);
    w.varint(5).varint(0).text("sell").int64_point(9);
    // first($timestamp) again: dropped, the first column wins.
    w.key(0, "$timestamp").u8(0).varint(0);

    partial_aggregate_map map;
    map.emplace_back(aggregated_column_key{}, aggregated_groups{}); // replaced by the decode
    ASSERT_FALSE(decode(w.b, map));
    ASSERT_EQ(map.size(), 2u);

    const aggregated_groups* first = find_aggregate(map, {zdr::aggregation_type::first, identifier{"$timestamp"}});
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->kind, 0);
    ASSERT_EQ(first->groups.size(), 1u);
    const auto& point = std::get<zdr::aggregation::alt::timestamp_point>(first->groups[0].result);
    EXPECT_EQ(point.value, (zdr::timespec{1'700'000'000, 0}));

    const aggregated_groups* side = find_aggregate(map, {zdr::aggregation_type::last, identifier{"t", "side"}});
    ASSERT_NE(side, nullptr);
    ASSERT_EQ(side->groups.size(), 2u);
    EXPECT_EQ(std::get<std::string>(side->groups[0].value), "buy");
    EXPECT_EQ(std::get<zdr::aggregation::alt::int64_point>(side->groups[0].result).value, 7);
    EXPECT_EQ(std::get<std::string>(side->groups[1].value), "sell");
    EXPECT_EQ(side->groups[0].time, (zdr::timespec{5, 0}));

    // N = 0 empties the map.
    ASSERT_FALSE(decode(body{}.varint(0).b, map));
    EXPECT_TRUE(map.empty());
}

TEST(PartialAggregates, PathsPackedValuesAndDoubleKeys)
{
    body w;
    w.varint(2);
    // A JSON path of two steps: key "a", index 3.
    w.u8(0).text("").text("doc").u8(0xFF).u8(0xFE).varint(2).u8(0).text("a").u8(1).le(3, 4).varint(0);
    w.u8(2).varint(3); // double groups: 0.0, -0.0 (one key), NaN
    w.varint(0).varint(0).le(0).u8(0);
    w.varint(0).varint(0).le(0x8000000000000000ull).u8(0);
    w.varint(0).varint(0).le(0x7ff8000000000000ull).u8(0);
    // Packed values: an empty record (size 0), one of count 0 (same key),
    // one with an int64 element.
    w.key(2, "pk").u8(5).varint(3);
    w.varint(1).varint(0).le(0, 4).u8(0);
    w.varint(1).varint(0).le(6, 4).u8(0).u8(0).u8(0);
    w.varint(2).varint(0).le(14, 4).u8(1).u8(2).le(42).u8(0);

    partial_aggregate_map map;
    ASSERT_FALSE(decode(w.b, map));
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map[0].first.column.path, (zdr::query::json_path{std::string{"a"}, std::int32_t{3}}));
    EXPECT_EQ(map[0].second.groups.size(), 2u);
    ASSERT_EQ(map[1].second.groups.size(), 2u);
    EXPECT_TRUE(std::get<packed_bytes>(map[1].second.groups[0].value).bytes.empty());
    EXPECT_EQ(std::get<packed_bytes>(map[1].second.groups[1].value).bytes.size(), 14u);
}

// A reply of many groups stops being read once the call's deadline has
// passed: the time-out, whatever the rest of the bytes. Before it, every
// group is read.
TEST(PartialAggregates, ManyGroupsStopBeingReadPastTheCallsDeadline)
{
    using namespace std::chrono_literals;
    constexpr std::uint64_t groups = 9'000;
    body w;
    w.varint(1).key(5, "v", "t").u8(3).varint(groups);
    for (std::uint64_t k = 0; k < groups; ++k) w.varint(0).varint(0).le(k).int64_point(static_cast<std::int64_t>(k));
    zdr::test::manual_clock clock;
    const zdr::network::call_deadline deadline{clock, 1000ms};
    partial_aggregate_map map;
    ASSERT_FALSE(decode(w.b, map));
    ASSERT_EQ(map.size(), 1u);
    ASSERT_EQ(map[0].second.groups.size(), groups);
    EXPECT_EQ(std::get<std::int64_t>(map[0].second.groups.back().value), 8'999);
    clock.sleep_for(1000ms);
    EXPECT_EQ(decode(w.b, map), zdr::network::call_timeout_error());
}

// Many groups, each key twice (the second time in reverse order, with
// another state), and NaNs of three bit patterns: one group per key, each
// with the state it came with first, in the order first received.
TEST(PartialAggregates, ManyGroupsKeepTheFirstOfEachKey)
{
    constexpr std::int64_t keys = 20'000;
    body w;
    w.varint(2);
    w.key(1, "n").u8(3).varint(2 * keys);
    for (std::int64_t k = 0; k < keys; ++k)
        w.varint(0).varint(0).le(static_cast<std::uint64_t>(k * 7 - 50'000)).int64_point(k);
    for (std::int64_t k = keys; k-- > 0;)
        w.varint(0).varint(0).le(static_cast<std::uint64_t>(k * 7 - 50'000)).int64_point(-1);
    w.key(1, "d").u8(2).varint(4);
    for (const std::uint64_t bits :
         {0x7ff8000000000000ull, 0xfff8000000000000ull, 0x7ff0000000000001ull, 0x3ff0000000000000ull})
        w.varint(0).varint(0).le(bits).int64_point(static_cast<std::int64_t>(bits & 0xff));

    partial_aggregate_map map;
    ASSERT_FALSE(decode(w.b, map));
    ASSERT_EQ(map.size(), 2u);
    const std::vector<aggregate_group>& groups = map[0].second.groups;
    ASSERT_EQ(groups.size(), static_cast<std::size_t>(keys));
    for (std::int64_t k = 0; k < keys; ++k) {
        const aggregate_group& g = groups[static_cast<std::size_t>(k)];
        ASSERT_EQ(std::get<std::int64_t>(g.value), k * 7 - 50'000) << k;
        ASSERT_EQ(std::get<zdr::aggregation::alt::int64_point>(g.result).value, k) << k;
    }
    const std::vector<aggregate_group>& doubles = map[1].second.groups;
    ASSERT_EQ(doubles.size(), 2u); // every NaN one key, then 1.0
    EXPECT_EQ(std::get<zdr::aggregation::alt::int64_point>(doubles[0].result).value, 0);
    EXPECT_EQ(std::get<double>(doubles[1].value), 1.0);
}

// The checks a reader of maps is given: columns named in `kept` are kept,
// `dropped` passed over, any other refused; a state of alternative
// `refused_state` is refused.
struct test_checks final : aggregate_map_checks {
    std::vector<std::string> kept, dropped;
    std::size_t refused_state = 99;
    std::size_t states_seen = 0;
    verdict column(const aggregated_column_key& key, std::uint8_t) override
    {
        const std::string& name = key.column.column_name;
        if (std::find(kept.begin(), kept.end(), name) != kept.end()) return verdict::keep;
        if (std::find(dropped.begin(), dropped.end(), name) != dropped.end()) return verdict::drop;
        return verdict::refuse;
    }
    bool state(const aggregated_column_key&, const zdr::aggregation::partial_result& s) override
    {
        ++states_seen;
        return s.index() != refused_state;
    }
};

// A body read for merging with `checks`: its maps, the read's code and the
// bytes it left.
struct maps_read {
    std::uint64_t points = 0;
    std::vector<aggregate_map_column> columns;
    std::deque<std::string> storage;
    ser::error_code code;
    std::size_t left = 0;
};

maps_read read_maps(const body& w, test_checks& checks, std::size_t size = std::numeric_limits<std::size_t>::max())
{
    maps_read r;
    ser::input_span in{w.b.data(), std::min(size, w.b.size())};
    r.code = read_counted_aggregate_maps(in, r.points, r.columns, r.storage, checks);
    r.left = in.size;
    return r;
}

// Every shorter body is refused, never read past its end.
void expect_cut_bodies_refused(const body& w, test_checks& checks)
{
    for (std::size_t size = 0; size < w.b.size(); ++size) EXPECT_TRUE(read_maps(w, checks, size).code) << size;
}

// Read for merging: each kept column a group map sorted by key with the
// first group of each key (int64 keys out of order and repeated; texts, the
// empty one a key without bytes); a passed-over column and a repeated
// column are read past and left out; the point count comes first.
TEST(PartialAggregates, MapsForMergingSortedWithTheFirstOfEachKey)
{
    body w;
    w.varint(1234).varint(4);
    w.key(1, "n").u8(3).varint(4);
    w.varint(0).varint(0).le(static_cast<std::uint64_t>(-5)).int64_point(1);
    w.varint(0).varint(0).le(7).int64_point(2);
    w.varint(0).varint(0).le(static_cast<std::uint64_t>(-5)).int64_point(3);
    w.varint(0).varint(0).le(static_cast<std::uint64_t>(-9)).int64_point(4);
    w.key(1, "other").u8(3).varint(1).varint(0).varint(0).le(1).int64_point(5);
    w.key(1, "s").u8(1).varint(3);
    w.varint(0).varint(0).text("sell").int64_point(6);
    w.varint(0).varint(0).text("").int64_point(7);
    w.varint(0).varint(0).text("buy").int64_point(8);
    w.key(1, "n").u8(3).varint(1).varint(0).varint(0).le(100).int64_point(9);

    test_checks checks;
    checks.kept = {"n", "s"};
    checks.dropped = {"other"};
    const maps_read r = read_maps(w, checks);
    ASSERT_FALSE(r.code);
    EXPECT_EQ(r.left, 0u);
    EXPECT_EQ(r.points, 1234u);
    const std::vector<aggregate_map_column>& columns = r.columns;
    ASSERT_EQ(columns.size(), 2u);
    EXPECT_EQ(checks.states_seen, 7u); // the kept columns' states only

    const auto* n = std::get_if<int64_group_map>(&columns[0].groups);
    ASSERT_NE(n, nullptr);
    std::vector<std::pair<std::int64_t, std::int64_t>> got;
    for (const auto& [key, state] : *n)
        got.emplace_back(key.value, std::get<zdr::aggregation::alt::int64_point>(state.to_partial()).value);
    EXPECT_EQ(got, (std::vector<std::pair<std::int64_t, std::int64_t>>{{-9, 4}, {-5, 1}, {7, 2}}));

    const auto* texts = std::get_if<string_group_map>(&columns[1].groups);
    ASSERT_NE(texts, nullptr);
    std::vector<std::string> keys;
    for (const auto& [key, state] : *texts)
        keys.push_back(key.begin == nullptr ? "(none)" : std::string(key.begin, key.end));
    EXPECT_EQ(keys, (std::vector<std::string>{"(none)", "buy", "sell"}));

    // A column the checks refuse, and a refused state, end the read.
    test_checks strict;
    strict.kept = {"n"};
    EXPECT_EQ(read_maps(w, strict).code, ser::error::inconsistent_result);
    test_checks no_points;
    no_points.kept = {"n", "s"};
    no_points.dropped = {"other"};
    no_points.refused_state = zdr::aggregation::alt::int64_point;
    EXPECT_EQ(read_maps(w, no_points).code, ser::error::inconsistent_result);
    expect_cut_bodies_refused(w, checks);
}

// Keys of several time buckets read for merging: each key keeps its own
// time wherever it differs from the last key's, in its nanoseconds alone
// too, a time before 1970 (ten varint bytes) among them.
TEST(PartialAggregates, MapKeysOfSeveralBucketsKeepEachKeysTime)
{
    struct group {
        std::int64_t seconds, nanoseconds, value, point;
        auto operator<=>(const group&) const = default;
    };
    const std::vector<group> sent = {{1'700'000'000, 5, 3, 1}, {1'700'000'000, 5, -3, 2},    {1'700'000'000, 6, 3, 3},
                                     {1'700'000'060, 6, 3, 4}, {-86'400, 999'999'999, 3, 5}, {0, 5, 3, 6},
                                     {1'700'000'000, 5, 4, 7}};
    body w;
    w.varint(7).varint(1);
    w.key(1, "n").u8(3).varint(sent.size());
    for (const group& g : sent)
        w.varint(static_cast<std::uint64_t>(g.seconds))
            .varint(static_cast<std::uint64_t>(g.nanoseconds))
            .le(static_cast<std::uint64_t>(g.value))
            .int64_point(g.point);

    test_checks checks;
    checks.kept = {"n"};
    const maps_read r = read_maps(w, checks);
    ASSERT_FALSE(r.code);
    EXPECT_EQ(r.left, 0u);
    ASSERT_EQ(r.columns.size(), 1u);
    const auto* n = std::get_if<int64_group_map>(&r.columns[0].groups);
    ASSERT_NE(n, nullptr);
    std::vector<group> got;
    for (const auto& [key, state] : *n)
        got.push_back({key.bucket.tv_sec, key.bucket.tv_nsec, key.value,
                       std::get<zdr::aggregation::alt::int64_point>(state.to_partial()).value});
    std::vector<group> expected = sent;
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);
    expect_cut_bodies_refused(w, checks);
}

// Read for a flat merge: the first kept column holds its keys in the
// answer's order (a repeated key too: the merge keeps the first), a column
// with the same keys in the same order shares them, one whose keys differ
// from some place on holds its own; texts are kept once, not once a column;
// passed-over and repeated columns are read past and left out.
TEST(PartialAggregates, FlatColumnsShareTheKeysOfTheFirst)
{
    const std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    const auto keys_of = [](body& w, const std::vector<std::int64_t>& keys, std::int64_t first_value) {
        for (std::size_t i = 0; i < keys.size(); ++i)
            w.varint(0).varint(0).le(static_cast<std::uint64_t>(keys[i])).int64_point(first_value + std::int64_t(i));
    };
    const std::vector<std::int64_t> keys{7, lowest, -5, 7};
    body w;
    w.varint(99).varint(5);
    w.key(1, "n").u8(3).varint(4);
    keys_of(w, keys, 10);
    w.key(1, "other").u8(3).varint(1);
    keys_of(w, {1}, 0);
    w.key(1, "m").u8(3).varint(4);
    keys_of(w, keys, 20);
    w.key(1, "p").u8(3).varint(4);
    keys_of(w, {7, lowest, 8, 9}, 30);
    w.key(1, "n").u8(3).varint(1);
    keys_of(w, {100}, 40);

    test_checks checks;
    checks.kept = {"n", "m", "p"};
    checks.dropped = {"other"};
    std::uint64_t points = 0;
    std::vector<flat_reply_column> columns;
    std::deque<std::string> storage;
    ser::input_span in{w.b.data(), w.b.size()};
    ASSERT_FALSE(read_counted_flat_aggregates(in, points, columns, storage, checks));
    EXPECT_EQ(in.size, 0u);
    EXPECT_EQ(points, 99u);
    EXPECT_EQ(checks.states_seen, 12u);
    ASSERT_EQ(columns.size(), 3u);
    const auto values = [](const flat_reply_column& c) {
        std::vector<std::int64_t> out;
        for (const auto& s : c.states)
            out.push_back(std::get<zdr::aggregation::alt::int64_point>(s.to_partial()).value);
        return out;
    };
    const auto key_values = [](const flat_reply_column& c) {
        std::vector<std::int64_t> out;
        for (const auto& k : std::get<std::vector<int64_group_key>>(c.keys)) out.push_back(k.value);
        return out;
    };
    EXPECT_EQ(columns[0].key.column.column_name, "n");
    EXPECT_FALSE(columns[0].shares_keys);
    EXPECT_EQ(key_values(columns[0]), keys);
    EXPECT_EQ(values(columns[0]), (std::vector<std::int64_t>{10, 11, 12, 13}));
    EXPECT_EQ(columns[1].key.column.column_name, "m");
    EXPECT_TRUE(columns[1].shares_keys);
    EXPECT_EQ(values(columns[1]), (std::vector<std::int64_t>{20, 21, 22, 23}));
    EXPECT_EQ(columns[2].key.column.column_name, "p");
    EXPECT_FALSE(columns[2].shares_keys);
    EXPECT_EQ(key_values(columns[2]), (std::vector<std::int64_t>{7, lowest, 8, 9}));
    EXPECT_EQ(values(columns[2]), (std::vector<std::int64_t>{30, 31, 32, 33}));

    // Text keys: two columns of the same texts keep their bytes once.
    body t;
    t.varint(1).varint(2);
    for (const char* column : {"a", "b"}) {
        t.key(1, column).u8(1).varint(3);
        t.varint(0).varint(0).text("sell").int64_point(1);
        t.varint(0).varint(0).text("").int64_point(2);
        t.varint(0).varint(0).text("buy").int64_point(3);
    }
    test_checks both;
    both.kept = {"a", "b"};
    ser::input_span texts{t.b.data(), t.b.size()};
    std::deque<std::string> text_storage;
    ASSERT_FALSE(read_counted_flat_aggregates(texts, points, columns, text_storage, both));
    ASSERT_EQ(columns.size(), 2u);
    EXPECT_TRUE(columns[1].shares_keys);
    EXPECT_EQ(text_storage, (std::deque<std::string>{"sell", "buy"}));
    std::vector<std::string> got;
    for (const auto& k : std::get<std::vector<string_group_key>>(columns[0].keys))
        got.push_back(k.begin == nullptr ? "(none)" : std::string(k.begin, k.end));
    EXPECT_EQ(got, (std::vector<std::string>{"sell", "(none)", "buy"}));

    // A kept column claiming more groups than its bytes could hold (an int64
    // key group takes 11 bytes at least: 10 cannot fit in 100) is short
    // input, before room is made for them.
    body claim;
    claim.varint(0).varint(1).key(1, "n").u8(3).varint(10);
    claim.b.resize(claim.b.size() + 100, 0);
    test_checks one;
    one.kept = {"n"};
    ser::input_span short_in{claim.b.data(), claim.b.size()};
    EXPECT_EQ(read_counted_flat_aggregates(short_in, points, columns, storage, one), ser::error::unexpected_eof);

    // A column the checks refuse, and a refused state, end the read.
    test_checks strict;
    strict.kept = {"n"};
    ser::input_span again{w.b.data(), w.b.size()};
    EXPECT_EQ(read_counted_flat_aggregates(again, points, columns, storage, strict), ser::error::inconsistent_result);
    test_checks no_points = checks;
    no_points.states_seen = 0;
    no_points.refused_state = zdr::aggregation::alt::int64_point;
    ser::input_span third{w.b.data(), w.b.size()};
    EXPECT_EQ(read_counted_flat_aggregates(third, points, columns, storage, no_points),
              ser::error::inconsistent_result);
    // Every shorter body is refused, never read past its end.
    for (std::size_t size = 0; size < w.b.size(); ++size) {
        ser::input_span cut{w.b.data(), size};
        EXPECT_TRUE(read_counted_flat_aggregates(cut, points, columns, storage, checks)) << size;
    }
    for (std::size_t size = 0; size < t.b.size(); ++size) {
        ser::input_span cut{t.b.data(), size};
        EXPECT_TRUE(read_counted_flat_aggregates(cut, points, columns, text_storage, both)) << size;
    }
}

// Read in place, the states are checked as they are read but not kept: each
// kept column tells where its groups lie, and a cursor reads the same states
// from there, over every key kind (each key passed over as its kind has it),
// a repeated key included. The keys are kept as a read with states keeps
// them, and every fault of a read with states is a fault of this one.
// Int64 keys with time buckets: a later column shares the first's keys only
// where bucket and value agree at every place, whether the first column's
// keys have one bucket or several, the difference at the start, midway or
// at the end, in the bucket alone or in the value alone; a third column like
// the first shares its keys after a second that did not. Read both ways.
TEST(PartialAggregates, FlatInt64KeysSharedOnlyWhereBucketAndValueAgree)
{
    struct key {
        std::int64_t bucket; // seconds; nanoseconds 0
        std::int64_t value;
    };
    const std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    const std::int64_t highest = std::numeric_limits<std::int64_t>::max();
    struct case_ {
        const char* name;
        std::vector<key> first;
        std::vector<key> second;
        bool shared;
    };
    const std::vector<key> one_bucket{{0, 42}, {0, lowest}, {0, -1}, {0, highest}};
    const std::vector<key> minute{{60, 42}, {60, lowest}, {60, -1}, {60, highest}};
    const std::vector<key> mixed{{0, 42}, {60, lowest}, {0, -1}, {120, highest}};
    const std::vector<case_> cases{
        {"same keys, one bucket", one_bucket, one_bucket, true},
        {"same keys, one bucket not zero", minute, minute, true},
        {"same keys, several buckets", mixed, mixed, true},
        {"same values, another bucket throughout", one_bucket, minute, false},
        {"same values, another bucket at the start", one_bucket, {{60, 42}, {0, lowest}, {0, -1}, {0, highest}}, false},
        {"same values, another bucket midway", one_bucket, {{0, 42}, {0, lowest}, {-60, -1}, {0, highest}}, false},
        {"same values, the first column's buckets differ",
         mixed,
         {{0, 42}, {60, lowest}, {0, -1}, {60, highest}},
         false},
        {"another value at the end", one_bucket, {{0, 42}, {0, lowest}, {0, -1}, {0, highest - 1}}, false},
        {"another value, the first column's buckets differ",
         mixed,
         {{0, 42}, {60, lowest}, {0, 1}, {120, highest}},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto column = [](body& w, const char* name, const std::vector<key>& keys, std::int64_t first_value) {
            w.key(1, name).u8(3).varint(keys.size());
            for (std::size_t i = 0; i < keys.size(); ++i)
                w.varint(static_cast<std::uint64_t>(keys[i].bucket))
                    .varint(0)
                    .le(static_cast<std::uint64_t>(keys[i].value))
                    .int64_point(first_value + std::int64_t(i));
        };
        body w;
        w.varint(12).varint(3);
        column(w, "price", c.first, 10);
        column(w, "size", c.second, 20);
        column(w, "qty", c.first, 30);
        for (const flat_states how : {flat_states::kept, flat_states::in_place}) {
            test_checks checks;
            checks.kept = {"price", "size", "qty"};
            std::uint64_t points = 0;
            std::vector<flat_reply_column> columns;
            std::deque<std::string> storage;
            ser::input_span in{w.b.data(), w.b.size()};
            ASSERT_FALSE(read_counted_flat_aggregates(in, points, columns, storage, checks, how));
            EXPECT_EQ(in.size, 0u);
            ASSERT_EQ(columns.size(), 3u);
            // Read in place, the keys stay in the answer: a cursor reads them.
            const auto keys_of = [&](const flat_reply_column& col) {
                std::vector<int64_group_key> keys;
                EXPECT_EQ(col.keys_in_place, how == flat_states::in_place);
                if (col.keys_in_place) {
                    flat_state_cursor cursor{col, 3};
                    zdr::aggregation::group_state state;
                    word_key_times times;
                    while (cursor.left() != 0)
                        if (cursor.next_keyed(keys.emplace_back(), state, times)) ADD_FAILURE() << "a key was refused";
                } else {
                    keys = std::get<std::vector<int64_group_key>>(col.keys);
                }
                std::vector<std::pair<std::int64_t, std::int64_t>> out;
                for (const auto& k : keys) {
                    EXPECT_EQ(k.bucket.tv_nsec, 0);
                    out.emplace_back(k.bucket.tv_sec, k.value);
                }
                return out;
            };
            const auto expected = [](const std::vector<key>& keys) {
                std::vector<std::pair<std::int64_t, std::int64_t>> out;
                for (const auto& k : keys) out.emplace_back(k.bucket, k.value);
                return out;
            };
            EXPECT_FALSE(columns[0].shares_keys);
            EXPECT_EQ(keys_of(columns[0]), expected(c.first));
            EXPECT_EQ(columns[1].shares_keys, c.shared);
            if (!c.shared) {
                EXPECT_EQ(keys_of(columns[1]), expected(c.second));
            }
            EXPECT_TRUE(columns[2].shares_keys);
        }
    }
}

TEST(PartialAggregates, FlatColumnsReadInPlaceGiveTheirStatesFromTheAnswer)
{
    const std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    // One group's key of each kind, group i of three.
    const auto key_of_kind = [&](body& w, std::uint8_t kind, std::size_t i) {
        const std::int64_t signed_values[] = {lowest, -1, lowest};
        w.varint(static_cast<std::uint64_t>(-3600 * std::int64_t(i))).varint(7);
        switch (kind) {
        case 0: break;
        case 1: w.text(i == 1 ? "" : "sell"); break;
        case 2: w.le(std::bit_cast<std::uint64_t>(i == 1 ? -0.0 : std::numeric_limits<double>::quiet_NaN())); break;
        case 3: w.le(static_cast<std::uint64_t>(signed_values[i])); break;
        case 4: w.varint(static_cast<std::uint64_t>(signed_values[i])).varint(999'999'999); break;
        default:
            // A record of one int64 element: size 4 + count 1 + tag 1 + 8.
            w.le(14, 4).u8(1).u8(3).le(static_cast<std::uint64_t>(signed_values[i]));
            break;
        }
    };
    for (std::uint8_t kind = 0; kind <= 5; ++kind) {
        body w;
        w.varint(12).varint(3);
        for (const char* column : {"n", "other", "m"}) {
            w.key(1, column).u8(kind).varint(3);
            for (std::size_t i = 0; i < 3; ++i) {
                key_of_kind(w, kind, i);
                w.int64_point(std::string{column} == "m" ? lowest + std::int64_t(i) : -10 - std::int64_t(i));
            }
        }
        test_checks checks;
        checks.kept = {"n", "m"};
        checks.dropped = {"other"};
        std::uint64_t points = 0;
        std::vector<flat_reply_column> kept;
        std::vector<flat_reply_column> in_place;
        std::deque<std::string> storage;
        std::deque<std::string> place_storage;
        ser::input_span a{w.b.data(), w.b.size()};
        ASSERT_FALSE(read_counted_flat_aggregates(a, points, kept, storage, checks)) << int(kind);
        const std::size_t kept_states = checks.states_seen;
        checks.states_seen = 0;
        ser::input_span b{w.b.data(), w.b.size()};
        ASSERT_FALSE(read_counted_flat_aggregates(b, points, in_place, place_storage, checks, flat_states::in_place));
        EXPECT_EQ(b.size, 0u);
        EXPECT_EQ(points, 12u);
        EXPECT_EQ(checks.states_seen, kept_states) << "every state checked in place too";
        EXPECT_EQ(place_storage, storage);
        ASSERT_EQ(in_place.size(), 2u) << int(kind);
        const std::vector<std::vector<std::int64_t>> expected{{-10, -11, -12}, {lowest, lowest + 1, lowest + 2}};
        for (std::size_t c = 0; c < 2; ++c) {
            EXPECT_TRUE(in_place[c].states.empty());
            // The second column's keys are the first's.
            EXPECT_EQ(in_place[c].shares_keys, c == 1);
            EXPECT_EQ(kept[c].shares_keys, c == 1);
            if (c == 0) {
                EXPECT_EQ(in_place[c].keys.index(), kind);
            }
            EXPECT_EQ(in_place[c].group_count, 3u);
            flat_state_cursor cursor{in_place[c], kind};
            std::vector<std::int64_t> got;
            zdr::aggregation::group_state state;
            while (cursor.left() != 0) {
                ASSERT_FALSE(cursor.next(state)) << int(kind) << " " << c;
                got.push_back(zdr::aggregation::payload<zdr::aggregation::alt::int64_point>(state).value);
            }
            EXPECT_EQ(got, expected[c]) << int(kind);
            EXPECT_EQ(cursor.next(state), ser::error::unexpected_eof);
            // Over fewer bytes than its groups take, a cursor stops at the
            // cut with short input, never reading past it.
            for (std::size_t size = 0; size < in_place[c].groups.size; ++size) {
                flat_reply_column cut = in_place[c];
                cut.groups = in_place[c].groups.first(size);
                flat_state_cursor short_cursor{cut, kind};
                ser::error_code ec;
                while (short_cursor.left() != 0 && !ec) ec = short_cursor.next(state);
                EXPECT_EQ(ec, ser::error::unexpected_eof) << int(kind) << " " << c << " " << size;
            }
        }
        // A refused state, and every shorter body, refused in place too.
        test_checks strict = checks;
        strict.refused_state = zdr::aggregation::alt::int64_point;
        ser::input_span again{w.b.data(), w.b.size()};
        EXPECT_EQ(read_counted_flat_aggregates(again, points, in_place, place_storage, strict, flat_states::in_place),
                  ser::error::inconsistent_result);
        for (std::size_t size = 0; size < w.b.size(); ++size) {
            ser::input_span cut{w.b.data(), size};
            EXPECT_TRUE(
                read_counted_flat_aggregates(cut, points, in_place, place_storage, checks, flat_states::in_place))
                << int(kind) << " " << size;
        }
    }
}

// Checks that pass a state of the alternative they last passed in full on
// a count that is not negative (as the client's do) let a read in place
// judge such states where they lie: flat_state is called for the first
// state of a column and for each change of alternative alone, a negative
// count is still put to it (and refused), and the states a cursor reads
// back are those a read that keeps them gives. States of a column passed
// over are read past all the same: a count that does not end, or an
// undefined state, fails the read even there.
TEST(PartialAggregates, FlatStatesJudgedInPlaceOnTheirCount)
{
    namespace alt = zdr::aggregation::alt;
    struct count_checks final : aggregate_map_checks {
        std::size_t calls = 0;
        std::size_t passed = zdr::aggregation::partial_result_alternatives;
        verdict column(const aggregated_column_key& key, std::uint8_t) override
        {
            passed = zdr::aggregation::partial_result_alternatives;
            return key.column.column_name == "other" ? verdict::drop : verdict::keep;
        }
        bool state(const aggregated_column_key&, const zdr::aggregation::partial_result&) override { return true; }
        bool flat_state(const aggregated_column_key&, const zdr::aggregation::group_state& s) override
        {
            ++calls;
            std::int64_t count = 0;
            if (const auto* c = s.get_if<alt::count>()) count = c->count;
            if (const auto* c = s.get_if<alt::count_double>()) count = c->count;
            if (const auto* c = s.get_if<alt::int64_point>()) count = c->count;
            if (count < 0) return false;
            passed = s.index();
            return true;
        }
        std::size_t passes_on_count() const noexcept override { return passed; }
    };
    const auto encode = [](const zdr::aggregation::group_state& s) {
        std::vector<std::uint8_t> out;
        ser::write_partial_result(out, s.to_partial());
        return out;
    };
    constexpr std::size_t groups = 40;
    const std::int64_t counts[] = {3, 300, 0, std::int64_t{1} << 62, 7};
    // `fault` (a whole state's bytes) stands for group 30 of column
    // `faulty`.
    const auto reply = [&](const std::string& faulty, const bytes& fault) {
        body w;
        w.varint(groups).varint(3);
        // The column passed over last: the last states of a reply, with
        // less room after them than the widest state of fixed layout
        // takes, are read and judged in full.
        for (const std::string column : {"n", "m", "other"}) {
            w.key(1, column).u8(3).varint(groups);
            for (std::size_t g = 0; g < groups; ++g) {
                w.key(static_cast<std::int64_t>(g * 1'000'003) - 20'000'000);
                const std::int64_t count = counts[g % std::size(counts)];
                if (column == faulty && g == 30) {
                    w.b.insert(w.b.end(), fault.begin(), fault.end());
                } else if (column == "n") {
                    if (g == 11)
                        w.int64_point(-5);
                    else
                        w.count(count);
                } else if (column == "other" && g == 4) {
                    // A count of -1 (ten bytes) passed over unjudged.
                    w.u8(alt::count_double).varint(static_cast<std::uint64_t>(-1)).le(0);
                } else {
                    w.u8(alt::count_double)
                        .varint(static_cast<std::uint64_t>(count))
                        .le(std::bit_cast<std::uint64_t>(-1.5 * static_cast<double>(g)));
                }
            }
        }
        return w.b;
    };
    const bytes good = reply("", {});
    std::uint64_t points = 0;
    std::deque<std::string> storage;
    std::vector<flat_reply_column> kept;
    count_checks all;
    ser::input_span a{good.data(), good.size()};
    ASSERT_FALSE(read_counted_flat_aggregates(a, points, kept, storage, all));
    EXPECT_EQ(all.calls, 2 * groups) << "states kept are all put to the checks";
    std::vector<flat_reply_column> in_place;
    count_checks judged;
    ser::input_span b{good.data(), good.size()};
    ASSERT_FALSE(read_counted_flat_aggregates(b, points, in_place, storage, judged, flat_states::in_place));
    EXPECT_EQ(b.size, 0u);
    // Column n: its first state, the int64 point, the count after it; m:
    // its first state.
    EXPECT_EQ(judged.calls, 4u);
    ASSERT_EQ(in_place.size(), 2u);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_TRUE(in_place[1].shares_keys);
    for (std::size_t c = 0; c < 2; ++c) {
        flat_state_cursor cursor{in_place[c], 3};
        zdr::aggregation::group_state s;
        for (std::size_t g = 0; g < groups; ++g) {
            ASSERT_FALSE(cursor.next(s)) << c << " " << g;
            const std::int64_t count = counts[g % std::size(counts)];
            if (c == 0 && g == 11) {
                EXPECT_EQ(zdr::aggregation::payload<alt::int64_point>(s).value, -5);
            } else if (c == 0) {
                EXPECT_EQ(zdr::aggregation::payload<alt::count>(s).count, count) << g;
            } else {
                EXPECT_EQ(zdr::aggregation::payload<alt::count_double>(s).count, count) << g;
                EXPECT_EQ(zdr::aggregation::payload<alt::count_double>(s).value, -1.5 * static_cast<double>(g));
            }
            EXPECT_EQ(encode(s), encode(kept[c].states[g]));
        }
    }

    const bytes minus_one = body{}.count(-1).b;
    bytes endless{alt::count_double};
    endless.resize(12, 0x80);
    const bytes undefined{40};
    const struct {
        const char* name;
        std::string column;
        bytes fault;
        ser::error expected;
        std::size_t calls; // of flat_state in place
    } faults[] = {
        {"a negative count after counts passed", "n", minus_one, ser::error::inconsistent_result, 4},
        {"a count that does not end, passed over", "other", endless, ser::error::unexpected_eof, 4},
        {"an undefined state, passed over", "other", undefined, ser::error::inconsistent_result, 4},
        {"a count that does not end, kept", "m", endless, ser::error::unexpected_eof, 4},
    };
    for (const auto& f : faults) {
        SCOPED_TRACE(f.name);
        const bytes bad = reply(f.column, f.fault);
        for (const flat_states mode : {flat_states::kept, flat_states::in_place}) {
            count_checks checks;
            std::vector<flat_reply_column> out;
            ser::input_span in{bad.data(), bad.size()};
            EXPECT_EQ(read_counted_flat_aggregates(in, points, out, storage, checks, mode), f.expected);
            if (mode == flat_states::in_place) {
                EXPECT_EQ(checks.calls, f.calls);
            }
        }
    }
}

TEST(PartialAggregates, RefusedBodies)
{
    const auto code = [](ser::error e) { return make_error_code(e); };
    struct refused {
        const char* what;
        bytes b;
        ser::error expected;
    };
    const refused cases[] = {
        {"count beyond the bytes", body{}.varint(1000).u8(0).b, ser::error::unexpected_eof},
        {"group-map kind 6", body{}.varint(1).key(0, "x").u8(6).varint(0).b, ser::error::inconsistent_result},
        {"one parameter", body{}.varint(1).u8(0).text("").text("x").varint(1).u8(0).varint(5).u8(0).varint(0).b,
         ser::error::inconsistent_result},
        {"path step kind 2",
         body{}.varint(1).u8(0).text("").text("x").u8(0xFF).u8(0xFE).varint(1).u8(2).varint(0).u8(0).varint(0).b,
         ser::error::inconsistent_result},
        {"packed size 3", body{}.varint(1).key(0, "x").u8(5).varint(1).varint(0).varint(0).le(3, 4).u8(0).u8(0).b,
         ser::error::unexpected_byte},
        {"packed tag 6", body{}.varint(1).key(0, "x").u8(5).varint(1).varint(0).varint(0).le(7, 4).u8(1).u8(6).u8(0).b,
         ser::error::unexpected_byte},
        {"packed bytes left over",
         body{}.varint(1).key(0, "x").u8(5).varint(1).varint(0).varint(0).le(8, 4).u8(1).u8(0).u8(9).u8(9).u8(0).b,
         ser::error::unexpected_byte},
        {"packed size beyond the input", body{}.varint(1).key(0, "x").u8(5).varint(1).varint(0).varint(0).le(90, 4).b,
         ser::error::unexpected_eof},
    };
    for (const refused& c : cases) {
        partial_aggregate_map map;
        EXPECT_EQ(decode(c.b, map), code(c.expected)) << c.what;
    }

    // With fewer than five bytes after the column name, 0xFF 0xFE is not a
    // path: the parameter count is read from the 0xFF (a varint that needs
    // more bytes), so the body is short.
    partial_aggregate_map map;
    EXPECT_EQ(decode(body{}.varint(1).u8(0).text("").text("x").u8(0xFF).u8(0xFE).b, map),
              code(ser::error::unexpected_eof));

    // Every proper prefix of a valid body is refused.
    body whole;
    whole.varint(1).key(0, "$timestamp").u8(0).varint(1).varint(0).varint(0).timestamp_point(3);
    for (std::size_t n = 0; n < whole.b.size(); ++n) {
        const bytes prefix(whole.b.begin(), whole.b.begin() + static_cast<std::ptrdiff_t>(n));
        partial_aggregate_map m;
        EXPECT_TRUE(decode(prefix, m).failed()) << n;
    }
    ASSERT_FALSE(decode(whole.b, map));
}

} // namespace

} // namespace test_partial_aggregates
