// Group maps of several replies merged key by key, the time fold, packed
// aggregate records and the text forms of time values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/aggregation/support.hpp"
#include "tests/log/log_capture.hpp"
#include "tests/support/manual_clock.hpp"
#include "zdr/aggregation/merge/group_maps.hpp"
#include "zdr/aggregation/state/packed_aggregate.hpp"
#include "zdr/aggregation/state/time_text.hpp"
#include "zdr/network/call_deadline.hpp"
#include "zdr/time/ranges.hpp"

namespace test_group_maps {

namespace {

using namespace zdr::aggregation;
using namespace zdr::query;
using namespace zdr::test::aggregation;
using ts = zdr::timespec;

const auto sum_code = make_kernel_tag(20);
const double nan_v = std::numeric_limits<double>::quiet_NaN();

partial_result sum(std::int64_t n, double v) { return make_partial<alt::count_double>(count_value<double>{n, v}); }
double sum_of(const partial_result& r) { return payload<alt::count_double>(r).value; }

TEST(GroupMaps, InterleavedKeysMergeInOnePass)
{
    group_map_variant dest{bucket_group_map{{{1, 0}, sum(1, 1)}, {{3, 0}, sum(1, 3)}}};
    const group_map_variant src{bucket_group_map{{{2, 0}, sum(1, 20)}, {{3, 0}, sum(1, 30)}, {{3, 1}, sum(1, 31)}}};
    merge_group_maps(sum_code, dest, src);
    const auto& m = std::get<bucket_group_map>(dest);
    ASSERT_EQ(m.size(), 4u);
    std::vector<double> values;
    for (const auto& [k, v] : m) values.push_back(sum_of(v));
    EXPECT_EQ(values, (std::vector<double>{1, 20, 33, 31}));
    EXPECT_EQ(std::get<bucket_group_map>(src).size(), 3u); // the source keeps its groups

    // Empty source: nothing changes; empty destination: a copy of the source.
    merge_group_maps(sum_code, dest, group_map_variant{});
    EXPECT_EQ(m.size(), 4u);
    group_map_variant fresh;
    merge_group_maps(sum_code, fresh, src);
    EXPECT_EQ(std::get<bucket_group_map>(fresh).size(), 3u);
}

TEST(GroupMaps, SourceOnlyGroupsLandInOrderWhereverTheyFall)
{
    // Destination keys 10, 20, 30 (sums 1, 2, 3) against sources whose own
    // groups fall before, between, after or on top of them; each source
    // group's sum is its key. Expected: (key, sum) in key order by hand.
    using kv = std::vector<std::pair<std::int64_t, double>>;
    struct merge_case {
        std::vector<std::int64_t> source;
        kv expected;
    };
    const std::vector<merge_case> cases{
        {{1, 2}, {{1, 1}, {2, 2}, {10, 1}, {20, 2}, {30, 3}}},
        {{40, 50}, {{10, 1}, {20, 2}, {30, 3}, {40, 40}, {50, 50}}},
        {{15, 25}, {{10, 1}, {15, 15}, {20, 2}, {25, 25}, {30, 3}}},
        {{10, 20, 30}, {{10, 11}, {20, 22}, {30, 33}}},
        {{5, 20, 35}, {{5, 5}, {10, 1}, {20, 22}, {30, 3}, {35, 35}}},
        {{10, 11, 12, 13, 31}, {{10, 11}, {11, 11}, {12, 12}, {13, 13}, {20, 2}, {30, 3}, {31, 31}}},
    };
    for (std::size_t c = 0; c < cases.size(); ++c) {
        group_map_variant dest{bucket_group_map{{{10, 0}, sum(1, 1)}, {{20, 0}, sum(1, 2)}, {{30, 0}, sum(1, 3)}}};
        bucket_group_map source;
        for (const auto k : cases[c].source) source.emplace({k, 0}, sum(1, static_cast<double>(k)));
        merge_group_maps(sum_code, dest, group_map_variant{source});
        kv got;
        for (const auto& [k, v] : std::get<bucket_group_map>(dest)) got.emplace_back(k.tv_sec, sum_of(v));
        EXPECT_EQ(got, cases[c].expected) << "case " << c;
    }
}

TEST(GroupMaps, KeyKindsAndTheirOrders)
{
    // Strings: the shorter first, the empty string before all, equal bytes in
    // other buffers one group.
    const std::string a = "a", ab = "ab", a2 = "a";
    const auto sk = [](const std::string& s) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
        return string_group_key{{5, 0}, s.empty() ? nullptr : p, s.empty() ? nullptr : p + s.size()};
    };
    group_map_variant dest{string_group_map{{sk(ab), sum(1, 1)}}};
    merge_group_maps(sum_code, dest, group_map_variant{string_group_map{{sk(""), sum(1, 2)}, {sk(a), sum(1, 3)}}});
    merge_group_maps(sum_code, dest, group_map_variant{string_group_map{{sk(a2), sum(1, 4)}}});
    std::vector<double> values;
    for (const auto& [k, v] : std::get<string_group_map>(dest)) values.push_back(sum_of(v));
    EXPECT_EQ(values, (std::vector<double>{2, 7, 1}));

    // Doubles: NaN first and one group, -0.0 and +0.0 one group keeping the
    // destination's key.
    const double inf = std::numeric_limits<double>::infinity();
    group_map_variant d2{
        double_group_map{{{{1, 0}, -0.0}, sum(1, 1)}, {{{1, 0}, -inf}, sum(1, 2)}, {{{1, 0}, nan_v}, sum(1, 3)}}};
    merge_group_maps(sum_code, d2,
                     group_map_variant{double_group_map{{{{1, 0}, nan_v}, sum(1, 10)}, {{{1, 0}, 0.0}, sum(1, 20)}}});
    const auto& dm = std::get<double_group_map>(d2);
    ASSERT_EQ(dm.size(), 3u);
    EXPECT_TRUE(std::isnan(dm.begin()->first.value));
    EXPECT_EQ(sum_of(dm.begin()->second), 13);
    EXPECT_TRUE(std::signbit(std::prev(dm.end())->first.value));
    EXPECT_EQ(sum_of(std::prev(dm.end())->second), 21);

    // Int64: the null value is an ordinary first group; other buckets differ.
    group_map_variant d3{int64_group_map{{{{1, 0}, INT64_MIN}, sum(1, 1)}}};
    merge_group_maps(
        sum_code, d3,
        group_map_variant{int64_group_map{{{{1, 0}, INT64_MIN}, sum(1, 1)}, {{{1, 1}, INT64_MIN}, sum(1, 1)}}});
    EXPECT_EQ(std::get<int64_group_map>(d3).size(), 2u);

    // Packed keys: sizes 261, 14, 22 order 261, 14, 22; null before all; equal
    // bytes elsewhere one group, the destination's pointer kept.
    bytes k14(14, 1), k22(22, 0), k261(261, 0), k14b(14, 1);
    k14[0] = k14b[0] = 14;
    k14[1] = k14[2] = k14[3] = k14b[1] = k14b[2] = k14b[3] = 0;
    k22[0] = 22;
    k261[0] = 0x05;
    k261[1] = 0x01;
    group_map_variant d5{packed_group_map{{{{1, 0}, k22.data()}, sum(1, 1)}, {{{1, 0}, k14.data()}, sum(1, 2)}}};
    merge_group_maps(sum_code, d5,
                     group_map_variant{packed_group_map{{{{1, 0}, nullptr}, sum(1, 3)},
                                                        {{{1, 0}, k261.data()}, sum(1, 4)},
                                                        {{{1, 0}, k14b.data()}, sum(1, 5)}}});
    std::vector<const std::uint8_t*> order;
    for (const auto& [k, v] : std::get<packed_group_map>(d5)) order.push_back(k.block);
    EXPECT_EQ(order, (std::vector<const std::uint8_t*>{nullptr, k261.data(), k14.data(), k22.data()}));
    EXPECT_EQ(sum_of(std::get<packed_group_map>(d5).at({{1, 0}, k14b.data()})), 7);

    // Timestamps: values in one bucket by nanoseconds, the null value first.
    group_map_variant d4{timestamp_group_map{{{{1, 0}, {7, 7}}, sum(1, 1)}}};
    merge_group_maps(sum_code, d4,
                     group_map_variant{timestamp_group_map{{{{1, 0}, zdr::null_timespec}, sum(1, 2)},
                                                           {{{1, 0}, {7, 5}}, sum(1, 3)}}});
    EXPECT_EQ(std::get<timestamp_group_map>(d4).begin()->first.value, zdr::null_timespec);
    EXPECT_EQ(std::next(std::get<timestamp_group_map>(d4).begin())->first.value, (ts{7, 5}));
}

TEST(GroupMaps, KindMismatchChangesNothingAndConflictsBecomeInvalid)
{
    zdr::test::log_capture logs;
    group_map_variant dest{bucket_group_map{{{1, 0}, sum(1, 1)}}};
    EXPECT_THROW(merge_group_maps(sum_code, dest, group_map_variant{string_group_map{}}), std::bad_variant_access);
    EXPECT_EQ(sum_of(std::get<bucket_group_map>(dest).at({1, 0})), 1);

    const auto point = [](double v) {
        return make_partial<alt::double_point>(data_point<double>{zdr::null_timespec, v, 1});
    };
    group_map_variant a{bucket_group_map{{{1, 0}, point(1.5)}}};
    merge_group_maps(make_kernel_tag(5), a, group_map_variant{bucket_group_map{{{1, 0}, point(2.5)}}});
    EXPECT_EQ(std::get<bucket_group_map>(a).at({1, 0}).index(), alt::invalid);
    EXPECT_EQ(logs.messages(), (std::vector<std::string>{"different data point values while aggregating"}));
}

// Several replies merged at once fold each key's states as the pairwise
// tree does, (r0 + r1) + (r2 + r3), not in a row: double sums that round
// apart tell the two orders. Expected sums by hand (Python agrees:
// (1e16 + 1.0) + (-1e16 + 1.0) == 0.0, ((1e16 + 1.0) + -1e16) + 1.0 == 1.0).
// Keys only some replies have land in order, a reply's only group
// included; of equal keys (-0.0, +0.0) the first reply's stays.
TEST(GroupMaps, ManyRepliesMergeInOnePassAsTheirPairwiseTree)
{
    const auto dk = [](std::int64_t bucket, double v) { return double_group_key{{bucket, 0}, v}; };
    std::vector<group_map_variant> maps{
        double_group_map{{dk(1, 5.0), sum(1, 1e16)}, {dk(2, 0.0), sum(1, 7)}},
        double_group_map{{dk(1, 5.0), sum(1, 1.0)}, {dk(1, 6.0), sum(2, -3)}},
        double_group_map{{dk(1, 5.0), sum(1, -1e16)}, {dk(2, -0.0), sum(1, 1)}},
        double_group_map{{dk(0, nan_v), sum(1, 4)}, {dk(1, 5.0), sum(1, 1.0)}, {dk(3, 0.0), sum(1, 9)}},
        double_group_map{{dk(2, 0.0), sum(1, 100)}},
    };
    merge_group_map_tree(sum_code, maps);
    const auto& m = std::get<double_group_map>(maps.front());
    ASSERT_EQ(m.size(), 5u);
    std::vector<std::pair<std::int64_t, double>> keys;
    std::vector<std::pair<std::int64_t, double>> sums;
    for (const auto& [k, v] : m) {
        keys.emplace_back(k.bucket.tv_sec, k.value);
        sums.emplace_back(payload<alt::count_double>(v).count, sum_of(v));
    }
    EXPECT_TRUE(std::isnan(keys[0].second));
    keys[0].second = 0;
    EXPECT_EQ(keys, (std::vector<std::pair<std::int64_t, double>>{{0, 0}, {1, 5.0}, {1, 6.0}, {2, 0.0}, {3, 0.0}}));
    EXPECT_FALSE(std::signbit(m.groups()[3].first.value)); // the first reply's +0.0
    EXPECT_EQ(sums, (std::vector<std::pair<std::int64_t, double>>{{1, 4}, {4, 0.0}, {2, -3}, {3, 108}, {1, 9}}));
    for (std::size_t i = 1; i < maps.size(); ++i) EXPECT_TRUE(std::get<double_group_map>(maps[i]).empty());

    // One map, or none, is left as it is; maps of two kinds change nothing.
    std::vector<group_map_variant> one{bucket_group_map{{{1, 0}, sum(1, 2)}}};
    merge_group_map_tree(sum_code, one);
    EXPECT_EQ(sum_of(std::get<bucket_group_map>(one.front()).at({1, 0})), 2);
    std::vector<group_map_variant> mixed{bucket_group_map{{{1, 0}, sum(1, 2)}}, string_group_map{}};
    EXPECT_THROW(merge_group_map_tree(sum_code, mixed), std::bad_variant_access);
    EXPECT_EQ(std::get<bucket_group_map>(mixed.front()).size(), 1u);
}

// Replies as the nodes send them: runs of buckets of their own (each node
// its own time ranges), between them keys two or three replies share and
// single groups. Every key lands once, in order, with every reply's count
// and sum (integers: exact in any order), against a std::map fold of the
// same groups; a reply's run ends where another reply's next key falls in it.
TEST(GroupMaps, RunsOfOneReplyBetweenSharedKeysMergeInOrder)
{
    const auto ik = [](std::int64_t bucket, std::int64_t v) { return int64_group_key{{bucket, 0}, v}; };
    std::mt19937_64 random{20240611};
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const std::size_t replies = 2 + round % 4;
        std::vector<std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t>> groups(replies);
        std::map<std::pair<std::int64_t, std::int64_t>, std::pair<std::int64_t, std::int64_t>> expected;
        for (std::int64_t bucket = -20; bucket < 60; ++bucket) {
            // Mostly one reply's bucket, sometimes keys of several.
            const std::size_t owner = random() % replies;
            for (std::int64_t v = -3; v < 3; ++v) {
                for (std::size_t r = 0; r < replies; ++r) {
                    const bool has = r == owner ? random() % 8 != 0 : random() % 10 == 0;
                    if (!has) continue;
                    const auto value = static_cast<std::int64_t>(random() % 1000) - 500;
                    groups[r][{bucket, v}] = value;
                    auto& e = expected[{bucket, v}];
                    e.first += 1;
                    e.second += value;
                }
            }
        }
        std::vector<group_map_variant> maps;
        for (const auto& g : groups) {
            std::vector<int64_group_map::value_type> entries;
            for (const auto& [key, value] : g)
                entries.emplace_back(ik(key.first, key.second), sum(1, static_cast<double>(value)));
            maps.emplace_back(int64_group_map{entries.begin(), entries.end()});
        }
        merge_group_map_tree(sum_code, maps);
        std::vector<std::pair<std::pair<std::int64_t, std::int64_t>, std::pair<std::int64_t, std::int64_t>>> got;
        for (const auto& [k, v] : std::get<int64_group_map>(maps.front()))
            got.push_back({{k.bucket.tv_sec, k.value},
                           {payload<alt::count_double>(v).count, static_cast<std::int64_t>(sum_of(v))}});
        const std::vector<std::pair<std::pair<std::int64_t, std::int64_t>, std::pair<std::int64_t, std::int64_t>>> want(
            expected.begin(), expected.end());
        EXPECT_EQ(got, want);
        for (std::size_t i = 1; i < maps.size(); ++i) EXPECT_TRUE(std::get<int64_group_map>(maps[i]).empty());
    }
}

TEST(GroupMaps, FoldOverTime)
{
    using rec = adjacent_count_record<std::int64_t>;
    group_map_variant g{bucket_group_map{{{30, 0}, make_partial<17>(rec{1, 9, 9, {30, 0}, 0})},
                                         {{10, 0}, make_partial<17>(rec{2, 5, 7, {10, 0}, 1})},
                                         {{20, 0}, make_partial<17>(rec{1, 7, 7, {20, 0}, 0})}}};
    fold_time_groups(make_kernel_tag(3), g);
    const auto& m = std::get<bucket_group_map>(g);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m.begin()->first, zdr::null_timespec);
    const auto& r = payload<17>(m.begin()->second);
    EXPECT_EQ(r.count, 4);
    EXPECT_EQ(r.changes, 2);
    EXPECT_EQ(r.last, 9);

    group_map_variant one{bucket_group_map{{{10, 0}, sum(1, 1)}}};
    fold_time_groups(sum_code, one);
    EXPECT_EQ(std::get<bucket_group_map>(one).begin()->first, (ts{10, 0}));
    group_map_variant other{int64_group_map{{{{1, 0}, 1}, sum(1, 1)}, {{{2, 0}, 1}, sum(1, 1)}}};
    fold_time_groups(sum_code, other);
    EXPECT_EQ(std::get<int64_group_map>(other).size(), 2u);
}

// Past the call's deadline a merge of many groups ends with the time-out
// while it merges the shared keys: the destination keeps every one of its
// keys, in order, and gains none; a time fold leaves its groups as they
// were. Before the deadline the same merge is whole.
TEST(GroupMaps, PastTheCallsDeadlineAMergeEndsWithTheDestinationWhole)
{
    using namespace std::chrono_literals;
    // Destination: the even keys 0 .. 19998 (sum 1 each); source: every key
    // 0 .. 19999 (sum 2 each). Merged: 20000 groups, the even ones 3.
    const auto maps = [] {
        std::vector<int64_group_map::value_type> even;
        std::vector<int64_group_map::value_type> every;
        for (std::int64_t k = 0; k < 20000; ++k) {
            if (k % 2 == 0) even.emplace_back(int64_group_key{{}, k}, sum(1, 1));
            every.emplace_back(int64_group_key{{}, k}, sum(1, 2));
        }
        return std::pair{group_map_variant{std::in_place_type<int64_group_map>, even.begin(), even.end()},
                         group_map_variant{std::in_place_type<int64_group_map>, every.begin(), every.end()}};
    };
    zdr::test::manual_clock clock;
    const zdr::network::call_deadline deadline{clock, 1000ms};
    {
        auto [dest, src] = maps();
        merge_group_maps(sum_code, dest, src);
        const auto& m = std::get<int64_group_map>(dest);
        ASSERT_EQ(m.size(), 20000u);
        EXPECT_EQ(sum_of(m.at(int64_group_key{{}, 19998})), 3);
        EXPECT_EQ(sum_of(m.at(int64_group_key{{}, 19999})), 2);
    }
    clock.sleep_for(1000ms);
    auto [dest, src] = maps();
    try {
        merge_group_maps(sum_code, dest, src);
        ADD_FAILURE() << "merged past the deadline";
    } catch (const zdr::api_exception& e) {
        EXPECT_EQ(e.code(), zdr_e_timeout);
    }
    const auto& m = std::get<int64_group_map>(dest);
    ASSERT_EQ(m.size(), 10000u);
    std::int64_t expected = 0;
    for (const auto& [key, state] : m) {
        EXPECT_EQ(key.value, expected);
        expected += 2;
    }

    std::vector<bucket_group_map::value_type> buckets;
    for (std::int64_t s = 0; s < 10000; ++s) buckets.emplace_back(ts{s, 0}, sum(1, 1));
    group_map_variant timed{std::in_place_type<bucket_group_map>, buckets.begin(), buckets.end()};
    EXPECT_THROW(fold_time_groups(sum_code, timed), zdr::api_exception);
    EXPECT_EQ(std::get<bucket_group_map>(timed).size(), 10000u);
}

TEST(GroupMaps, BuiltOutOfOrderAndMergedManyAtOnce)
{
    // Built from a range out of key order: sorted, the first of equal keys
    // kept, found by key; groups inserted one by one land in order.
    using key = int64_group_key;
    const std::vector<std::pair<key, partial_result>> unsorted{
        {{{2, 0}, 5}, sum(1, 1)}, {{{1, 0}, 9}, sum(1, 2)}, {{{2, 0}, 5}, sum(1, 3)}, {{{1, 0}, -4}, sum(1, 4)}};
    int64_group_map built(unsorted.begin(), unsorted.end());
    std::vector<double> order;
    for (const auto& [k, v] : built) order.push_back(sum_of(v));
    EXPECT_EQ(order, (std::vector<double>{4, 2, 1}));
    EXPECT_THROW((void)built.at({{3, 0}, 5}), std::out_of_range);
    EXPECT_FALSE(built.emplace(key{{1, 0}, 9}, sum(1, 7)).second);
    EXPECT_TRUE(built.emplace(key{{1, 0}, 0}, sum(1, 8)).second);
    EXPECT_TRUE(built.emplace(key{{0, 0}, 0}, sum(1, 9)).second);
    order.clear();
    for (const auto& [k, v] : built) order.push_back(sum_of(v));
    EXPECT_EQ(order, (std::vector<double>{9, 4, 8, 2, 1}));

    // Eight replies of random groups, some keys in several replies, reduced
    // pairwise: every key once, in key order, its sums added, against a
    // plain ordered map of the expected totals.
    std::mt19937_64 rng(11);
    for (int round = 0; round < 20; ++round) {
        std::map<std::pair<std::int64_t, std::int64_t>, std::pair<std::int64_t, double>> expected;
        std::vector<group_map_variant> replies;
        for (int reply = 0; reply < 8; ++reply) {
            std::map<std::pair<std::int64_t, std::int64_t>, double> groups;
            const auto n = rng() % (round < 10 ? 8 : 300);
            for (std::uint64_t g = 0; g < n; ++g)
                groups.emplace(std::pair{static_cast<std::int64_t>(rng() % 3), static_cast<std::int64_t>(rng() % 200)},
                               static_cast<double>(rng() % 1000));
            std::vector<std::pair<key, partial_result>> rows;
            for (const auto& [k, v] : groups) {
                rows.emplace_back(key{{k.first, 0}, k.second}, sum(1, v));
                expected[k].first += 1;
                expected[k].second += v;
            }
            std::shuffle(rows.begin(), rows.end(), rng);
            replies.emplace_back(int64_group_map(rows.begin(), rows.end()));
        }
        for (std::size_t stride = 1; stride < replies.size(); stride *= 2)
            for (std::size_t i = 0; i + stride < replies.size(); i += 2 * stride)
                merge_group_maps(sum_code, replies[i], replies[i + stride]);
        const auto& merged = std::get<int64_group_map>(replies.front());
        ASSERT_EQ(merged.size(), expected.size()) << round;
        auto e = expected.begin();
        for (const auto& [k, v] : merged) {
            EXPECT_EQ((std::pair{k.bucket.tv_sec, k.value}), e->first) << round;
            EXPECT_EQ(payload<alt::count_double>(v).count, e->second.first) << round;
            EXPECT_EQ(sum_of(v), e->second.second) << round;
            ++e;
        }
    }
}

TEST(GroupMaps, TextKeysGivenInBucketOrderSortWithinEachBucket)
{
    // A reply's groups come by bucket, the texts of a bucket in another
    // order (that of their codes), mostly the same order bucket after
    // bucket: buckets of the same texts, one whose texts come in a new
    // order, one with a text fewer, one holding a text twice (the first
    // kept), an empty text and bytes above 0x7f. Expected: an ordered map
    // of (bucket, text) keeping the first of equal keys.
    const std::vector<std::string> texts{"MSFT", "AAPL", "", "\xc3\xa9t\xc3\xa9", "AA", "ZZ", "AAPLX", "\x7f"};
    std::vector<std::vector<std::size_t>> buckets{
        {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7}, {7, 6, 5, 4, 3, 2, 1, 0}, {0, 1, 2, 3, 4, 5, 6, 7},
        {0, 1, 2, 4, 5, 6, 7},    {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 1, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7}};
    std::vector<std::pair<string_group_key, partial_result>> rows;
    std::map<std::pair<std::int64_t, std::string>, double> expected;
    double value = 0;
    for (std::size_t b = 0; b < buckets.size(); ++b) {
        const ts bucket{static_cast<std::int64_t>(b) * 60 - 120, 0};
        for (const std::size_t t : buckets[b]) {
            const std::string& text = texts[t];
            const auto* begin = reinterpret_cast<const std::uint8_t*>(text.data());
            rows.emplace_back(
                string_group_key{bucket, text.empty() ? nullptr : begin, text.empty() ? nullptr : begin + text.size()},
                sum(1, ++value));
            expected.emplace(std::pair{bucket.tv_sec, text}, value);
        }
    }
    const string_group_map built(rows.begin(), rows.end());
    ASSERT_EQ(built.size(), expected.size());
    auto e = expected.begin();
    for (const auto& [k, v] : built) {
        const std::string text(reinterpret_cast<const char*>(k.begin), reinterpret_cast<const char*>(k.end));
        EXPECT_EQ((std::pair{k.bucket.tv_sec, text}), e->first);
        EXPECT_EQ(sum_of(v), e->second) << e->first.first << " " << e->first.second;
        ++e;
    }
}

TEST(PackedAggregates, RecordsAndValues)
{
    // size 5 + 1 + 8 + 1 + (4 + 2) + 1 + 16 + 1 = 39: int64 7, blob "hi",
    // timestamp (1, 2), empty.
    const bytes rec = hex("27000000 04 02 0700000000000000 04 02000000 6869 05 0100000000000000 0200000000000000 00");
    const auto [ok, start] = check_packed_record({rec.data(), rec.data() + rec.size()});
    ASSERT_TRUE(ok);
    EXPECT_EQ(start, rec.data());
    EXPECT_EQ(payload<alt::int64_point>(packed_aggregate_at(rec.data(), 0, 2)).value, 7);
    const auto blob = packed_aggregate_at(rec.data(), 1, 1);
    EXPECT_EQ(text_of(payload<alt::blob_point>(blob).value), "hi");
    EXPECT_EQ(payload<alt::blob_point>(blob).timestamp, zdr::null_timespec);
    EXPECT_EQ(payload<alt::blob_point>(blob).count, 1);
    EXPECT_EQ(text_of(payload<alt::string_point>(packed_aggregate_at(rec.data(), 1, 4)).value), "hi");
    EXPECT_EQ(payload<alt::timestamp_point>(packed_aggregate_at(rec.data(), 2, 3)).value, (ts{1, 2}));
    EXPECT_EQ(packed_aggregate_at(rec.data(), 3, 0).index(), alt::empty);
    EXPECT_EQ(packed_aggregate_at(rec.data(), 4, 0).index(), alt::invalid);
    EXPECT_EQ(packed_aggregate_at(nullptr, 0, 0).index(), alt::invalid);

    zdr::buffer_chain arena;
    const std::uint8_t* copy = copy_packed_record(arena, rec.data());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(bytes(copy, copy + rec.size()), rec);
    EXPECT_EQ(copy_packed_record(arena, nullptr), nullptr);

    struct row {
        const char* wire;
        bool accepted;
    };
    const row rows[] = {
        {"05000000 00", true},        // no values: accepted as no record
        {"05000000 00 FF FF", false}, // size field differs from the length
        {"04000000", false},          // 4 bytes
        {"0E000000 01 02 0700000000000000", true},
        {"0E000000 02 02 0700000000000000", false},    // count larger than the values
        {"0F000000 01 02 0700000000000000 00", false}, // values end before the size
        {"0B000000 01 04 05000000 61", false},         // blob longer than the record
        {"06000000 01 06", false},                     // kind 6
    };
    for (const auto& x : rows) {
        const bytes b = hex(x.wire);
        const auto [accepted, begin] = check_packed_record({b.data(), b.data() + b.size()});
        EXPECT_EQ(accepted, x.accepted) << x.wire;
        if (std::string_view(x.wire) == "05000000 00") {
            EXPECT_EQ(begin, nullptr);
        }
    }
}

TEST(PackedAggregates, ReadAndSkipSingleValues)
{
    bytes invalid(33, 0xAA);
    invalid[0] = 0x01;
    const std::uint8_t* p = invalid.data();
    std::size_t left = invalid.size();
    ASSERT_TRUE(skip_packed_aggregate(p, left));
    EXPECT_EQ(left, 0u);
    p = invalid.data();
    left = invalid.size();
    partial_result r;
    ASSERT_TRUE(read_packed_aggregate(r, p, left));
    EXPECT_EQ(r.index(), alt::invalid);
    EXPECT_EQ(left, 32u);

    const bytes empty_blob = hex("04 00000000");
    p = empty_blob.data();
    left = empty_blob.size();
    ASSERT_TRUE(read_packed_aggregate(r, p, left));
    ASSERT_NE(payload<alt::blob_point>(r).value, nullptr);
    EXPECT_EQ(payload<alt::blob_point>(r).value->size(), 0u);

    for (const char* wire : {"", "05 0100000000000000 02", "04 03000000 6162", "06", "02 01"}) {
        const bytes b = hex(wire);
        p = b.data();
        left = b.size();
        partial_result keep = make_partial<alt::count>(count_state{4});
        EXPECT_FALSE(read_packed_aggregate(keep, p, left)) << wire;
        EXPECT_EQ(payload<alt::count>(keep).count, 4) << wire;
        p = b.data();
        left = b.size();
        EXPECT_FALSE(skip_packed_aggregate(p, left)) << wire;
    }
}

TEST(TimeText, TimestampsAndRanges)
{
    EXPECT_EQ(fmt::format("{}", ts{12, 5}), "12.5");
    EXPECT_EQ(fmt::format("{}", ts{12, 500000000}), "12.500000000");
    EXPECT_EQ(fmt::format("{}", zdr::null_timespec), "-9223372036854775808.-9223372036854775808");
    EXPECT_EQ(fmt::format("{}", ts{-1, 999999999}), "-1.999999999");
    EXPECT_EQ(fmt::format("{}", zdr::time::time_range{{1, 0}, {2, 0}}), "[1.0, 2.0)");
}

} // namespace

} // namespace test_group_maps
