// GROUP BY over result columns: which group each row joins (hand tables),
// and every aggregation kind per group over int64, double, timestamp and
// string columns against group_by_oracle.py, which groups the same rows and
// computes each kind's value by its definition. The rows have nulls, NaN,
// INT64 bounds, equal timestamps, groups of one row and a group whose values
// are all null.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/manual_clock.hpp"
#include "tests/support/python_oracle.hpp"
#include "zdr/aggregation/grouped/fused_fold.hpp"
#include "zdr/aggregation/state/aggregation_records.hpp"
#include "zdr/network/call_deadline.hpp"
#include "zdr/query_results/grouping/group_by.hpp"
#include "zdr/sys/result_code.hpp"

namespace test_group_by {

namespace {

namespace q = zdr::query;
namespace g = zdr::query::grouping;
using q::result_type;
using q::timestamped_column;
using agg_group = zdr::aggregation::group_index;

constexpr std::int64_t int64_min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

zdr::timespec at(std::int64_t s, std::int64_t ns = 0) { return {s, ns}; }

q::buffer_handle text(std::string_view s)
{
    return s.empty() ? q::buffer_handle{} : q::make_buffer_from_bytes(s.data(), s.size());
}

template <typename Store, typename V>
std::shared_ptr<timestamped_column> column_of(result_type type, const std::vector<zdr::timespec>& times,
                                              const std::vector<V>& values)
{
    auto c = q::make_timestamped_column(type);
    auto& s = std::get<Store>(c->values);
    for (std::size_t i = 0; i < values.size(); ++i) s.push_back(times[i], values[i]);
    return c;
}

// ---------------------------------------------------------------------------
// Grouping of rows, by hand.

struct grouping_case {
    std::string name;
    zdr::time::duration width;
    std::vector<zdr::timespec> times;
    std::vector<std::shared_ptr<timestamped_column>> keys;
    std::vector<zdr::aggregation::group_index> groups;
    std::vector<zdr::timespec> buckets;
};

std::vector<zdr::timespec> times_of(std::size_t n)
{
    std::vector<zdr::timespec> t;
    for (std::size_t i = 0; i < n; ++i) t.push_back(at(static_cast<std::int64_t>(i)));
    return t;
}

std::vector<grouping_case> grouping_cases()
{
    const zdr::time::duration none{};
    const zdr::time::duration minute{0, 0, 0, {60, 0}};
    const zdr::time::duration month{0, 1, 0, {}};
    const auto t4 = times_of(4);
    const zdr::timespec null_t = zdr::null_timespec;
    std::vector<grouping_case> cases;
    cases.push_back({"no time, no keys: one group", none, t4, {}, {0, 0, 0, 0}, {null_t}});
    cases.push_back({"minutes, rows out of order and a null time",
                     minute,
                     {at(1), at(61), at(2), null_t, at(-1)},
                     {},
                     {0, 1, 0, 2, 3},
                     {at(0), at(60), null_t, at(-60)}});
    // 2024-01-31, 2024-02-01, 2024-01-01 (days 19753, 19754, 19723).
    cases.push_back({"calendar months",
                     month,
                     {at(19753 * 86400 + 5), at(19754 * 86400), at(19723 * 86400)},
                     {},
                     {0, 1, 0},
                     {at(19723 * 86400), at(19754 * 86400)}});
    // Weeks from an origin on a Monday (1970-01-05): rows around the
    // boundary of 1970-01-12 and one before the origin.
    cases.push_back({"weeks from an origin",
                     zdr::time::duration{0, 0, 7, {}},
                     {at(11 * 86400 - 1), at(11 * 86400), at(12 * 86400), at(-1)},
                     {},
                     {0, 1, 1, 2},
                     {at(4 * 86400), at(11 * 86400), at(-3 * 86400)}});
    // $timestamp grouping: one-nanosecond buckets, made only for the times
    // that rows have.
    cases.push_back({"one-nanosecond buckets",
                     zdr::time::duration{0, 0, 0, {0, 1}},
                     {at(5, 7), at(5, 7), at(1'000'000'000, 0), at(5, 8)},
                     {},
                     {0, 0, 1, 2},
                     {at(5, 7), at(1'000'000'000, 0), at(5, 8)}});
    cases.push_back(
        {"int64 key, nulls one group",
         none,
         t4,
         {column_of<q::int64_values>(result_type::int64, t4, std::vector<std::int64_t>{5, int64_min, 5, int64_min})},
         {0, 1, 0, 1},
         {null_t, null_t}});
    const auto t6 = times_of(6);
    cases.push_back(
        {"double key: -0.0 is 0.0, every NaN one null group",
         none,
         t6,
         {column_of<q::double_values>(
             result_type::double_value, t6,
             std::vector<double>{0.0, -0.0, nan, -nan, 1.5, std::bit_cast<double>(std::uint64_t{0x7ff0000000000001})})},
         {0, 0, 1, 1, 2, 1},
         {null_t, null_t, null_t}});
    cases.push_back(
        {"string key: empty and missing texts are one null group",
         none,
         t4,
         {column_of<q::buffer_values>(result_type::string, t4,
                                      std::vector<q::buffer_handle>{text("a"), text(""), nullptr, text("a")})},
         {0, 1, 1, 0},
         {null_t, null_t}});
    // Pairs that differ in one byte only (first, middle, last), at lengths
    // 2, 3, 5, 9 and 16; each row has a buffer of its own.
    const std::vector<std::string_view> near{"ab",
                                             "ax",
                                             "abc",
                                             "axc",
                                             "abcde",
                                             "abcdx",
                                             "abcdefghi",
                                             "abcdefghx",
                                             "xbcdefghi",
                                             "abcdxfghi",
                                             "abcdefghijklmnop",
                                             "abcdefghijklmnoX",
                                             "ab",
                                             "abcdefghi",
                                             "abcdefghijklmnop",
                                             "axc"};
    std::vector<q::buffer_handle> near_texts;
    for (const std::string_view s : near) near_texts.push_back(text(s));
    const auto t16 = times_of(near.size());
    cases.push_back({"string key: texts one byte apart are apart",
                     none,
                     t16,
                     {column_of<q::buffer_values>(result_type::string, t16, near_texts)},
                     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0, 6, 10, 3},
                     std::vector<zdr::timespec>(12, null_t)});
    cases.push_back(
        {"timestamp key within minutes",
         minute,
         {at(1), at(2), at(70), at(3)},
         {column_of<q::timestamp_values>(result_type::timestamp, t4,
                                         std::vector<zdr::timespec>{at(9, 1), at(9, 2), at(9, 1), at(9, 1)})},
         {0, 1, 2, 0},
         {at(0), at(0), at(60)}});
    cases.push_back(
        {"two keys: texts are not run together",
         none,
         t4,
         {column_of<q::buffer_values>(result_type::string, t4,
                                      std::vector<q::buffer_handle>{text("ab"), text("a"), text("ab"), text("a")}),
          column_of<q::buffer_values>(result_type::string, t4,
                                      std::vector<q::buffer_handle>{text("c"), text("bc"), text("c"), text("bc")})},
         {0, 1, 0, 1},
         {null_t, null_t}});
    cases.push_back(
        {"minute, int64 and double keys",
         minute,
         {at(1), at(2), at(3), at(61), at(62)},
         {column_of<q::int64_values>(result_type::int64, times_of(5), std::vector<std::int64_t>{1, 1, 2, 1, 1}),
          column_of<q::double_values>(result_type::double_value, times_of(5),
                                      std::vector<double>{0.5, 0.5, 0.5, 0.5, -0.0})},
         {0, 0, 1, 2, 3},
         {at(0), at(0), at(60), at(60)}});
    return cases;
}

TEST(GroupRows, GroupOfEachRowAndBuckets)
{
    for (const grouping_case& c : grouping_cases()) {
        SCOPED_TRACE(c.name);
        std::vector<const timestamped_column*> keys;
        for (const auto& k : c.keys) keys.push_back(k.get());
        const std::int64_t origin = c.name == "weeks from an origin" ? 4 * 86400 * std::int64_t{1'000'000'000} : 0;
        const g::row_groups groups = g::group_rows({c.width, origin}, c.times, keys);
        EXPECT_EQ(std::vector<zdr::aggregation::group_index>(groups.rows().begin(), groups.rows().end()), c.groups);
        EXPECT_EQ(std::vector<zdr::timespec>(groups.buckets().begin(), groups.buckets().end()), c.buckets);
        ASSERT_EQ(groups.size(), c.buckets.size());
        // The first row of each group is the first row that names it.
        for (std::size_t gi = 0; gi < groups.size(); ++gi) {
            const std::size_t row = groups.first_rows()[gi];
            EXPECT_EQ(c.groups[row], gi);
            for (std::size_t r = 0; r < row; ++r) EXPECT_NE(c.groups[r], gi);
        }
    }
}

// Groups listed by key: bucket first, then each key, nulls first.
// Exact widths number the rows of a bucket's inner seconds with one
// comparison and compare the rows of its first and last seconds whole: rows
// at both edges of each second and bucket, a row back in an earlier bucket,
// negative times, widths of one, two, seven and sixty seconds. The expected
// bucket of each row is the floor of its nanoseconds over the width,
// numbered by first appearance.
TEST(GroupRows, BucketEdgesOfExactWidths)
{
    const std::vector<zdr::timespec> times{at(0),
                                           at(0, 999'999'999),
                                           at(1),
                                           at(1, 5),
                                           at(59, 999'999'999),
                                           at(60),
                                           at(61),
                                           at(30),
                                           at(119, 999'999'999),
                                           at(120),
                                           at(121, 500),
                                           at(179),
                                           at(180),
                                           at(-1, 999'999'999),
                                           at(-60),
                                           at(-61, 999'999'999),
                                           at(13, 1),
                                           at(13, 1)};
    for (const std::int64_t width : {1, 2, 7, 60}) {
        SCOPED_TRACE(width);
        const std::int64_t w = width * 1'000'000'000;
        std::vector<std::int64_t> seen;
        std::vector<zdr::aggregation::group_index> expected;
        for (const zdr::timespec& t : times) {
            const std::int64_t ns = t.tv_sec * 1'000'000'000 + t.tv_nsec;
            const std::int64_t bucket = (ns >= 0 ? ns / w : -((-ns + w - 1) / w)) * w;
            const auto found = std::find(seen.begin(), seen.end(), bucket);
            expected.push_back(static_cast<zdr::aggregation::group_index>(found - seen.begin()));
            if (found == seen.end()) seen.push_back(bucket);
        }
        const g::row_groups groups = g::group_rows({{0, 0, 0, {width, 0}}, 0}, times, {});
        EXPECT_EQ(std::vector<zdr::aggregation::group_index>(groups.rows().begin(), groups.rows().end()), expected);
        ASSERT_EQ(groups.size(), seen.size());
        for (std::size_t gi = 0; gi < seen.size(); ++gi)
            EXPECT_EQ(groups.buckets()[gi], at(seen[gi] / 1'000'000'000 - (seen[gi] % 1'000'000'000 < 0 ? 1 : 0),
                                               ((seen[gi] % 1'000'000'000) + 1'000'000'000) % 1'000'000'000));
    }
}

TEST(GroupRows, PositionsByKey)
{
    const zdr::time::duration minute{0, 0, 0, {60, 0}};
    const std::vector<zdr::timespec> times{at(61), at(1), at(2), at(3), at(4), at(5)};
    const auto t6 = times_of(6);
    const auto ints =
        column_of<q::int64_values>(result_type::int64, t6, std::vector<std::int64_t>{1, 7, int64_min, 7, -3, 7});
    const auto texts = column_of<q::buffer_values>(
        result_type::string, t6,
        std::vector<q::buffer_handle>{text("b"), text("b"), text("x"), text("a"), text("b"), text("")});
    const std::vector<const timestamped_column*> keys{ints.get(), texts.get()};
    const g::row_groups groups = g::group_rows({minute, 0}, times, keys);
    // Groups by first row: (60, 1, b), (0, 7, b), (0, null, x), (0, 7, a),
    // (0, -3, b), (0, 7, null).
    ASSERT_EQ(groups.size(), 6u);
    const auto positions = g::group_positions_by_key(groups, keys);
    // Listed: (0, null, x), (0, -3, b), (0, 7, null), (0, 7, a), (0, 7, b), (60, 1, b).
    EXPECT_EQ(positions, (std::vector<std::uint64_t>{5, 4, 0, 3, 1, 2}));
}

// Keys past every table's first size: int64 keys (i * 7919) mod G over rows
// i = 0 .. 3G-1, all distinct below G, so row i joins group i mod G; and the
// same keys as doubles, and as a second key beside a constant one.
TEST(GroupRows, ManyDistinctKeys)
{
    constexpr std::uint32_t G = 200'000;
    constexpr std::size_t rows = 3 * std::size_t{G};
    std::vector<std::int64_t> ints(rows);
    std::vector<double> doubles(rows);
    std::vector<std::int64_t> constant(rows, 42);
    for (std::size_t i = 0; i < rows; ++i) {
        ints[i] = static_cast<std::int64_t>((i * 7919) % G) - 100'000;
        doubles[i] = static_cast<double>(ints[i]) * 0.5;
    }
    const auto t = times_of(rows);
    const auto int_keys = column_of<q::int64_values>(result_type::int64, t, ints);
    const auto double_keys = column_of<q::double_values>(result_type::double_value, t, doubles);
    const auto constant_keys = column_of<q::int64_values>(result_type::int64, t, constant);
    const std::vector<std::vector<const timestamped_column*>> key_sets{
        {int_keys.get()}, {double_keys.get()}, {constant_keys.get(), int_keys.get()}};
    for (const auto& keys : key_sets) {
        const g::row_groups groups = g::group_rows({}, t, keys);
        ASSERT_EQ(groups.size(), G) << keys.size();
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < rows; ++i) wrong += groups.rows()[i] != i % G;
        for (std::size_t gi = 0; gi < G; ++gi) wrong += groups.first_rows()[gi] != gi;
        EXPECT_EQ(wrong, 0u) << keys.size();
    }
}

// The same keys beside minute buckets: row i at second i mod G, so rows i
// and i + G share their bucket and key and row i joins group i mod G, whose
// bucket starts at the whole minute below second i mod G. Two keys too (a
// constant first), so that a group's bucket passes through a number of its
// own on the way.
TEST(GroupRows, ManyDistinctKeysInMinuteBuckets)
{
    constexpr std::uint32_t G = 200'000;
    constexpr std::size_t rows = 3 * std::size_t{G};
    std::vector<std::int64_t> ints(rows);
    std::vector<std::int64_t> constant(rows, 42);
    std::vector<zdr::timespec> t(rows);
    for (std::size_t i = 0; i < rows; ++i) {
        ints[i] = static_cast<std::int64_t>((i * 7919) % G) - 100'000;
        t[i] = at(static_cast<std::int64_t>(i % G));
    }
    const auto int_keys = column_of<q::int64_values>(result_type::int64, t, ints);
    const auto constant_keys = column_of<q::int64_values>(result_type::int64, t, constant);
    const zdr::time::duration minute{0, 0, 0, {60, 0}};
    const std::vector<std::vector<const timestamped_column*>> key_sets{{int_keys.get()},
                                                                       {constant_keys.get(), int_keys.get()}};
    for (const auto& keys : key_sets) {
        const g::row_groups groups = g::group_rows({minute, 0}, t, keys);
        ASSERT_EQ(groups.size(), G) << keys.size();
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < rows; ++i) wrong += groups.rows()[i] != i % G;
        for (std::size_t gi = 0; gi < G; ++gi) {
            wrong += groups.first_rows()[gi] != gi;
            wrong += groups.buckets()[gi] != at(static_cast<std::int64_t>(gi / 60 * 60));
        }
        EXPECT_EQ(wrong, 0u) << keys.size();
    }
}

// Few buckets and few key values over many rows, as minutes by symbols
// are: rows of each bucket interleave their keys, some rows fall back into
// an earlier bucket, times before 1970 floor to the bucket before, and a
// second key splits each pair again. The expected groups are the tuples
// (floored minute, key, second key) numbered by first appearance.
TEST(GroupRows, FewBucketsTimesFewKeysOverManyRows)
{
    constexpr std::size_t rows = 50'000;
    std::mt19937_64 random{7};
    std::vector<zdr::timespec> t(rows);
    std::vector<std::int64_t> symbols(rows);
    std::vector<std::int64_t> sides(rows);
    for (std::size_t i = 0; i < rows; ++i) {
        // Mostly ascending over 40 minutes from 10 minutes before 1970, one
        // row in twenty a few minutes back.
        std::int64_t ns = static_cast<std::int64_t>(i) * 48'000'000 - 600'000'000'000;
        if (random() % 20 == 0) ns -= static_cast<std::int64_t>(random() % 300) * 1'000'000'000;
        t[i] = at(ns >= 0 ? ns / 1'000'000'000 : -((-ns + 999'999'999) / 1'000'000'000),
                  ((ns % 1'000'000'000) + 1'000'000'000) % 1'000'000'000);
        symbols[i] = static_cast<std::int64_t>(random() % 30);
        sides[i] = static_cast<std::int64_t>(random() % 2);
    }
    const auto symbol_keys = column_of<q::int64_values>(result_type::int64, t, symbols);
    const auto side_keys = column_of<q::int64_values>(result_type::int64, t, sides);
    const zdr::time::duration minute{0, 0, 0, {60, 0}};
    const std::vector<std::vector<const timestamped_column*>> key_sets{{symbol_keys.get()},
                                                                       {symbol_keys.get(), side_keys.get()}};
    for (const auto& keys : key_sets) {
        std::map<std::tuple<std::int64_t, std::int64_t, std::int64_t>, std::size_t> numbers;
        std::vector<std::size_t> expected(rows);
        std::vector<std::int64_t> minutes;
        for (std::size_t i = 0; i < rows; ++i) {
            const std::int64_t minute_start = (t[i].tv_sec >= 0 ? t[i].tv_sec / 60 : -((-t[i].tv_sec + 59) / 60)) * 60;
            const auto key = std::make_tuple(minute_start, symbols[i], keys.size() == 2 ? sides[i] : 0);
            const auto [it, fresh] = numbers.try_emplace(key, numbers.size());
            if (fresh) minutes.push_back(minute_start);
            expected[i] = it->second;
        }
        const g::row_groups groups = g::group_rows({minute, 0}, t, keys);
        ASSERT_EQ(groups.size(), numbers.size()) << keys.size();
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < rows; ++i) wrong += groups.rows()[i] != expected[i];
        for (std::size_t gi = 0; gi < groups.size(); ++gi) {
            wrong += expected[groups.first_rows()[gi]] != gi;
            wrong += groups.buckets()[gi] != at(minutes[gi]);
        }
        EXPECT_EQ(wrong, 0u) << keys.size();
    }
}

// Many distinct texts, 1 to 18 bytes long (the digits of k, then k mod 13
// letters 'x', so two k never spell the same text): row i holds text
// (i * 7919) mod G, so row i joins group i mod G. Once with a buffer of its
// own per row, once with rows i and i + G sharing one buffer.
TEST(GroupRows, ManyDistinctTexts)
{
    constexpr std::uint32_t G = 100'000;
    constexpr std::size_t rows = 3 * std::size_t{G};
    const auto name = [](std::size_t k) { return std::to_string(k) + std::string(k % 13, 'x'); };
    std::vector<q::buffer_handle> own(rows);
    std::vector<q::buffer_handle> shared(rows);
    std::vector<q::buffer_handle> made(G);
    for (std::size_t i = 0; i < rows; ++i) {
        const std::size_t k = (i * 7919) % G;
        own[i] = text(name(k));
        if (!made[k]) made[k] = text(name(k));
        shared[i] = made[k];
    }
    const auto t = times_of(rows);
    for (const auto* values : {&own, &shared}) {
        const auto keys_column = column_of<q::buffer_values>(result_type::string, t, *values);
        const std::vector<const timestamped_column*> keys{keys_column.get()};
        const g::row_groups groups = g::group_rows({}, t, keys);
        ASSERT_EQ(groups.size(), G);
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < rows; ++i) wrong += groups.rows()[i] != i % G;
        for (std::size_t gi = 0; gi < G; ++gi) wrong += groups.first_rows()[gi] != gi;
        EXPECT_EQ(wrong, 0u) << (values == &own ? "own buffers" : "shared buffers");
    }
}

// Each pass over many rows ends with the time-out once the call's deadline
// has passed: the grouping by every key kind and by time buckets, the order
// of the groups by key, the fold of the stores and the finished values. The
// same calls before the deadline are whole.
TEST(GroupRows, EveryPassEndsPastTheCallsDeadline)
{
    using namespace std::chrono_literals;
    constexpr std::size_t rows = 60'000;
    std::vector<std::int64_t> ints(rows);
    std::vector<double> doubles(rows);
    std::vector<zdr::timespec> stamps(rows);
    std::vector<q::buffer_handle> texts(rows);
    for (std::size_t i = 0; i < rows; ++i) {
        ints[i] = static_cast<std::int64_t>(i % 20'000) - 10'000;
        doubles[i] = static_cast<double>(ints[i]) * 0.25;
        stamps[i] = at(ints[i], 7);
        texts[i] = text(fmt::format("k{}", i % 20'000));
    }
    const auto t = times_of(rows);
    const auto int_keys = column_of<q::int64_values>(result_type::int64, t, ints);
    const auto double_keys = column_of<q::double_values>(result_type::double_value, t, doubles);
    const auto time_keys = column_of<q::timestamp_values>(result_type::timestamp, t, stamps);
    const auto text_keys = column_of<q::buffer_values>(result_type::string, t, texts);
    const g::time_grouping minute{{0, 0, 0, {60, 0}}, 0};
    struct step {
        const char* what;
        std::function<void()> run;
    };
    const auto grouped = [&](const g::time_grouping& time, const timestamped_column* key) {
        std::vector<const timestamped_column*> keys;
        if (key != nullptr) keys.push_back(key);
        return g::group_rows(time, t, keys);
    };
    const g::row_groups by_int = grouped({}, int_keys.get());
    const std::vector<const timestamped_column*> int_key_list{int_keys.get()};
    const std::vector<zdr::timespec> no_times(by_int.size(), zdr::null_timespec);
    const auto fold = [&] {
        g::grouped_column sum{zdr::aggregation_type::sum, int_keys->type};
        g::grouped_column first{zdr::aggregation_type::first, text_keys->type};
        sum.size_for(by_int);
        first.size_for(by_int);
        g::grouped_column* stores[] = {&sum, &first};
        const timestamped_column* values[] = {int_keys.get(), text_keys.get()};
        g::update_together(stores, values, by_int.rows());
        return g::result_column(first, by_int.size(), no_times);
    };
    const step steps[] = {
        {"int64 keys", [&] { (void)grouped({}, int_keys.get()); }},
        {"double keys", [&] { (void)grouped({}, double_keys.get()); }},
        {"timestamp keys", [&] { (void)grouped({}, time_keys.get()); }},
        {"text keys", [&] { (void)grouped({}, text_keys.get()); }},
        {"minute buckets", [&] { (void)grouped(minute, nullptr); }},
        {"minute buckets and a key", [&] { (void)grouped(minute, int_keys.get()); }},
        {"groups by key", [&] { (void)g::group_positions_by_key(by_int, int_key_list); }},
        {"stores and finished values", [&] { (void)fold(); }},
    };
    zdr::test::manual_clock clock;
    const zdr::network::call_deadline deadline{clock, 1000ms};
    for (const step& s : steps) EXPECT_NO_THROW(s.run()) << s.what;
    EXPECT_EQ(by_int.size(), 20'000u);
    const auto finished = fold();
    ASSERT_EQ(finished->size(), 20'000u);
    const auto& firsts = std::get<q::buffer_values>(finished->values).values;
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(firsts[19'999]->data()), firsts[19'999]->size()),
              "k19999");
    clock.sleep_for(1000ms);
    for (const step& s : steps) {
        try {
            s.run();
            ADD_FAILURE() << s.what << ": ran past the deadline";
        } catch (const zdr::api_exception& e) {
            EXPECT_EQ(e.code(), zdr_e_timeout) << s.what;
        }
    }
}

TEST(GroupRows, RefusesArrayKeysAndShortKeyColumns)
{
    const auto t2 = times_of(2);
    auto arrays = q::make_timestamped_column(result_type::double_array);
    std::get<q::double_array_values>(arrays->values).push_back(at(0), nullptr);
    std::get<q::double_array_values>(arrays->values).push_back(at(1), nullptr);
    auto short_key = column_of<q::int64_values>(result_type::int64, t2, std::vector<std::int64_t>{1});
    const struct {
        const timestamped_column* key;
        zdr_error_t code;
    } cases[] = {{arrays.get(), zdr_e_incompatible_type}, {short_key.get(), zdr_e_invalid_argument}};
    for (const auto& c : cases) {
        try {
            const std::vector<const timestamped_column*> keys{c.key};
            (void)g::group_rows({}, t2, keys);
            ADD_FAILURE() << "no refusal";
        } catch (const zdr::api_exception& e) {
            EXPECT_EQ(e.code(), c.code);
        }
    }
}

// ---------------------------------------------------------------------------
// Every kind per group against the oracle.

std::string hex_of(const q::buffer_handle& b)
{
    if (!b || b->empty()) return "-";
    std::string out;
    for (std::size_t i = 0; i < b->size(); ++i) out += fmt::format("{:02x}", b->data()[i]);
    return out;
}

std::string bits(double v) { return fmt::format("{:016x}", std::bit_cast<std::uint64_t>(v)); }

// One cell of a result column as the oracle prints values.
std::string cell(const timestamped_column& c, std::size_t row)
{
    return std::visit(
        [&](const auto& s) -> std::string {
            using V = typename std::decay_t<decltype(s)>::value_type;
            const V& v = s.values[row];
            if constexpr (std::is_same_v<V, std::int64_t>)
                return v == int64_min ? "null" : fmt::format("{}", v);
            else if constexpr (std::is_same_v<V, double>)
                return std::isnan(v) ? "null" : fmt::format("{:.17g}", v);
            else if constexpr (std::is_same_v<V, zdr::timespec>)
                return zdr::is_null(v) ? "null" : fmt::format("{},{}", v.tv_sec, v.tv_nsec);
            else if constexpr (std::is_same_v<V, q::buffer_handle>)
                return !v || v->empty() ? "null" : hex_of(v);
            else if constexpr (std::is_same_v<V, q::column_array<std::int64_t>>) {
                if (!v || v->empty()) return "null";
                std::string out;
                for (const std::int64_t x : *v) out += (out.empty() ? "" : ";") + fmt::format("{}", x);
                return out;
            } else
                return "array";
        },
        c.values);
}

// Kinds whose value the library computes from double power sums or a
// mantissa product, in another order of operations than the oracle's exact
// one; every other kind must match exactly.
double tolerance_of(const std::string& kind)
{
    if (kind.find("variance") != std::string::npos || kind.find("stddev") != std::string::npos) return 1e-9;
    if (kind == "skewness" || kind == "kurtosis") return 1e-6;
    if (kind == "geometric_mean") return 1e-12;
    return 0.0;
}

bool same_value(const std::string& kind, const std::string& ours, const std::string& theirs)
{
    if (ours == theirs) return true;
    if (ours == "null" || theirs == "null") return false;
    // Numbers compare by value: the oracle prints 4.0 where we print 4.
    char* our_end = nullptr;
    char* their_end = nullptr;
    const double a = std::strtod(ours.c_str(), &our_end);
    const double b = std::strtod(theirs.c_str(), &their_end);
    if (*our_end != '\0' || *their_end != '\0') return false;
    if (a == b) return true;
    const double tol = tolerance_of(kind);
    if (tol == 0.0) return false;
    // Skewness and kurtosis are free of the data's scale: near 0 they are
    // compared against 1.
    const double floor = kind == "skewness" || kind == "kurtosis" ? 1.0 : 1e-300;
    return std::fabs(a - b) <= tol * std::max({std::fabs(a), std::fabs(b), floor});
}

zdr::aggregation_type kind_named(const std::string& name)
{
    for (int code = 0; code < 256; ++code) {
        const auto* record = zdr::aggregation::find_aggregation_record(static_cast<std::uint8_t>(code));
        if (record != nullptr && record->name == name) return record->kind;
    }
    ADD_FAILURE() << "no kind " << name;
    return zdr::aggregation_type::none;
}

struct data_set {
    std::string type_name;
    std::shared_ptr<timestamped_column> values;
    std::shared_ptr<timestamped_column> keys;
    std::string rows; // the oracle's lines
    std::vector<std::string> kinds;
};

// Rows in time order with equal times, over five minutes; keys S0..S2, the
// null key and "Z", whose values are all null. `value(rng, key)` gives a
// value and its oracle text.
template <typename Store, typename V, typename F>
data_set make_data(std::string type_name, result_type type, F&& value, std::vector<std::string> kinds,
                   std::uint64_t seed = 0)
{
    std::mt19937_64 rng{0x5eed + type_name.size() + seed};
    const char* key_names[] = {"S0", "S1", "S2", "", "Z"};
    std::vector<zdr::timespec> times;
    std::vector<V> values;
    std::vector<q::buffer_handle> keys;
    std::string lines;
    std::int64_t t = 0;
    constexpr std::size_t rows = 700;
    for (std::size_t i = 0; i < rows; ++i) {
        if (rng() % 3 != 0) t += static_cast<std::int64_t>(rng() % 1'500'000'000);
        const zdr::timespec ts = at(t / 1'000'000'000, t % 1'000'000'000);
        std::string key = key_names[rng() % 5];
        // A minute of one lone row of its own key.
        if (i == rows / 2) key = "L";
        auto [v, v_text] = value(rng, key == "Z");
        times.push_back(ts);
        values.push_back(v);
        keys.push_back(text(key));
        lines += fmt::format("{} {} {} {}\n", ts.tv_sec, ts.tv_nsec, hex_of(text(key)), v_text);
    }
    data_set d;
    d.type_name = seed == 0 ? type_name : fmt::format("{} {}", type_name, seed);
    d.values = column_of<Store>(type, times, values);
    d.keys = column_of<q::buffer_values>(result_type::string, times, keys);
    d.rows = fmt::format("data {} {}\n{}", type_name, rows, lines);
    d.kinds = std::move(kinds);
    return d;
}

const std::vector<std::string> numeric_kinds{"count",
                                             "sum",
                                             "min",
                                             "max",
                                             "first",
                                             "last",
                                             "arithmetic_mean",
                                             "spread",
                                             "sample_variance",
                                             "sample_stddev",
                                             "population_variance",
                                             "population_stddev",
                                             "abs_min",
                                             "abs_max",
                                             "product",
                                             "sum_of_squares",
                                             "sum_of_abs",
                                             "sum_of_abs_changes",
                                             "distinct_count",
                                             "adjacent_count",
                                             "median",
                                             "skewness",
                                             "kurtosis",
                                             "geometric_mean",
                                             "first.$timestamp",
                                             "last.$timestamp"};

std::vector<data_set> data_sets()
{
    std::vector<data_set> sets;
    std::vector<std::string> int64_kinds = numeric_kinds;
    int64_kinds.push_back("array_accum");
    sets.push_back(make_data<q::int64_values, std::int64_t>(
        "int64", result_type::int64,
        [](std::mt19937_64& rng, bool all_null) -> std::pair<std::int64_t, std::string> {
            if (all_null) return {int64_min, "null"};
            std::int64_t v = static_cast<std::int64_t>(rng() % 101) - 50;
            const auto pick = rng() % 40;
            if (pick < 4) v = int64_min;
            if (pick == 4) v = int64_max;
            if (pick == 5) v = int64_max - 1;
            if (pick == 6) v = int64_min + 1;
            if (pick == 7) v = static_cast<std::int64_t>(rng() >> 2);
            return {v, v == int64_min ? "null" : fmt::format("{}", v)};
        },
        int64_kinds));
    sets.push_back(make_data<q::double_values, double>(
        "double", result_type::double_value,
        [](std::mt19937_64& rng, bool all_null) -> std::pair<double, std::string> {
            if (all_null) return {nan, "null"};
            double v = static_cast<double>(static_cast<std::int64_t>(rng() % 20001) - 10000) / 100.0;
            const auto pick = rng() % 40;
            if (pick < 4) v = nan;
            if (pick == 4) v = -0.0;
            if (pick == 5) v = 0.001 * static_cast<double>(1 + rng() % 5); // small sizes
            if (pick == 6) v = 60000.0 + static_cast<double>(rng() % 3);
            return {v, std::isnan(v) ? "null" : bits(v)};
        },
        numeric_kinds));
    // Moments where raw power sums lose their digits: prices near 60000
    // moving by cents, and sizes of a few ten-thousandths.
    const std::vector<std::string> moment_kinds{
        "sum",      "arithmetic_mean", "sample_variance", "sample_stddev", "population_variance", "population_stddev",
        "skewness", "kurtosis",        "harmonic_mean",   "quadratic_mean"};
    sets.push_back(make_data<q::double_values, double>(
        "double", result_type::double_value,
        [](std::mt19937_64& rng, bool all_null) -> std::pair<double, std::string> {
            if (all_null) return {nan, "null"};
            const double v = 60000.0 + static_cast<double>(rng() % 50) * 0.01;
            return {v, bits(v)};
        },
        moment_kinds, 1));
    sets.push_back(make_data<q::double_values, double>(
        "double", result_type::double_value,
        [](std::mt19937_64& rng, bool all_null) -> std::pair<double, std::string> {
            if (all_null) return {nan, "null"};
            const double v = static_cast<double>(1 + rng() % 7) * 0.0001;
            return {v, bits(v)};
        },
        moment_kinds, 2));
    sets.push_back(make_data<q::timestamp_values, zdr::timespec>(
        "timestamp", result_type::timestamp,
        [](std::mt19937_64& rng, bool all_null) -> std::pair<zdr::timespec, std::string> {
            zdr::timespec v{static_cast<std::int64_t>(rng() % 2001) - 1000, static_cast<std::int64_t>(rng() % 3)};
            if (all_null || rng() % 10 == 0) return {zdr::null_timespec, "null"};
            return {v, fmt::format("{},{}", v.tv_sec, v.tv_nsec)};
        },
        {"count", "first", "last", "min", "max", "abs_min", "abs_max", "distinct_count", "adjacent_count",
         "first.$timestamp", "last.$timestamp"}));
    sets.push_back(make_data<q::buffer_values, q::buffer_handle>(
        "string", result_type::string,
        [](std::mt19937_64& rng, bool all_null) -> std::pair<q::buffer_handle, std::string> {
            const char* texts[] = {"buy", "sell", "b", "", "uy"};
            const std::string_view s = all_null ? "" : texts[rng() % 5];
            const auto b = text(s);
            return {b, s.empty() ? "null" : hex_of(b)};
        },
        {"count", "first", "last", "distinct_count", "adjacent_count", "last.$timestamp"}));
    sets.push_back(make_data<q::buffer_values, q::buffer_handle>(
        "string", result_type::blob,
        [](std::mt19937_64& rng, bool all_null) -> std::pair<q::buffer_handle, std::string> {
            const std::string_view bytes[] = {std::string_view("\x00\x01", 2), "\xff", "ab", "", "a"};
            const std::string_view s = all_null ? "" : bytes[rng() % 5];
            const auto b = text(s);
            return {b, s.empty() ? "null" : hex_of(b)};
        },
        {"count", "first", "last", "distinct_count", "adjacent_count"}, 3));
    return sets;
}

TEST(GroupedKernels, EveryKindPerGroupMatchesTheOracle)
{
    const g::time_grouping minute{{0, 0, 0, {60, 0}}, 0};
    for (const data_set& d : data_sets()) {
        SCOPED_TRACE(d.type_name);
        const auto& times =
            std::visit([](const auto& s) -> const q::row_times& { return s.timestamps; }, d.values->values);
        const std::vector<const timestamped_column*> keys{d.keys.get()};
        const g::row_groups groups =
            g::group_rows(minute, std::span<const zdr::timespec>(times.begin(), times.size()), keys);
        const auto out_times = g::bucket_times(groups, minute);
        const auto buckets = g::bucket_column(groups, out_times);
        const auto key_values = g::key_column(groups, *d.keys, out_times);

        std::string input = d.rows + "kinds";
        std::vector<g::grouped_column> columns;
        for (const std::string& kind : d.kinds) {
            input += " " + kind;
            columns.emplace_back(kind_named(kind), d.values->type);
        }
        // The first rows through every store block by block, the rest through
        // each store's own update from an offset: both must give what one run
        // over the rows gives.
        const auto all = groups.rows();
        const std::size_t half = all.size() / 2 + 17;
        std::vector<g::grouped_column*> stores;
        std::vector<const timestamped_column*> values;
        for (auto& c : columns) {
            stores.push_back(&c);
            values.push_back(d.values.get());
        }
        g::update_together(stores, values, all.first(half));
        for (auto& c : columns) c.update(all.subspan(half), *d.values, half);
        std::vector<std::string> ours;
        for (std::size_t k = 0; k < columns.size(); ++k) {
            const auto result = g::result_column(columns[k], groups.size(), out_times);
            ASSERT_EQ(result->size(), groups.size());
            for (std::size_t gi = 0; gi < groups.size(); ++gi) {
                const std::string bucket = cell(*buckets, gi);
                const std::string key = cell(*key_values, gi);
                ours.push_back(fmt::format("{} {} {} {}", d.kinds[k], bucket.substr(0, bucket.find(',')),
                                           key == "null" ? "-" : key, cell(*result, gi)));
            }
        }
        const auto oracle = zdr::test::run_python_oracle("tests/query_results/group_by_oracle.py", input + "\n");
        ASSERT_EQ(oracle.size(), ours.size());
        for (std::size_t i = 0; i < ours.size(); ++i) {
            const auto split = [](const std::string& line) {
                const auto last = line.rfind(' ');
                return std::pair{line.substr(0, last), line.substr(last + 1)};
            };
            const auto [our_key, our_value] = split(ours[i]);
            const auto [their_key, their_value] = split(oracle[i]);
            EXPECT_EQ(our_key, their_key);
            const std::string kind = our_key.substr(0, our_key.find(' '));
            EXPECT_TRUE(same_value(kind, our_value, their_value))
                << our_key << ": ours " << our_value << ", oracle " << their_value;
        }
    }
}

// A bare column of a grouped query: each group's last row in row order,
// a null row too (the rows of 35-second steps: buckets 0 and 60).
TEST(GroupedKernels, BareColumnKeepsTheLastRowOfItsGroup)
{
    const std::vector<zdr::timespec> times{at(0), at(35), at(70), at(105)};
    const std::vector<zdr::aggregation::group_index> groups{0, 0, 1, 1};
    const std::vector<zdr::timespec> out_times{at(0), at(60)};
    const auto ints =
        column_of<q::int64_values>(result_type::int64, times, std::vector<std::int64_t>{1, 2, 3, int64_min});
    const auto texts = column_of<q::buffer_values>(
        result_type::string, times, std::vector<q::buffer_handle>{text("a"), text("b"), text("c"), text("d")});
    const struct {
        const timestamped_column* column;
        std::vector<std::string> cells;
    } cases[] = {{ints.get(), {"2", "null"}}, {texts.get(), {hex_of(text("b")), hex_of(text("d"))}}};
    for (const auto& c : cases) {
        g::grouped_column column{zdr::aggregation_type::none, c.column->type};
        column.update(groups, *c.column);
        const auto out = g::result_column(column, 2, out_times);
        ASSERT_EQ(out->size(), 2u);
        EXPECT_EQ(out->type, c.column->type);
        EXPECT_EQ(cell(*out, 0), c.cells[0]);
        EXPECT_EQ(cell(*out, 1), c.cells[1]);
    }
}

// Value arrays of byte strings come out as arrays of their column's kind:
// string arrays of a string column, blob arrays of a blob column.
TEST(GroupedKernels, ValueArraysOfTextsAndBlobs)
{
    const std::vector<zdr::timespec> times{at(0), at(1), at(2)};
    const std::vector<zdr::aggregation::group_index> groups{0, 0, 0};
    const std::vector<zdr::timespec> out_times{zdr::null_timespec};
    const std::vector<q::buffer_handle> values{text("ab"), text(""), text("c")};
    for (const result_type type : {result_type::string, result_type::blob}) {
        const auto column = column_of<q::buffer_values>(type, times, values);
        g::grouped_column accum{zdr::aggregation_type::array_accum, column->type};
        accum.update(groups, *column);
        const auto out = g::result_column(accum, 1, out_times);
        std::vector<std::string> got;
        if (type == result_type::string) {
            ASSERT_EQ(out->type, q::code_of(result_type::string_array));
            const auto& a = std::get<q::string_array_values>(out->values).values.at(0);
            ASSERT_TRUE(a);
            for (const zdr_string_t& e : *a) got.emplace_back(e.data, e.length);
        } else {
            ASSERT_EQ(out->type, q::code_of(result_type::blob_array));
            const auto& a = std::get<q::blob_array_values>(out->values).values.at(0);
            ASSERT_TRUE(a);
            for (const zdr_blob_t& e : *a) got.emplace_back(static_cast<const char*>(e.content), e.content_length);
        }
        // The null (empty) value is listed at its place too.
        EXPECT_EQ(got, (std::vector<std::string>{"ab", "", "c"}));
    }
}

// No kind folds array values: every group with a row is invalid, an empty
// array too; a group without rows stays empty.
TEST(GroupedKernels, ArrayColumnsGiveTheInvalidState)
{
    auto arrays = q::make_timestamped_column(result_type::int64_array);
    auto& store = std::get<q::int64_array_values>(arrays->values);
    store.push_back(at(0), std::make_shared<const q::column_vector<std::int64_t>>(1, 5));
    store.push_back(at(1), nullptr);
    const std::vector<zdr::aggregation::group_index> groups{0, 2};
    for (const auto kind : {zdr::aggregation_type::count, zdr::aggregation_type::first, zdr::aggregation_type::none,
                            zdr::aggregation_type::array_accum}) {
        g::grouped_column column{kind, arrays->type};
        column.update(groups, *arrays);
        EXPECT_EQ(column.states().state(0).index(), zdr::aggregation::alt::invalid) << static_cast<int>(kind);
        EXPECT_EQ(column.states().state(1).index(), zdr::aggregation::alt::empty) << static_cast<int>(kind);
        EXPECT_EQ(column.states().state(2).index(), zdr::aggregation::alt::invalid) << static_cast<int>(kind);
    }
}

// A hundred thousand groups, each row's group far from the last (the
// stores then fold rows partition by partition, over more than one chunk of
// rows): rows i = 0 .. 12G-1 of value i and time i go to group
// (i * 7919) mod G, so group g holds i0 + kG for k = 0 .. 11, i0 the row
// below G that names it: count 12, sum 12 i0 + 66G, min and first i0, max
// and last i0 + 11G, mean i0 + 5.5G.
TEST(GroupedKernels, ManyGroupsFarApart)
{
    constexpr std::uint32_t G = 100'000;
    constexpr std::size_t rows = 12 * std::size_t{G};
    std::vector<zdr::timespec> times(rows);
    std::vector<double> values(rows);
    std::vector<zdr::aggregation::group_index> groups(rows);
    std::vector<double> first_row(G);
    for (std::size_t i = 0; i < rows; ++i) {
        times[i] = at(static_cast<std::int64_t>(i));
        values[i] = static_cast<double>(i);
        groups[i] = static_cast<zdr::aggregation::group_index>((i * 7919) % G);
        if (i < G) first_row[groups[i]] = static_cast<double>(i);
    }
    const auto column = column_of<q::double_values>(result_type::double_value, times, values);
    using at_kind = zdr::aggregation_type;
    const struct {
        at_kind kind;
        double times_g; // the value is i0 * factor + times_g * G
        double factor;
    } kinds[] = {{at_kind::count, 0, 0},
                 {at_kind::sum, 66, 12},
                 {at_kind::min, 0, 1},
                 {at_kind::max, 11, 1},
                 {at_kind::first, 0, 1},
                 {at_kind::last, 11, 1},
                 {at_kind::arithmetic_mean, 5.5, 1}};
    std::vector<g::grouped_column> columns;
    for (const auto& k : kinds) columns.emplace_back(k.kind, column->type);
    std::vector<g::grouped_column*> stores;
    std::vector<const timestamped_column*> inputs;
    for (auto& c : columns) {
        stores.push_back(&c);
        inputs.push_back(column.get());
    }
    g::update_together(stores, inputs, groups);
    const std::vector<zdr::timespec> out_times(G, zdr::null_timespec);
    for (std::size_t k = 0; k < columns.size(); ++k) {
        const auto out = g::result_column(columns[k], G, out_times);
        std::size_t wrong = 0;
        for (std::uint32_t gi = 0; gi < G; ++gi) {
            const double expected =
                kinds[k].kind == at_kind::count ? 12.0 : first_row[gi] * kinds[k].factor + kinds[k].times_g * G;
            const double got = kinds[k].kind == at_kind::count
                                   ? static_cast<double>(std::get<q::int64_values>(out->values).values[gi])
                                   : std::get<q::double_values>(out->values).values[gi];
            wrong += got != expected;
        }
        EXPECT_EQ(wrong, 0u) << static_cast<int>(kinds[k].kind);
    }
}

// Stores sized once for a grouping, then updated run by run where the first
// run names none but the first group: every group of the grouping is there
// and holds its own rows (sums, counts, maxima and firsts by hand).
TEST(GroupedKernels, SizedForTheirGroupingAcrossRuns)
{
    const std::vector<zdr::timespec> times = times_of(5);
    const auto key = column_of<q::int64_values>(result_type::int64, times, std::vector<std::int64_t>{5, 5, 7, 5, 9});
    const auto values =
        column_of<q::double_values>(result_type::double_value, times, std::vector<double>{1, 2, 3, 4, 5});
    const timestamped_column* keys[] = {key.get()};
    const g::row_groups groups = g::group_rows({}, times, keys);
    ASSERT_EQ(groups.size(), 3u);
    const struct {
        zdr::aggregation_type kind;
        std::vector<double> expected; // per group: keys 5, 7, 9
    } cases[] = {{zdr::aggregation_type::sum, {7, 3, 5}},
                 {zdr::aggregation_type::count, {3, 1, 1}},
                 {zdr::aggregation_type::max, {4, 3, 5}},
                 {zdr::aggregation_type::first, {1, 3, 5}},
                 {zdr::aggregation_type::median, {2, 3, 5}}};
    const std::vector<zdr::timespec> out_times(groups.size(), zdr::null_timespec);
    for (const auto& c : cases) {
        g::grouped_column store{c.kind, values->type};
        store.size_for(groups);
        EXPECT_EQ(store.states().size(), groups.size());
        const auto rows = groups.rows();
        store.update(rows.first(2), *values, 0);
        store.update(rows.subspan(2), *values, 2);
        const auto out = g::result_column(store, groups.size(), out_times);
        ASSERT_EQ(out->size(), groups.size());
        for (std::size_t gi = 0; gi < groups.size(); ++gi) {
            const double got = c.kind == zdr::aggregation_type::count
                                   ? static_cast<double>(std::get<q::int64_values>(out->values).values[gi])
                                   : std::get<q::double_values>(out->values).values[gi];
            EXPECT_EQ(got, c.expected[gi]) << static_cast<int>(c.kind) << " group " << gi;
        }
    }
}

// Runs longer than any mantissa product survives, and moments of one value
// repeated, per value type: the state stays a value, the variance 0.
TEST(GroupedKernels, LongRunsKeepTheirValue)
{
    constexpr std::size_t rows = 20000;
    std::vector<zdr::timespec> times(rows);
    for (std::size_t i = 0; i < rows; ++i) times[i] = at(static_cast<std::int64_t>(i));
    const auto doubles =
        column_of<q::double_values>(result_type::double_value, times, std::vector<double>(rows, 60000.0));
    const auto ints = column_of<q::int64_values>(result_type::int64, times, std::vector<std::int64_t>(rows, 60000));
    const std::vector<zdr::aggregation::group_index> groups(rows, 0);
    const std::vector<zdr::timespec> out_times{zdr::null_timespec};
    const struct {
        zdr::aggregation_type kind;
        double expected;
    } cases[] = {{zdr::aggregation_type::geometric_mean, 60000.0},
                 {zdr::aggregation_type::population_variance, 0.0},
                 {zdr::aggregation_type::sample_stddev, 0.0},
                 {zdr::aggregation_type::kurtosis, -3.0}};
    for (const auto* values : {doubles.get(), ints.get()}) {
        for (const auto& c : cases) {
            g::grouped_column column{c.kind, values->type};
            column.update(groups, *values);
            const auto out = g::result_column(column, 1, out_times);
            const double got = std::get<q::double_values>(out->values).values[0];
            EXPECT_NEAR(got, c.expected, 1e-12 * 60000.0) << static_cast<int>(c.kind) << " type " << values->type;
        }
    }
}

// ---------------------------------------------------------------------------
// Stores that share one pass over rows grouped by time (long runs of one
// group): counts, sums, means, min and max of two columns of one type,
// beside stores the pass does not take (first, a second count and a second
// sum of the same column). Each must give the oracle's value, and the very
// bits its own update gives over the same rows alone. The rows come in two
// calls whose seam cuts a minute, and hold a minute whose first column is
// all null, minutes with null rows amid the runs and minutes without.
struct made_store {
    zdr::aggregation_type kind;
    const char* name;
    std::size_t column;
};

// Counts, sums, means, min and max of both columns, with stores of the same
// kind twice and one the pass does not take.
const std::vector<made_store> mixed_stores{{zdr::aggregation_type::count, "count", 0},
                                           {zdr::aggregation_type::min, "min", 0},
                                           {zdr::aggregation_type::arithmetic_mean, "arithmetic_mean", 0},
                                           {zdr::aggregation_type::max, "max", 0},
                                           {zdr::aggregation_type::sum, "sum", 1},
                                           {zdr::aggregation_type::first, "first", 0},
                                           {zdr::aggregation_type::count, "count", 0},
                                           {zdr::aggregation_type::sum, "sum", 0},
                                           {zdr::aggregation_type::max, "max", 1},
                                           {zdr::aggregation_type::count, "count", 1},
                                           {zdr::aggregation_type::min, "min", 1}};
// The second column's mean alone (a sum and its count): it rides along in
// the first column's loop.
const std::vector<made_store> riding_sum{{zdr::aggregation_type::count, "count", 0},
                                         {zdr::aggregation_type::arithmetic_mean, "arithmetic_mean", 1},
                                         {zdr::aggregation_type::min, "min", 0},
                                         {zdr::aggregation_type::arithmetic_mean, "arithmetic_mean", 0},
                                         {zdr::aggregation_type::max, "max", 0}};

// Runs each job on a thread of its own, as the port's workers would.
void on_threads(std::size_t count, const std::function<void(std::size_t)>& job)
{
    std::vector<std::thread> threads;
    for (std::size_t j = 0; j < count; ++j) threads.emplace_back([&job, j] { job(j); });
    for (std::thread& t : threads) t.join();
}

template <typename V>
void check_fused_pass(result_type type, const std::string& type_name, V null_value,
                      const std::function<V(std::mt19937_64&)>& draw, const std::function<std::string(V)>& show,
                      const std::vector<made_store>& made)
{
    using Store = std::conditional_t<std::is_same_v<V, double>, q::double_values, q::int64_values>;
    std::mt19937_64 rng{0xf0 + type_name.size()};
    constexpr std::size_t rows = 3000;
    std::vector<zdr::timespec> times;
    std::vector<V> values[2];
    std::string lines[2]; // the oracle's rows of each column
    std::int64_t t = 0;
    for (std::size_t i = 0; i < rows; ++i) {
        t += static_cast<std::int64_t>(rng() % 700'000'000);
        const zdr::timespec ts = at(t / 1'000'000'000, t % 1'000'000'000);
        times.push_back(ts);
        // Column a: every row of minute 3 null, some rows of every third
        // minute; column b: some rows of the even minutes (the other
        // minutes of each column have no null row).
        const std::int64_t minute = ts.tv_sec / 60;
        const V va = minute == 3 || (minute % 3 == 0 && rng() % 11 == 0) ? null_value : draw(rng);
        const V vb = minute % 2 == 0 && rng() % 7 == 0 ? null_value : draw(rng);
        values[0].push_back(va);
        values[1].push_back(vb);
        for (std::size_t c = 0; c < 2; ++c) {
            const V v = c == 0 ? va : vb;
            lines[c] +=
                fmt::format("{} {} 5330 {}\n", ts.tv_sec, ts.tv_nsec, v == v && v != null_value ? show(v) : "null");
        }
    }
    const g::time_grouping minute{{0, 0, 0, {60, 0}}, 0};
    const g::row_groups groups = g::group_rows(minute, times, {});
    const auto out_times = g::bucket_times(groups, minute);
    ASSERT_GT(groups.size(), 4u);
    const auto all = groups.rows();
    // The seam in the middle of a minute: both calls hold rows of it.
    std::size_t seam = all.size() / 2;
    while (seam + 1 < all.size() && all[seam] != all[seam - 1]) ++seam;
    ASSERT_EQ(all[seam], all[seam - 1]);
    const auto rows_of = [&](std::size_t c, std::size_t first, std::size_t last) {
        return column_of<Store>(type, std::vector<zdr::timespec>(times.begin() + first, times.begin() + last),
                                std::vector<V>(values[c].begin() + first, values[c].begin() + last));
    };
    const std::shared_ptr<timestamped_column> whole[2] = {rows_of(0, 0, rows), rows_of(1, 0, rows)};
    const std::shared_ptr<timestamped_column> heads[2] = {rows_of(0, 0, seam), rows_of(1, 0, seam)};
    const std::shared_ptr<timestamped_column> tails[2] = {rows_of(0, seam, rows), rows_of(1, seam, rows)};

    std::vector<g::grouped_column> together, alone;
    for (const auto& m : made) {
        together.emplace_back(m.kind, whole[0]->type);
        alone.emplace_back(m.kind, whole[0]->type);
    }
    std::vector<g::grouped_column*> pointers;
    std::vector<const timestamped_column*> head_inputs, tail_inputs;
    for (std::size_t i = 0; i < together.size(); ++i) {
        pointers.push_back(&together[i]);
        head_inputs.push_back(heads[made[i].column].get());
        tail_inputs.push_back(tails[made[i].column].get());
        together[i].size_for(groups);
    }
    g::update_together(pointers, head_inputs, all.first(seam));
    g::update_together(pointers, tail_inputs, all.subspan(seam));
    for (std::size_t i = 0; i < alone.size(); ++i) alone[i].update(all, *whole[made[i].column]);
    // The same stores as jobs on threads of their own, over all the rows.
    std::vector<g::grouped_column> jobbed;
    std::vector<g::grouped_column*> job_pointers;
    std::vector<const timestamped_column*> job_inputs;
    for (const auto& m : made) jobbed.emplace_back(m.kind, whole[0]->type);
    for (std::size_t i = 0; i < jobbed.size(); ++i) {
        jobbed[i].size_for(groups);
        job_pointers.push_back(&jobbed[i]);
        job_inputs.push_back(whole[made[i].column].get());
    }
    g::update_in_jobs(job_pointers, job_inputs, all, on_threads);

    for (std::size_t i = 0; i < together.size(); ++i) {
        SCOPED_TRACE(fmt::format("{} {} of column {}", type_name, made[i].name, made[i].column));
        const auto ours = g::result_column(together[i], groups.size(), out_times);
        const auto own = g::result_column(alone[i], groups.size(), out_times);
        ASSERT_EQ(ours->size(), groups.size());
        ASSERT_EQ(ours->type, own->type);
        const auto oracle = zdr::test::run_python_oracle(
            "tests/query_results/group_by_oracle.py",
            fmt::format("data {} {}\n{}kinds {}\n", type_name, rows, lines[made[i].column], made[i].name));
        ASSERT_EQ(oracle.size(), groups.size());
        for (std::size_t gi = 0; gi < groups.size(); ++gi) {
            const std::string expected = oracle[gi].substr(oracle[gi].rfind(' ') + 1);
            EXPECT_TRUE(same_value(made[i].name, cell(*ours, gi), expected))
                << "group " << gi << ": ours " << cell(*ours, gi) << ", oracle " << expected;
            EXPECT_EQ(cell(*ours, gi), cell(*own, gi)) << gi;
        }
        const auto in_jobs = g::result_column(jobbed[i], groups.size(), out_times);
        ASSERT_EQ(in_jobs->size(), groups.size());
        for (std::size_t gi = 0; gi < groups.size(); ++gi) EXPECT_EQ(cell(*in_jobs, gi), cell(*own, gi)) << gi;
        if (const auto* d = std::get_if<q::double_values>(&ours->values)) {
            const auto& e = std::get<q::double_values>(own->values);
            const auto& j = std::get<q::double_values>(in_jobs->values);
            for (std::size_t gi = 0; gi < groups.size(); ++gi) {
                EXPECT_EQ(std::bit_cast<std::uint64_t>(d->values[gi]), std::bit_cast<std::uint64_t>(e.values[gi]))
                    << gi;
                EXPECT_EQ(std::bit_cast<std::uint64_t>(j.values[gi]), std::bit_cast<std::uint64_t>(e.values[gi])) << gi;
            }
        }
    }
}

TEST(GroupedKernels, StoresSharingOnePassMatchTheOracleAndTheirOwnUpdates)
{
    for (const auto* made : {&mixed_stores, &riding_sum}) {
        check_fused_pass<double>(
            result_type::double_value, "double", nan,
            [](std::mt19937_64& rng) {
                return static_cast<double>(static_cast<std::int64_t>(rng() % 20001) - 10000) / 100.0;
            },
            [](double v) { return bits(v); }, *made);
        // Sums that wrap past the int64 bounds, extremes at the bounds.
        check_fused_pass<std::int64_t>(
            result_type::int64, "int64", int64_min,
            [](std::mt19937_64& rng) {
                const auto pick = rng() % 50;
                if (pick == 0) return int64_max;
                if (pick == 1) return int64_min + 1;
                return static_cast<std::int64_t>(rng() % 2001) - 1000;
            },
            [](std::int64_t v) { return fmt::format("{}", v); }, *made);
    }
}

// The jobs of a large grouped update, by hand: the stores over one column
// that the shared pass takes are one job (a count, sum, min and max of a;
// the sum and count of b), a store it does not take (first) a job of its
// own; groups changing at every row, or too many groups for the cache, give
// every store a job of its own.
TEST(GroupedKernels, JobsKeepTheStoresOfOneSharedPassTogether)
{
    const auto column = [](std::size_t rows, double step) {
        std::vector<zdr::timespec> times;
        std::vector<double> values;
        for (std::size_t i = 0; i < rows; ++i) {
            times.push_back(at(static_cast<std::int64_t>(i)));
            values.push_back(static_cast<double>(i) * step);
        }
        return column_of<q::double_values>(result_type::double_value, times, values);
    };
    using k = zdr::aggregation_type;
    const k kinds[] = {k::count, k::sum, k::min, k::first, k::max, k::sum, k::count};
    const std::size_t of[] = {0, 0, 0, 0, 0, 1, 1};
    const auto jobs_of = [&](const std::vector<agg_group>& groups) {
        const std::shared_ptr<timestamped_column> values[] = {column(groups.size(), 0.5), column(groups.size(), 2.0)};
        std::vector<g::grouped_column> stores;
        for (const k kind : kinds) stores.emplace_back(kind, values[0]->type);
        std::vector<g::grouped_column*> pointers;
        std::vector<const timestamped_column*> inputs;
        agg_group highest = 0;
        for (const agg_group gi : groups) highest = std::max(highest, gi);
        for (std::size_t i = 0; i < stores.size(); ++i) {
            stores[i].states().assume_groups_below(static_cast<std::size_t>(highest) + 1);
            pointers.push_back(&stores[i]);
            inputs.push_back(values[of[i]].get());
        }
        return g::update_jobs(pointers, inputs, groups);
    };
    const std::vector<std::vector<std::size_t>> alone{{0}, {1}, {2}, {3}, {4}, {5}, {6}};
    EXPECT_EQ(jobs_of({0, 0, 0, 0, 1, 1, 1, 2}), (std::vector<std::vector<std::size_t>>{{0, 1, 2, 4}, {3}, {5, 6}}));
    EXPECT_EQ(jobs_of({0, 1, 2, 0, 1, 2, 0, 1}), alone);
    std::vector<agg_group> many; // 100,000 groups of two rows: 1.6 MB of sums
    for (agg_group gi = 0; gi < 100'000; ++gi) many.insert(many.end(), {gi, gi});
    EXPECT_EQ(jobs_of(many), alone);
}

// The shared pass itself, over a hand table: it takes the count, sum, min
// and max stores (the count counting through its sibling over the same
// values), leaves a store of another kind and rows whose groups change at
// every row to their own updates, and gives the states of each store as
// the hand computation says (null rows skipped, ties keep the earlier row).
TEST(GroupedKernels, SharedPassTakesItsStoresAndFoldsEachRowOnce)
{
    namespace agg = zdr::aggregation;
    using agg::aggregation_kernel;
    const std::vector<zdr::timespec> times{at(0), at(1), at(2), at(3), at(4), at(5), at(6), at(7)};
    const std::vector<agg::group_index> runs{0, 0, 0, 0, 1, 1, 1, 2};
    const std::vector<double> v{3, nan, -1, -1, nan, nan, nan, 8};
    const std::vector<double> w{1, 2, 4, nan, 8, 16, 32, 64};
    const auto make = [](aggregation_kernel k) {
        return agg::make_grouped_states(agg::code_of(k), agg::value_kind::double_value);
    };
    auto count = make(aggregation_kernel::count), sum = make(aggregation_kernel::sum),
         min = make(aggregation_kernel::min), max = make(aggregation_kernel::max),
         other_sum = make(aggregation_kernel::sum), first = make(aggregation_kernel::first);
    const agg::fused_input<double> inputs[] = {{count.get(), times, v}, {sum.get(), times, v},
                                               {min.get(), times, v},   {first.get(), times, v},
                                               {max.get(), times, v},   {other_sum.get(), times, w}};
    std::uint8_t folded[6] = {};
    EXPECT_EQ(agg::fold_together(runs, inputs, folded), 5u);
    EXPECT_EQ(std::vector<int>(folded, folded + 6), (std::vector<int>{1, 1, 1, 0, 1, 1}));
    const struct {
        agg::grouped_states* store;
        std::vector<double> values;        // per group, NaN: empty
        std::vector<std::int64_t> seconds; // min/max: the chosen row's time
    } expected[] = {{count.get(), {3, nan, 1}, {}},
                    {sum.get(), {1, nan, 8}, {}},
                    {min.get(), {-1, nan, 8}, {2, -1, 7}},
                    {max.get(), {3, nan, 8}, {0, -1, 7}},
                    {other_sum.get(), {7, 56, 64}, {}}};
    for (const auto& e : expected) {
        for (std::size_t gi = 0; gi < 3; ++gi) {
            SCOPED_TRACE(fmt::format("kernel {} group {}", e.store->kernel_code(), gi));
            const agg::partial_result s = e.store->state(gi);
            if (std::isnan(e.values[gi])) {
                EXPECT_EQ(s.index(), agg::alt::empty);
                continue;
            }
            if (const auto* c = std::get_if<agg::alt::count>(&s)) {
                EXPECT_EQ(c->count, static_cast<std::int64_t>(e.values[gi]));
            } else if (const auto* p = std::get_if<agg::alt::double_point>(&s)) {
                EXPECT_EQ(p->value, e.values[gi]);
                EXPECT_EQ(p->timestamp.tv_sec, e.seconds[gi]);
            } else if (const auto* cv = std::get_if<agg::alt::count_double>(&s)) {
                EXPECT_EQ(cv->value, e.values[gi]);
                const std::int64_t sum_counts[] = {3, 0, 1}, other_counts[] = {3, 3, 1};
                EXPECT_EQ(cv->count, e.store == sum.get() ? sum_counts[gi] : other_counts[gi]);
            } else {
                ADD_FAILURE() << "state " << s.index();
            }
        }
    }
    // Groups changing at every row: nothing is taken.
    const std::vector<agg::group_index> scattered{0, 1, 2, 0, 1, 2, 0, 1};
    std::uint8_t none[6] = {};
    EXPECT_EQ(agg::fold_together(scattered, inputs, none), 0u);
    EXPECT_EQ(std::vector<int>(none, none + 6), std::vector<int>(6, 0));
}

// The shared pass at the edges of its loop, by hand: a double sum that
// turns NaN (inf, then -inf) takes the next row as its own update does;
// sums of -0.0 stay -0.0 with null rows between; infinities are minima and
// maxima; int64 nulls (the smallest int64) are skipped by min, sum and
// count, and the int64 sum wraps; a group whose rows are all null stays
// empty.
TEST(GroupedKernels, SharedPassKeepsNaNSumsSignedZerosAndInt64Nulls)
{
    namespace agg = zdr::aggregation;
    using agg::aggregation_kernel;
    constexpr double inf = std::numeric_limits<double>::infinity();
    const std::vector<zdr::timespec> times{at(0), at(1), at(2), at(3), at(4), at(5), at(6), at(7), at(8)};
    const std::vector<agg::group_index> groups{0, 0, 0, 0, 0, 1, 1, 1, 2};
    const auto make = [](aggregation_kernel k, agg::value_kind kind) {
        return agg::make_grouped_states(agg::code_of(k), kind);
    };
    {
        const std::vector<double> u{inf, -inf, 5, nan, 2, -0.0, nan, -0.0, nan};
        const auto d = agg::value_kind::double_value;
        auto count = make(aggregation_kernel::count, d), sum = make(aggregation_kernel::sum, d),
             min = make(aggregation_kernel::min, d), max = make(aggregation_kernel::max, d);
        const agg::fused_input<double> inputs[] = {
            {count.get(), times, u}, {sum.get(), times, u}, {min.get(), times, u}, {max.get(), times, u}};
        std::uint8_t folded[4] = {};
        ASSERT_EQ(agg::fold_together(groups, inputs, folded), 4u);
        const auto sum_of = [&](std::size_t gi) { return std::get<agg::alt::count_double>(sum->state(gi)); };
        const auto point_of = [](agg::grouped_states& s, std::size_t gi) {
            return std::get<agg::alt::double_point>(s.state(gi));
        };
        EXPECT_EQ(sum_of(0).value, 7.0);
        EXPECT_EQ(sum_of(0).count, 4);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(sum_of(1).value), std::bit_cast<std::uint64_t>(-0.0));
        EXPECT_EQ(sum_of(1).count, 2);
        EXPECT_EQ(std::get<agg::alt::count>(count->state(0)).count, 4);
        EXPECT_EQ(std::get<agg::alt::count>(count->state(1)).count, 2);
        EXPECT_EQ(point_of(*min, 0).value, -inf);
        EXPECT_EQ(point_of(*min, 0).timestamp.tv_sec, 1);
        EXPECT_EQ(point_of(*max, 0).value, inf);
        EXPECT_EQ(point_of(*max, 0).timestamp.tv_sec, 0);
        EXPECT_TRUE(std::signbit(point_of(*min, 1).value));
        EXPECT_EQ(point_of(*min, 1).timestamp.tv_sec, 5); // ties keep the earlier row
        EXPECT_EQ(point_of(*max, 1).timestamp.tv_sec, 5);
        for (auto* st : {count.get(), sum.get(), min.get(), max.get()})
            EXPECT_EQ(st->state(2).index(), agg::alt::empty);
    }
    {
        const std::vector<std::int64_t> u{5, int64_min, 3, int64_max, int64_min, -7, int64_min, 1, int64_min};
        const auto i = agg::value_kind::int64;
        auto count = make(aggregation_kernel::count, i), sum = make(aggregation_kernel::sum, i),
             min = make(aggregation_kernel::min, i), max = make(aggregation_kernel::max, i);
        const agg::fused_input<std::int64_t> inputs[] = {
            {sum.get(), times, u}, {min.get(), times, u}, {max.get(), times, u}, {count.get(), times, u}};
        std::uint8_t folded[4] = {};
        ASSERT_EQ(agg::fold_together(groups, inputs, folded), 4u);
        const auto s0 = std::get<agg::alt::count_double_int64>(sum->state(0));
        EXPECT_EQ(s0.int_value, int64_min + 7); // 5 + 3 + int64_max wraps
        EXPECT_EQ(s0.count, 3);
        EXPECT_EQ(std::get<agg::alt::count_double_int64>(sum->state(1)).int_value, -6);
        EXPECT_EQ(std::get<agg::alt::count>(count->state(0)).count, 3);
        EXPECT_EQ(std::get<agg::alt::count>(count->state(1)).count, 2);
        const auto lo = std::get<agg::alt::int64_point>(min->state(0));
        EXPECT_EQ(lo.value, 3);
        EXPECT_EQ(lo.timestamp.tv_sec, 2);
        EXPECT_EQ(std::get<agg::alt::int64_point>(max->state(0)).value, int64_max);
        EXPECT_EQ(std::get<agg::alt::int64_point>(min->state(1)).value, -7);
        for (auto* st : {count.get(), sum.get(), min.get(), max.get()})
            EXPECT_EQ(st->state(2).index(), agg::alt::empty);
    }
}

} // namespace

} // namespace test_group_by
