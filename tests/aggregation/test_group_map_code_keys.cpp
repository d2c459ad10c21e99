// Groups keyed by (bucket, symbol code) listed in the order of the codes'
// texts, and the storage of large group maps taken again by later maps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/aggregation/support.hpp"
#include "zdr/aggregation/merge/group_maps.hpp"
#include "zdr/aggregation/merge/group_maps_code_keys.hpp"

namespace test_group_map_code_keys {

namespace {

using namespace zdr::aggregation;
using namespace zdr::query;
using ts = zdr::timespec;

std::string text_of(const std::uint8_t* begin, const std::uint8_t* end)
{
    return begin == nullptr ? std::string{} : std::string(begin, end);
}

partial_result sum(double v) { return make_partial<alt::count_double>(count_value<double>{1, v}); }

// Texts kept for the table's lifetime; null begin for the empty text.
struct texts_fixture {
    std::vector<std::string> bytes;
    code_key_texts table;

    explicit texts_fixture(const std::vector<std::pair<std::int64_t, std::string>>& codes)
    {
        bytes.reserve(codes.size());
        std::vector<code_key_texts::code_text> entries;
        for (const auto& [code, text] : codes) {
            bytes.push_back(text);
            const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes.back().data());
            entries.push_back({code, text.empty() ? nullptr : begin, text.empty() ? nullptr : begin + text.size(), 0});
        }
        table = code_key_texts{std::move(entries)};
    }
};

// Codes given in neither code nor text order; 11 and 12 are codes the
// cluster had no text for, both the empty text.
const std::vector<std::pair<std::int64_t, std::string>> side_codes = {{7, "sell"}, {3, "buy"}, {12, ""},
                                                                      {9, "hold"}, {11, ""},   {-5, "buyer"}};

int64_group_map map_of(const std::vector<std::pair<std::int64_t, std::int64_t>>& bucket_code)
{
    int64_group_map::storage groups;
    double v = 0;
    for (const auto& [bucket, code] : bucket_code) groups.emplace_back(int64_group_key{ts{bucket, 0}, code}, sum(v++));
    return int64_group_map{std::move(groups)};
}

TEST(CodeKeyedGroups, ListInTheirTextsOrderWithinEachBucket)
{
    const texts_fixture texts{side_codes};
    // The map sorts by (bucket, code); the value of each group is its place
    // in this list.
    int64_group_map map = map_of({{0, 3},
                                  {0, 7},
                                  {0, 9},
                                  {60, 3},
                                  {60, 7},
                                  {60, 9},
                                  {120, 7},
                                  {120, 11},
                                  {120, 12},
                                  {180, -5},
                                  {180, 3},
                                  {240, 9}});
    // Worked out by hand: each bucket's texts ascending as bytes ("buy"
    // before "buyer", the empty text first); of 11 and 12 (one empty text)
    // the group of the smaller code, given first in the map, stays.
    const struct {
        std::int64_t bucket;
        std::string text;
        double value;
    } expected[] = {
        {0, "buy", 0}, {0, "hold", 2},   {0, "sell", 1},   {60, "buy", 3},    {60, "hold", 5},   {60, "sell", 4},
        {120, "", 7},  {120, "sell", 6}, {180, "buy", 10}, {180, "buyer", 9}, {240, "hold", 11},
    };
    const code_key_rows rows = rows_in_text_order(map, texts.table);
    ASSERT_EQ(rows.entries.size(), std::size(expected));
    ASSERT_EQ(rows.codes.size(), std::size(expected));
    for (std::size_t r = 0; r < std::size(expected); ++r) {
        SCOPED_TRACE(r);
        const auto& [key, state] = map.groups()[rows.entries[r]];
        const code_key_texts::code_text& t = texts.table[rows.codes[r]];
        EXPECT_EQ(key.bucket.tv_sec, expected[r].bucket);
        EXPECT_EQ(t.code, key.value);
        EXPECT_EQ(text_of(t.begin, t.end), expected[r].text);
        EXPECT_EQ(payload<alt::count_double>(state.to_partial()).value, expected[r].value);
    }

    // Listed in two ranges cut at a bucket's first group, as the rows are
    // listed on several threads: the same rows, one range after the other.
    const std::size_t starts[] = {0, 3, 3, 3, 6, 6, 6, 9, 9, 9, 11, 11, 12};
    for (std::size_t at = 0; at <= map.size(); ++at) {
        SCOPED_TRACE(at);
        const std::size_t cut = bucket_start(map, at);
        EXPECT_EQ(cut, starts[at]);
        code_key_rows joined = rows_in_text_order(map, texts.table, 0, cut);
        const code_key_rows after = rows_in_text_order(map, texts.table, cut, map.size());
        joined.entries.insert(joined.entries.end(), after.entries.begin(), after.entries.end());
        joined.codes.insert(joined.codes.end(), after.codes.begin(), after.codes.end());
        EXPECT_EQ(joined.entries, rows.entries);
        EXPECT_EQ(joined.codes, rows.codes);
    }

    // The same rows as a text-keyed map, whose own order they are.
    const string_group_map by_text = texts_for_codes(map, texts.table);
    ASSERT_EQ(by_text.size(), std::size(expected));
    std::size_t r = 0;
    for (const auto& [key, state] : by_text) {
        SCOPED_TRACE(r);
        EXPECT_EQ(key.bucket.tv_sec, expected[r].bucket);
        EXPECT_EQ(text_of(key.begin, key.end), expected[r].text);
        EXPECT_EQ(payload<alt::count_double>(state.to_partial()).value, expected[r].value);
        ++r;
    }
    EXPECT_TRUE(std::is_sorted(by_text.begin(), by_text.end(),
                               [](const auto& a, const auto& b) { return group_key_less_string{}(a.first, b.first); }));
}

TEST(CodeKeyedGroups, ACodeWithoutItsTextIsRefused)
{
    const texts_fixture texts{side_codes};
    const int64_group_map map = map_of({{0, 3}, {0, 4}});
    EXPECT_ANY_THROW((void)rows_in_text_order(map, texts.table));
}

// A large map's storage, once the map is gone, is where the next map of
// like size writes: its pages were written before.
TEST(GroupMapMemory, ALargeMapsStorageIsTakenByTheNextOfLikeSize)
{
    // An unusual size, so that no other map's storage fits it better.
    constexpr std::size_t groups = 23'456;
    const void* first = nullptr;
    {
        timestamp_group_map::storage entries;
        group_map_memory::reserve(entries, groups);
        ASSERT_GE(entries.capacity(), groups);
        for (std::size_t i = 0; i < groups; ++i)
            entries.emplace_back(timestamp_group_key{ts{static_cast<std::int64_t>(i), 0}, ts{0, 0}}, sum(1));
        first = entries.data();
        const timestamp_group_map map{sorted_unique, std::move(entries)};
        EXPECT_EQ(map.groups().data(), first);
    }
    timestamp_group_map::storage next;
    group_map_memory::reserve(next, groups);
    EXPECT_EQ(static_cast<const void*>(next.data()), first);
    EXPECT_TRUE(next.empty());
    EXPECT_GE(next.capacity(), groups);
    // Taken once: a second map of the size meanwhile has storage of its own.
    timestamp_group_map::storage other;
    group_map_memory::reserve(other, groups);
    EXPECT_NE(static_cast<const void*>(other.data()), first);
}

} // namespace

} // namespace test_group_map_code_keys
