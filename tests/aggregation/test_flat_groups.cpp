// The flat groups of a GROUP BY without time buckets: replies merged by
// group index, keys equal as their orders have them, the first state of a
// key within one reply kept, and the groups filed in key order.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/internal_check.hpp"
#include "tests/support/manual_clock.hpp"
#include "zdr/aggregation/merge/flat_groups.hpp"
#include "zdr/network/call_deadline.hpp"

namespace test_flat_groups {

namespace {

using namespace zdr::aggregation;
using namespace zdr::query;

constexpr std::size_t count_code = 5;
constexpr std::size_t sum_code = 20;
const double nan_v = std::numeric_limits<double>::quiet_NaN();
constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t highest = std::numeric_limits<std::int64_t>::max();

group_state count_of(std::int64_t n) { return group_state{make_partial<alt::count>(count_state{n})}; }
group_state sum_of(std::int64_t n, double v)
{
    return group_state{make_partial<alt::count_double>(count_value<double>{n, v})};
}

std::int64_t count_in(const group_state& s) { return s.tag() == alt::empty ? -1 : payload<alt::count>(s).count; }
double sum_in(const group_state& s) { return s.tag() == alt::empty ? -1 : payload<alt::count_double>(s).value; }

template <typename Key>
void merge_reply(flat_groups<Key>& table, const std::vector<Key>& keys, std::size_t aggregation, std::size_t code,
                 std::vector<group_state> states, std::uint32_t reply)
{
    std::vector<std::uint32_t> groups;
    table.find_or_add(keys, groups);
    table.merge(code, aggregation, groups, states, reply);
}

int64_group_key ik(std::int64_t v) { return {zdr::timespec{1700000000, 5}, v}; }

// Three replies of two aggregations over int64 keys with the extremes: a
// key repeated within a reply keeps the reply's first state, a key seen by
// one aggregation alone holds the empty state in the other, and the groups
// come out in key order. Expected values worked out by hand.
TEST(FlatGroups, RepliesMergeByGroupInKeyOrder)
{
    flat_groups<int64_group_key> table{2};
    merge_reply(
        table, {ik(7), ik(lowest), ik(-3), ik(7)}, 0, count_code,
        [] {
            std::vector<group_state> s;
            for (const std::int64_t n : {1, 2, 3, 100}) s.push_back(count_of(n));
            return s;
        }(),
        0);
    merge_reply(
        table, {ik(-3), ik(highest), ik(7)}, 0, count_code,
        [] {
            std::vector<group_state> s;
            for (const std::int64_t n : {10, 20, 30}) s.push_back(count_of(n));
            return s;
        }(),
        1);
    merge_reply(
        table, {ik(highest), ik(0)}, 1, sum_code,
        [] {
            std::vector<group_state> s;
            s.push_back(sum_of(1, -2.5));
            s.push_back(sum_of(2, 1e300));
            return s;
        }(),
        1);
    ASSERT_EQ(table.size(), 5u);

    const std::vector<int64_group_map> maps = table.take_sorted_maps();
    ASSERT_EQ(maps.size(), 2u);
    EXPECT_EQ(table.size(), 0u);
    struct row {
        std::int64_t key;
        std::int64_t count; // -1: empty
        double sum;         // -1: empty
    };
    const row expected[] = {{lowest, 2, -1}, {-3, 13, -1}, {0, -1, 1e300}, {7, 31, -1}, {highest, 20, -2.5}};
    ASSERT_EQ(maps[0].size(), std::size(expected));
    ASSERT_EQ(maps[1].size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& [ck, cs] = maps[0].groups()[i];
        const auto& [sk, ss] = maps[1].groups()[i];
        EXPECT_EQ(ck.value, expected[i].key) << i;
        EXPECT_EQ(sk.value, expected[i].key) << i;
        EXPECT_EQ(ck.bucket, (zdr::timespec{1700000000, 5})) << i;
        EXPECT_EQ(count_in(cs), expected[i].count) << i;
        EXPECT_EQ(sum_in(ss), expected[i].sum) << i;
    }
}

// A reply's keys are found in the order an earlier reply added them, with
// keys missing, repeated, new and out of order among them: each finds the
// one group of its key (a new key a new group, found again by the next
// reply), whether the group after the last key's was its own or not.
TEST(FlatGroups, RepliesInTheTablesOrderFindTheGroupsOfTheirKeys)
{
    flat_groups<int64_group_key> table{1};
    std::vector<std::uint32_t> first;
    const std::vector<std::int64_t> added = {40, -1, lowest, 9, highest, 3};
    std::vector<int64_group_key> keys;
    for (const std::int64_t v : added) keys.push_back(ik(v));
    table.find_or_add(keys, first);
    ASSERT_EQ(first, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
    // Worked out by hand: 77 is the seventh group.
    const std::vector<std::pair<std::int64_t, std::uint32_t>> reply = {
        {40, 0}, {-1, 1}, {9, 3}, {9, 3}, {77, 6}, {highest, 4}, {3, 5}, {-1, 1}, {lowest, 2}, {77, 6}};
    keys.clear();
    for (const auto& [v, g] : reply) keys.push_back(ik(v));
    std::vector<std::uint32_t> found;
    table.find_or_add(keys, found);
    ASSERT_EQ(found.size(), reply.size());
    for (std::size_t i = 0; i < reply.size(); ++i) EXPECT_EQ(found[i], reply[i].second) << i;
    EXPECT_EQ(table.size(), 7u);
    // A key of another time is another group, though its value follows.
    const std::vector<int64_group_key> other = {ik(lowest), {zdr::timespec{1700000000, 6}, 9}, ik(9)};
    table.find_or_add(other, found);
    EXPECT_EQ(found, (std::vector<std::uint32_t>{2, 7, 3}));
}

// Keys that no order separates are one group: every NaN, -0.0 and 0.0 for
// doubles; a text without bytes for strings; texts by their bytes.
TEST(FlatGroups, KeysEqualAsTheirOrdersHaveThem)
{
    flat_groups<double_group_key> doubles{1};
    const zdr::timespec b{};
    const double other_nan = -std::numeric_limits<double>::signaling_NaN();
    merge_reply(doubles, {{b, nan_v}, {b, -0.0}, {b, -1e308}, {b, 2.5}}, 0, count_code,
                {count_of(1), count_of(2), count_of(3), count_of(4)}, 0);
    merge_reply(doubles, {{b, other_nan}, {b, 0.0}, {b, 2.5}}, 0, count_code,
                {count_of(10), count_of(20), count_of(30)}, 1);
    const auto d = doubles.take_sorted_maps();
    ASSERT_EQ(d[0].size(), 4u);
    std::vector<std::int64_t> counts;
    for (const auto& [k, s] : d[0]) counts.push_back(count_in(s));
    EXPECT_TRUE(std::isnan(d[0].groups()[0].first.value)); // every NaN first
    EXPECT_EQ(d[0].groups()[1].first.value, -1e308);
    EXPECT_EQ(counts, (std::vector<std::int64_t>{11, 3, 22, 34}));

    const std::string texts[] = {"sell", "buy", "sel", "sell"};
    const auto text = [&](int i) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(texts[i].data());
        return string_group_key{b, p, p + texts[i].size()};
    };
    flat_groups<string_group_key> strings{1};
    merge_reply(strings, {text(0), string_group_key{b, nullptr, nullptr}, text(1)}, 0, count_code,
                {count_of(1), count_of(2), count_of(3)}, 0);
    merge_reply(strings, {text(3), text(2), string_group_key{b, nullptr, nullptr}}, 0, count_code,
                {count_of(10), count_of(20), count_of(30)}, 1);
    const auto s = strings.take_sorted_maps();
    std::vector<std::pair<std::string, std::int64_t>> got;
    for (const auto& [k, st] : s[0])
        got.emplace_back(k.begin == nullptr ? "(none)" : std::string(k.begin, k.end), count_in(st));
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::int64_t>>{
                       {"(none)", 32}, {"buy", 3}, {"sel", 20}, {"sell", 11}}));
}

// The key order the flat filing reads the groups in: int64 values signed,
// the extremes and values that differ in one high byte alone among them;
// with keys of several buckets, the bucket first. Orders worked out by hand.
TEST(FlatGroups, KeyOrderOfInt64KeysIsTheSignedOrder)
{
    const std::int64_t big = std::int64_t{1} << 40;
    flat_groups<int64_group_key> one{1};
    std::vector<std::uint32_t> groups;
    one.find_or_add(std::vector<int64_group_key>{ik(7), ik(lowest), ik(-3), ik(highest), ik(0), ik(-1), ik(big),
                                                 ik(-big), ik(big + 7)},
                    groups);
    EXPECT_EQ(groups, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    // lowest, -2^40, -3, -1, 0, 7, 2^40, 2^40 + 7, highest
    EXPECT_EQ(one.take_key_order(), (std::vector<std::uint32_t>{1, 7, 2, 5, 4, 0, 6, 8, 3}));

    flat_groups<int64_group_key> two{1};
    const zdr::timespec early{-1, 999'999'999};
    const zdr::timespec late{0, 0};
    two.find_or_add(std::vector<int64_group_key>{{late, -5}, {early, 9}, {late, lowest}, {early, -9}}, groups);
    EXPECT_EQ(two.take_key_order(), (std::vector<std::uint32_t>{3, 1, 2, 0}));

    // Groups added in key order are their own order; with one out of place
    // at the very end they are sorted.
    const std::vector<int64_group_key> ascending{ik(lowest), ik(-big), ik(-1), ik(0), ik(big), ik(highest)};
    flat_groups<int64_group_key> three{1};
    three.find_or_add(ascending, groups);
    EXPECT_EQ(three.take_key_order(), (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
    std::vector<int64_group_key> last_lower = ascending;
    last_lower.back() = ik(-2);
    flat_groups<int64_group_key> four{1};
    four.find_or_add(last_lower, groups);
    // lowest, -2^40, -2, -1, 0, 2^40
    EXPECT_EQ(four.take_key_order(), (std::vector<std::uint32_t>{0, 1, 5, 2, 3, 4}));
}

// A table split by key hash into parts and joined again: each part's
// groups follow those of the parts before it with their states and stamps
// (a later reply still keeps its first state of a group), and the joined
// table finds every key it holds without adding it again, also after its
// index grew past the room of one part. Keys by their hashes give the
// groups that keys alone give. Counts worked out by hand.
TEST(FlatGroups, PartsJoinIntoOneTableThatFindsTheirKeys)
{
    std::vector<int64_group_key> keys;
    for (const std::int64_t v : {lowest, std::int64_t{-7}, std::int64_t{0}, std::int64_t{7}, highest})
        keys.push_back(ik(v));
    for (std::int64_t v = 100; v < 1100; ++v) keys.push_back(ik(v * 1'000'003));
    std::vector<flat_groups<int64_group_key>> parts;
    for (int p = 0; p < 4; ++p) parts.emplace_back(2);
    std::vector<std::vector<std::size_t>> of_part(4);
    for (std::size_t i = 0; i < keys.size(); ++i)
        of_part[flat_groups<int64_group_key>::hash_of(keys[i]) & 3].push_back(i);
    for (std::size_t p = 0; p < 4; ++p) {
        std::vector<int64_group_key> part_keys;
        std::vector<std::uint64_t> hashes;
        std::vector<group_state> states;
        for (const std::size_t i : of_part[p]) {
            part_keys.push_back(keys[i]);
            hashes.push_back(flat_groups<int64_group_key>::hash_of(keys[i]));
            states.push_back(count_of(static_cast<std::int64_t>(i) + 1));
        }
        std::vector<std::uint32_t> groups(part_keys.size());
        parts[p].find_or_add(part_keys, hashes, groups);
        parts[p].merge(count_code, 0, groups, states, 0);
        std::vector<std::uint32_t> plain;
        parts[p].find_or_add(part_keys, plain);
        EXPECT_EQ(plain, groups) << p;
    }
    std::vector<std::uint32_t> bad(1);
    const std::vector<std::uint64_t> no_hashes;
    zdr::test::expect_internal_check([&] { parts[0].find_or_add(keys, no_hashes, bad); }, "keys without their hashes");

    flat_groups<int64_group_key> table = flat_groups<int64_group_key>::joined(parts, 2);
    ASSERT_EQ(table.size(), keys.size());
    for (const auto& p : parts) EXPECT_EQ(p.size(), 0u);
    std::size_t g = 0;
    for (std::size_t p = 0; p < 4; ++p)
        for (const std::size_t i : of_part[p]) {
            EXPECT_EQ(table.keys()[g].value, keys[i].value);
            EXPECT_EQ(count_in(table.state(static_cast<std::uint32_t>(g), 0)), static_cast<std::int64_t>(i) + 1);
            EXPECT_EQ(count_in(table.state(static_cast<std::uint32_t>(g), 1)), -1);
            ++g;
        }
    // Reply 0 again: its states were stamped, so the first stays.
    std::vector<int64_group_key> again = keys;
    again.push_back(ik(1));
    std::vector<std::uint32_t> groups;
    table.find_or_add(again, groups);
    EXPECT_EQ(table.size(), keys.size() + 1);
    std::vector<group_state> tens(again.size(), count_of(10));
    table.merge(count_code, 0, groups, tens, 0);
    table.merge(count_code, 1, groups, tens, 1);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(table.keys()[groups[i]].value, keys[i].value);
        EXPECT_EQ(count_in(table.state(groups[i], 0)), static_cast<std::int64_t>(i) + 1) << i;
        EXPECT_EQ(count_in(table.state(groups[i], 1)), 10) << i;
    }
    EXPECT_EQ(count_in(table.state(groups.back(), 0)), 10);
    std::vector<flat_groups<int64_group_key>> other{flat_groups<int64_group_key>{3}};
    zdr::test::expect_internal_check([&] { (void)flat_groups<int64_group_key>::joined(other, 2); },
                                     "parts of other aggregations");
}

// Parts of a table (five, one empty, so that the merge of the sorted parts
// pads its tree) list every group's row in key order: signed values with
// the extremes, and keys of a second bucket, which order by their bucket
// first and take the general sort. The parts hold keys by hash, or by
// ranges of values one after another with an empty part between (the keys
// of the second bucket then lie in every range: the ranges are not those
// of the keys' order). The expected rows come from one sort of all the keys
// as (bucket, value) pairs here; the jobs run last to first.
TEST(FlatGroups, PartsListTheirRowsInKeyOrder)
{
    using table = flat_groups<int64_group_key>;
    // By value: below -2^61, below 0, none, below 2^61, the rest.
    const auto part_of_value = [](std::int64_t v) -> std::size_t {
        constexpr std::int64_t quarter = std::int64_t{1} << 61;
        return v < -quarter ? 0 : v < 0 ? 1 : v < quarter ? 3 : 4;
    };
    for (const auto& [two_buckets, by_range] :
         {std::pair{false, false}, std::pair{true, false}, std::pair{false, true}, std::pair{true, true}}) {
        std::vector<int64_group_key> keys;
        for (const std::int64_t v : {lowest, std::int64_t{-1}, std::int64_t{0}, std::int64_t{1}, highest})
            keys.push_back(ik(v));
        for (std::int64_t v = 1; v < 3000; ++v)
            keys.push_back(ik(static_cast<std::int64_t>(static_cast<std::uint64_t>(v) * 0x9E3779B97F4A7C15ull)));
        if (two_buckets)
            for (const std::int64_t v : {lowest, std::int64_t{5}, highest})
                keys.push_back({zdr::timespec{1600000000, 0}, v});
        std::vector<table> parts;
        for (int p = 0; p < 5; ++p) parts.emplace_back(1);
        std::vector<std::vector<std::int64_t>> of_part(5);
        for (std::size_t i = 0; i < keys.size(); ++i) {
            // By hash, part 4 stays empty.
            const std::size_t p = by_range ? part_of_value(keys[i].value) : table::hash_of(keys[i]) % 4;
            std::vector<std::uint32_t> groups;
            parts[p].find_or_add(std::span<const int64_group_key>{&keys[i], 1}, groups);
            of_part[p].push_back(static_cast<std::int64_t>(i));
        }
        std::vector<std::pair<std::pair<std::int64_t, std::int64_t>, std::int64_t>> sorted;
        for (std::size_t i = 0; i < keys.size(); ++i)
            sorted.push_back({{keys[i].bucket.tv_sec, keys[i].value}, static_cast<std::int64_t>(i)});
        std::sort(sorted.begin(), sorted.end());
        std::vector<std::uint32_t> row_of_key(keys.size());
        for (std::size_t r = 0; r < sorted.size(); ++r)
            row_of_key[static_cast<std::size_t>(sorted[r].second)] = static_cast<std::uint32_t>(r);

        const auto backwards = [](std::size_t count, const std::function<void(std::size_t)>& job) {
            for (std::size_t j = count; j-- > 0;) job(j);
        };
        const std::vector<std::vector<std::uint32_t>> rows = table::key_rows(parts, backwards);
        ASSERT_EQ(rows.size(), parts.size());
        for (std::size_t p = 0; p < parts.size(); ++p) {
            ASSERT_EQ(rows[p].size(), of_part[p].size()) << p;
            for (std::size_t g = 0; g < rows[p].size(); ++g)
                EXPECT_EQ(rows[p][g], row_of_key[static_cast<std::size_t>(of_part[p][g])])
                    << "part " << p << ", group " << g << ", two buckets " << two_buckets << ", by range " << by_range;
            // The keys stay where they were.
            EXPECT_EQ(parts[p].size(), of_part[p].size());
        }
    }
}

// Large tables one after another, each done with before the next starts
// (the arrays of one are kept for the next): every table starts with no
// group, empty states and no reply marked, whatever the one before held.
// Each table of 40,000 groups in two aggregations (several MB of states)
// gets the keys of its round, merged from two replies whose counts are a
// formula of the key and the round; a key of the second reply alone has an
// empty first aggregation.
TEST(FlatGroups, TablesAfterLargeTablesStartEmpty)
{
    constexpr std::int64_t groups = 40000;
    for (std::int64_t round = 0; round < 3; ++round) {
        flat_groups<int64_group_key> table{2};
        table.reserve(static_cast<std::size_t>(groups) + 10);
        std::vector<int64_group_key> first_keys;
        std::vector<group_state> first;
        // Keys shifted by the round: no group of a table is where it was
        // in the table before.
        for (std::int64_t k = 0; k < groups; ++k) {
            first_keys.push_back(ik((k + round) * 7 - groups));
            first.push_back(count_of(k + 1 + round));
        }
        merge_reply(table, first_keys, 0, count_code, std::move(first), 0);
        std::vector<int64_group_key> second_keys;
        std::vector<group_state> second;
        for (std::int64_t k = 0; k < groups; k += 2) {
            second_keys.push_back(ik((k + round) * 7 - groups + (k % 4 == 0 ? 0 : 1)));
            second.push_back(count_of(1000));
        }
        merge_reply(table, second_keys, 0, count_code, std::move(second), 1);
        ASSERT_EQ(table.size(), static_cast<std::size_t>(groups + groups / 4)) << round;
        // Read where the groups lie (the table keeps its arrays, as the
        // filing of cells reads them), in key order.
        const std::vector<std::uint32_t> order = table.take_key_order();
        ASSERT_EQ(order.size(), static_cast<std::size_t>(groups + groups / 4)) << round;
        std::int64_t last = lowest;
        for (const std::uint32_t g : order) {
            const std::int64_t value = table.keys()[g].value;
            EXPECT_LT(last, value) << round;
            last = value;
            const std::int64_t shifted = value + groups;
            EXPECT_EQ(count_in(table.state(g, 1)), -1) << round;
            if (shifted % 7 == 0) {
                // A key of the first reply: its count, and 1000 more where the
                // second reply has it too.
                const std::int64_t k = shifted / 7 - round;
                EXPECT_EQ(count_in(table.state(g, 0)), k + 1 + round + (k % 4 == 0 ? 1000 : 0))
                    << round << " " << value;
            } else {
                // A key of the second reply alone.
                EXPECT_EQ(shifted % 7, 1) << round;
                EXPECT_EQ(count_in(table.state(g, 0)), 1000) << round << " " << value;
            }
        }
        // One more table moved into this one: the arrays it held go, the
        // moved table's come in whole.
        flat_groups<int64_group_key> other{2};
        merge_reply(
            other, {ik(5)}, 1, count_code,
            [] {
                std::vector<group_state> s;
                s.push_back(count_of(9));
                return s;
            }(),
            0);
        table = std::move(other);
        ASSERT_EQ(table.size(), 1u);
        EXPECT_EQ(count_in(table.state(0, 1)), 9);
        EXPECT_EQ(count_in(table.state(0, 0)), -1);
        EXPECT_EQ(other.size(), 0u);
    }
}

TEST(FlatGroups, StatesWithoutGroupsAndMergesPastTheDeadlineAreRefused)
{
    flat_groups<int64_group_key> table{1};
    std::vector<std::uint32_t> groups;
    table.find_or_add(std::vector<int64_group_key>{ik(1)}, groups);
    std::vector<group_state> two{count_of(1), count_of(2)};
    zdr::test::expect_internal_check([&] { table.merge(count_code, 0, groups, two, 0); }, "states without groups");
    EXPECT_THROW(table.merge(count_code, 1, groups, std::span<group_state>{two}.first(1), 0), zdr::api_exception);

    using namespace std::chrono_literals;
    zdr::test::manual_clock clock;
    const zdr::network::call_deadline deadline{clock, 1000ms};
    clock.sleep_for(1000ms);
    std::vector<int64_group_key> many;
    for (std::int64_t i = 0; i < 10000; ++i) many.push_back(ik(i));
    try {
        table.find_or_add(many, groups);
        ADD_FAILURE() << "grouped past the deadline";
    } catch (const zdr::api_exception& e) {
        EXPECT_EQ(e.code(), zdr_e_timeout);
    }
}

} // namespace

} // namespace test_flat_groups
