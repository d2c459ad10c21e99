/*
 * Checks t-digest merging and compression on small digests built by hand, where the resulting
 * centroids can be worked out exactly, and then on thousands of pseudo-random values, where only
 * weight, order and size are checked. The merge tests cover whole digests, with their compression
 * setting, and also the function that joins two bare centroid lists. The compress tests call
 * compression in place on one digest. The last test never calls it directly, so its size bound
 * rests on what merging does by itself.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "zdr/aggregation/state/tdigest.hpp"

namespace test_tdigest {

namespace {

using zdr::aggregation::centroid;
using zdr::aggregation::tdigest;

// Stores the centroids exactly as given, without sorting them or joining equal means, so a test
// that needs ascending means must list them that way.
tdigest digest(std::vector<centroid> cs, std::uint32_t compression = 100)
{
    tdigest d;
    d.compression = compression;
    d.centroids = std::move(cs);
    return d;
}

std::uint64_t total_weight(const tdigest& d)
{
    std::uint64_t n = 0;
    for (const auto& c : d.centroids) n += c.weight;
    return n;
}

TEST(TDigestMerge, EmptySideGivesTheOtherWithItsCompression)
{
    const tdigest b = digest({{1.0, 2}, {3.0, 1}}, 50);
    const tdigest empty = digest({}, 200);

    // The empty side's compression of 200 must not survive in either argument order: both results
    // carry 50, the setting of the side that has centroids.
    const tdigest r1 = zdr::aggregation::tdigest_merge(empty, b);
    EXPECT_EQ(r1.compression, 50u);
    EXPECT_EQ(r1.centroids, b.centroids);

    const tdigest r2 = zdr::aggregation::tdigest_merge(b, empty);
    EXPECT_EQ(r2.compression, 50u);
    EXPECT_EQ(r2.centroids, b.centroids);
}

TEST(TDigestMerge, EqualMeansJoinAndTheFirstCompressionStays)
{
    const tdigest r = zdr::aggregation::tdigest_merge(digest({{1.0, 3}}, 100), digest({{1.0, 1}}, 7));
    EXPECT_EQ(r.compression, 100u);
    // ASSERT rather than EXPECT, because the next line indexes element 0 and must not run on an
    // empty list.
    ASSERT_EQ(r.centroids.size(), 1u);
    EXPECT_EQ(r.centroids[0], (centroid{1.0, 4}));
}

TEST(TDigestMerge, CentroidListsInterleaveByMean)
{
    std::vector<centroid> out;
    const std::vector<centroid> a{{1.0, 1}, {2.0, 1}};
    const std::vector<centroid> b{{1.5, 1}};
    zdr::aggregation::tdigest_merge_centroids(a, b, out);
    EXPECT_EQ(out, (std::vector<centroid>{{1.0, 1}, {1.5, 1}, {2.0, 1}}));

    // Means within the double epsilon join with weighted means; an unordered
    // pair (one NaN) takes the second list's front first.
    out.clear();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<centroid> c{{1.0 + 1e-16, 1}, {nan, 2}};
    const std::vector<centroid> d{{1.0, 3}, {5.0, 1}};
    // The fronts near 1.0 join, with weight 1 + 3 = 4. NaN then meets 5.0: neither is less than
    // the other, so 5.0 from the second list goes out first and NaN follows as the last entry.
    zdr::aggregation::tdigest_merge_centroids(c, d, out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].weight, 4u);
    EXPECT_DOUBLE_EQ(out[0].mean, 1.0);
    EXPECT_EQ(out[1], (centroid{5.0, 1}));
    // NaN never compares equal to itself, so this centroid is checked field by field instead of
    // against a whole expected centroid.
    EXPECT_TRUE(std::isnan(out[2].mean));
    EXPECT_EQ(out[2].weight, 2u);
}

TEST(TDigestCompress, BelowOneCompressionOfWeightNothingJoins)
{
    // The total weight is 3, far below the compression of 100.
    tdigest d = digest({{1.0, 1}, {2.0, 1}, {3.0, 1}});
    const auto before = d.centroids;
    zdr::aggregation::tdigest_compress(d);
    EXPECT_EQ(d.centroids, before);

    // No compression: nothing to scale by, the digest stays as it is.
    tdigest z = digest({{1.0, 500}, {2.0, 500}}, 0);
    zdr::aggregation::tdigest_compress(z);
    EXPECT_EQ(z.centroids.size(), 2u);
}

TEST(TDigestCompress, TailsStayFineAndTheMiddleCoarse)
{
    // One hundred centroids of weight 100 give a total of 10000. Each expected entry is a run of
    // neighbours: means 3 and 4 become 3.5 with weight 200, and 39 to 49 become 44 with weight
    // 1100. The expected weights again add up to 10000.
    std::vector<centroid> cs;
    for (int i = 1; i <= 100; ++i) cs.push_back({static_cast<double>(i), 100});
    tdigest d = digest(cs);
    zdr::aggregation::tdigest_compress(d);

    const std::vector<centroid> expected{{1, 100},   {2, 100},     {3.5, 200},  {5.5, 200},   {8, 300},
                                         {12, 500},  {17.5, 600},  {24.5, 800}, {33.5, 1000}, {44, 1100},
                                         {55, 1100}, {65.5, 1000}, {75, 900},   {83, 700},    {89, 500},
                                         {93, 300},  {95.5, 200},  {97.5, 200}, {99, 100},    {100, 100}};
    ASSERT_EQ(d.centroids.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_DOUBLE_EQ(d.centroids[i].mean, expected[i].mean) << i;
        EXPECT_EQ(d.centroids[i].weight, expected[i].weight) << i;
    }
    EXPECT_EQ(d.compression, 100u);
}

// Folding many single values one merge at a time: the weight is kept, the
// means stay sorted, and the digest stays near its compression in size.
TEST(TDigestCompress, RepeatedMergesKeepWeightOrderAndSize)
{
    // The seed makes the generator's sequence repeatable, but the standard leaves the algorithm of
    // normal_distribution to the library. The values can differ between platforms, so the checks
    // below use bounds and totals, not exact means.
    std::mt19937_64 rng(42);
    std::normal_distribution<double> normal(0.0, 1.0);
    // Starts empty, so the first merge takes over the compression of 100 from the one-value
    // digest.
    tdigest acc;
    std::size_t largest = 0;
    for (int i = 0; i < 10000; ++i) {
        acc = zdr::aggregation::tdigest_merge(acc, digest({{normal(rng), 1}}));
        // Tracks the peak after each merge, so growth that a later merge would shrink again still
        // fails the test.
        largest = std::max(largest, acc.centroids.size());
    }
    // Merging two large digests as well.
    tdigest other;
    // Centred on 10 with weight 3 per value: the weight added is 5000 * 3 = 15000, and these
    // values lie above nearly all of the first digest.
    for (int i = 0; i < 5000; ++i) other = zdr::aggregation::tdigest_merge(other, digest({{10.0 + normal(rng), 3}}));
    acc = zdr::aggregation::tdigest_merge(acc, other);

    EXPECT_EQ(total_weight(acc), 10000u + 15000u);
    for (std::size_t i = 1; i < acc.centroids.size(); ++i)
        EXPECT_LE(acc.centroids[i - 1].mean, acc.centroids[i].mean) << i;
    EXPECT_LE(largest, 100u);
    EXPECT_LE(acc.centroids.size(), 100u);
    // The extremes of the distribution keep weight-1 centroids at the tails.
    EXPECT_EQ(acc.centroids.front().weight, 1u);
}

} // namespace

} // namespace test_tdigest
