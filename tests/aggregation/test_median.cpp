/*
 * Checks medians on small hand-built states: exact ones over maps from value to count, and
 * approximate ones over quantile digests whose tree nodes are written out by id. The helpers fill
 * the states directly instead of folding rows, so a test can also build a digest whose total
 * disagrees with its nodes. The last test passes such states through finalize_median, which picks
 * the result type from the state and reports failure by its return value.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "zdr/aggregation/finalize/median.hpp"

namespace test_median {

namespace {

namespace agg = zdr::aggregation;
using agg::int128;
using agg::uint128;

// Serves both as a map key and as the mark of an expected NaN result.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr std::int64_t i64_max = std::numeric_limits<std::int64_t>::max();

template <typename K>
agg::value_counts<K> counts(std::vector<std::pair<K, std::int64_t>> entries)
{
    agg::value_counts<K> m;
    // Counts of a repeated key add up, unlike the digest helpers below, where a later node
    // replaces an earlier one with the same id.
    for (auto& [k, n] : entries) m[k] += n;
    return m;
}

struct double_case {
    const char* name;
    std::vector<std::pair<double, std::int64_t>> entries;
    double expected;
};

TEST(ExactMedian, DoubleMaps)
{
    // The target is half the total count, and the running sum is compared with it. {1: 2, 7: 2}
    // has target 2, which the sum hits exactly at key 1, so 1 and 7 average to 4. {1: 1, 2: 2} has
    // target 1.5: the sum goes from 1 to 3 and gives 2, whereas a target cut to 1 would average to
    // 1.5.
    const double_case cases[] = {
        {"odd count: the middle", {{3.0, 1}, {1.0, 1}, {2.0, 1}}, 2.0},
        {"even count: the two middle values averaged", {{1.0, 1}, {2.0, 1}, {3.0, 1}, {10.0, 1}}, 2.5},
        {"sum passes the target: no averaging", {{5.0, 2}}, 5.0},
        {"sum lands on the target", {{1.0, 2}, {7.0, 2}}, 4.0},
        {"odd total landing on a half target", {{1.0, 1}, {2.0, 2}}, 2.0},
        {"empty map", {}, nan},
        // A NaN key sorts last and never breaks the order.
        {"NaN key", {{nan, 1}, {2.0, 1}, {1.0, 1}}, 2.0},
    };
    for (const auto& c : cases) {
        const double got = agg::exact_median(counts<double>(c.entries), 0.5);
        // NaN equals nothing, itself included, so it needs its own check.
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(got)) << c.name;
        else
            EXPECT_DOUBLE_EQ(got, c.expected) << c.name;
    }
}

// In the last case the true mean is i64_max - 1, which as a double rounds to 2^63, just as i64_max
// does.
TEST(ExactMedian, Int64MapsGiveDoubles)
{
    EXPECT_DOUBLE_EQ(agg::exact_median(counts<std::int64_t>({{3, 1}, {4, 1}}), 0.5), 3.5);
    EXPECT_DOUBLE_EQ(agg::exact_median(counts<std::int64_t>({{-9, 3}, {4, 1}}), 0.5), -9.0);
    // The two middle keys add beyond the int64 range without wrapping.
    EXPECT_DOUBLE_EQ(agg::exact_median(counts<std::int64_t>({{i64_max, 1}, {i64_max - 2, 1}}), 0.5),
                     static_cast<double>(i64_max));
}

// base is both the smallest value and the key of the first leaf; universe is the number of leaves,
// a power of two. n is stored as given and need not equal the sum of the node counts. largest
// matters where those counts fall short of n.
agg::qdigest<std::int64_t> int_digest(std::int64_t base, uint128 universe, std::uint64_t n,
                                      std::vector<std::pair<uint128, std::uint64_t>> nodes, std::int64_t largest = 0)
{
    agg::qdigest<std::int64_t> d;
    d.minimum = base;
    d.maximum = largest;
    d.offset = base;
    d.tree_size = universe;
    d.counter = n;
    for (auto& [id, c] : nodes) d.cells[id] = c;
    return d;
}

// Node 1 is the root and node k has children 2k and 2k + 1. With 16 leaves, node 5 is the second
// of four nodes on its level, each 4 keys wide, so from base 100 it covers 104 to 107.
TEST(QDigest, NodeRangesFollowTheHeapLayout)
{
    const auto d = int_digest(100, 16, 0, {});
    EXPECT_EQ(agg::qdigest_node_range(d, 1), (std::pair<int128, int128>{100, 115}));
    EXPECT_EQ(agg::qdigest_node_range(d, 3), (std::pair<int128, int128>{108, 115}));
    EXPECT_EQ(agg::qdigest_node_range(d, 5), (std::pair<int128, int128>{104, 107}));
    EXPECT_EQ(agg::qdigest_node_range(d, 31), (std::pair<int128, int128>{115, 115}));
    // Below the leaves the width stays one key.
    EXPECT_EQ(agg::qdigest_node_range(d, 64), (std::pair<int128, int128>{100, 100}));

    // The lower ends are 0 for nodes 1 and 2, 1 for leaf 9 and 4 for node 3. Only node 3 starts at
    // 4, so the last place is certain despite the tie at 0.
    const auto e = int_digest(0, 8, 7, {{3, 3}, {2, 1}, {9, 2}, {1, 1}});
    const auto nodes = agg::qdigest_sorted_nodes(e);
    ASSERT_EQ(nodes.size(), 4u);
    for (std::size_t i = 1; i < nodes.size(); ++i) EXPECT_LE(nodes[i - 1].lower, nodes[i].lower);
    EXPECT_EQ(nodes.back().lower, 4);
    EXPECT_EQ(nodes.back().upper, 7);
    EXPECT_EQ(nodes.back().count, 3u);
}

// In the saturating case node 3 starts 8 keys above the base, at i64_max + 7.
TEST(QDigest, Int64Median)
{
    EXPECT_EQ(agg::qdigest_median(int_digest(100, 16, 5, {{1, 5}})), 100);
    // The answer is the lower end of the node where the running count passes half of n: node 2
    // brings it to 1 of 4, node 3 to 4, and node 3 starts at 4.
    EXPECT_EQ(agg::qdigest_median(int_digest(0, 8, 4, {{2, 1}, {3, 3}})), 4);
    // No rows: the base.
    EXPECT_EQ(agg::qdigest_median(int_digest(-7, 1, 0, {})), -7);
    // Node counts short of n: the largest value.
    EXPECT_EQ(agg::qdigest_median(int_digest(0, 8, 10, {{2, 1}}, 6)), 6);
    // A key beyond the int64 range saturates.
    EXPECT_EQ(agg::qdigest_median(int_digest(i64_max - 1, 16, 1, {{3, 1}})), i64_max);
}

agg::qdigest<double> double_digest(double smallest, double largest, uint128 universe, std::uint64_t n,
                                   std::vector<std::pair<uint128, std::uint64_t>> nodes)
{
    agg::qdigest<double> d;
    d.set_range(smallest, largest);
    // Set after set_range, so the universe given by the test is the one that stands.
    d.tree_size = universe;
    d.counter = n;
    for (auto& [id, c] : nodes) d.cells[id] = c;
    return d;
}

TEST(QDigest, DoubleMedian)
{
    // Leaf 512 + 250 covers key 250: 10.0 + 0.01 * 250.
    EXPECT_DOUBLE_EQ(agg::qdigest_median(double_digest(10.0, 15.0, 512, 1, {{762, 1}})), 12.5);
    EXPECT_DOUBLE_EQ(agg::qdigest_median(double_digest(3.0, 4.0, 128, 0, {})), 3.0);
    // One counted row of nine never reaches half, so the largest value is the answer.
    EXPECT_DOUBLE_EQ(agg::qdigest_median(double_digest(1.0, 2.0, 128, 9, {{200, 1}})), 2.0);
}

TEST(FinalizeMedian, ResultTypesPerState)
{
    agg::result_value out;
    ASSERT_FALSE(
        agg::finalize_median(agg::make_partial<agg::alt::counts_int64>(counts<std::int64_t>({{3, 1}, {4, 1}})), out));
    // std::get throws on another alternative, so this checks the type too: int64 counts give a
    // double, since two middle keys may average to a fraction, while an int64 digest gives an
    // int64.
    EXPECT_EQ(std::get<agg::value_alt::double_value>(out), 3.5);

    // Cleared so that a result left from the previous call cannot satisfy the next check.
    out = {};
    ASSERT_FALSE(
        agg::finalize_median(agg::make_partial<agg::alt::qdigest_int64>(int_digest(100, 16, 5, {{1, 5}})), out));
    EXPECT_EQ(std::get<agg::value_alt::int64_value>(out), 100);

    out = {};
    ASSERT_FALSE(agg::finalize_median(
        agg::make_partial<agg::alt::qdigest_double>(double_digest(10.0, 15.0, 512, 1, {{762, 1}})), out));
    EXPECT_DOUBLE_EQ(std::get<agg::value_alt::double_value>(out), 12.5);

    // A known value put in beforehand shows that a refused state, here counts of timestamps,
    // leaves the output as it was.
    out = 1.0;
    agg::value_counts<zdr::timespec> times;
    times[zdr::timespec{1, 0}] = 1;
    EXPECT_EQ(agg::finalize_median(agg::make_partial<agg::alt::counts_timestamp>(times), out),
              boost::system::errc::argument_out_of_domain);
    EXPECT_EQ(std::get<agg::value_alt::double_value>(out), 1.0);
}

} // namespace

} // namespace test_median
