// The cache of released large result mappings: which kept mapping a take
// gets, when kept ones are given back (limits, age, destruction). The
// mappings are stand-in addresses; giving one back only records it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "zdr/query_results/column/mapping_cache.hpp"

namespace test_mapping_cache {

namespace {

using zdr::query::mapping_cache;
using namespace std::chrono_literals;

std::vector<std::size_t> given_back; // the sizes, in order

void record(void*, std::size_t bytes) noexcept { given_back.push_back(bytes); }

// A distinct stand-in address per size.
void* at(std::size_t bytes) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(bytes) << 12); }

class MappingCache : public testing::Test {
protected:
    void SetUp() override { given_back.clear(); }
    const mapping_cache::clock::time_point t0{};
};

TEST_F(MappingCache, ATakeGetsTheSmallestKeptMappingAtMostAQuarterLarger)
{
    mapping_cache cache{{1000, 8, 10s}, record};
    for (const std::size_t size : {200, 100, 120}) ASSERT_TRUE(cache.keep(at(size), size, t0));
    struct row {
        std::size_t asked;
        bool exact;
        std::size_t got; // 0: nothing
    };
    // Each take removes what it got.
    const row takes[] = {
        {96, true, 0},                      // exact: only 96 itself
        {96, false, 100}, {96, false, 120}, // 120 is a quarter more than 96
        {150, false, 0},                    // 200 is more than 187
        {200, true, 200}, {1, false, 0},
    };
    for (const row& r : takes) {
        const mapping_cache::taken t = cache.take(r.asked, t0, r.exact);
        EXPECT_EQ(t.bytes, r.got) << r.asked;
        EXPECT_EQ(t.memory, r.got == 0 ? nullptr : at(r.got)) << r.asked;
    }
    EXPECT_EQ(cache.kept_count(), 0u);
    EXPECT_TRUE(given_back.empty());
}

TEST_F(MappingCache, LimitsAndAgeGiveTheOldestBackFirst)
{
    {
        mapping_cache cache{{300, 2, 10s}, record};
        EXPECT_FALSE(cache.keep(at(400), 400, t0)); // alone beyond the limit: the caller unmaps it
        ASSERT_TRUE(cache.keep(at(100), 100, t0));
        ASSERT_TRUE(cache.keep(at(150), 150, t0 + 1s));
        ASSERT_TRUE(cache.keep(at(60), 60, t0 + 2s)); // a third mapping: the oldest goes
        EXPECT_EQ(given_back, (std::vector<std::size_t>{100}));
        ASSERT_TRUE(cache.keep(at(140), 140, t0 + 3s)); // 150 + 60 + 140 > 300 and three mappings
        EXPECT_EQ(given_back, (std::vector<std::size_t>{100, 150}));
        EXPECT_EQ(cache.kept_bytes(), 200u);
        // 60 waited more than 10 s at t0 + 12.5 s, 140 did not.
        EXPECT_EQ(cache.take(1000, t0 + 12500ms).memory, nullptr);
        EXPECT_EQ(given_back, (std::vector<std::size_t>{100, 150, 60}));
        EXPECT_EQ(cache.kept_count(), 1u);
    }
    // Destroyed: what it kept is given back.
    EXPECT_EQ(given_back, (std::vector<std::size_t>{100, 150, 60, 140}));
}

} // namespace

} // namespace test_mapping_cache
