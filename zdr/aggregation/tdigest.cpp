/*
 * Merges two t-digests by interleaving their sorted centroid lists and then clustering the result
 * in one pass. Compression walks the centroids from left to right with a weight limit: the
 * centroid that passes the limit closes the current cluster, and the position reached sets the
 * next limit. Both steps rely on the centroids being sorted by mean.
 */
#include "zdr/aggregation/tdigest.hpp"

#include <algorithm>
#include <cmath>

#include "zdr/util/nearly_equal.hpp"

namespace zdr::aggregation {

namespace {

// Where the scale has grown by one from position q (as ln(q / (1 - q))),
// in weight units.
double next_limit(double k, double d, double z, double n) noexcept
{
    // Equals k + z / d: one unit of scale is a step of z / d in ln(q / (1 - q)). The next two
    // lines turn that back into q and scale it by the total weight.
    const double x = (k * d / z + 1.0) * z / d;
    const double ex = std::exp(x);
    return n * ex / (ex + 1.0);
}

} // namespace

tdigest tdigest_merge(const tdigest& a, const tdigest& b)
{
    if (a.centroids.empty()) return b;
    if (b.centroids.empty()) return a;

    tdigest merged;
    // Set before compressing, which reads it; swapping the arguments can therefore change the
    // result.
    merged.compression = a.compression;
    merged.centroids.reserve(a.centroids.size() + b.centroids.size());
    tdigest_merge_centroids(a.centroids, b.centroids, merged.centroids);
    tdigest_compress(merged);
    return merged;
}

void tdigest_merge_centroids(std::span<const centroid> a, std::span<const centroid> b, std::vector<centroid>& out)
{
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const centroid& x = a[i];
        const centroid& y = b[j];
        if (zdr::finance::nearly_equal(x.mean, y.mean)) {
            const double wx = static_cast<double>(x.weight);
            const double wy = static_cast<double>(y.weight);
            out.push_back({(wx * x.mean + wy * y.mean) / (wx + wy), x.weight + y.weight});
            ++i;
            ++j;
        } else if (x.mean < y.mean) {
            out.push_back(x);
            ++i;
        } else {
            out.push_back(y);
            ++j;
        }
    }
    // At least one list is used up here, so at most one of these inserts adds anything and the
    // order holds.
    out.insert(out.end(), a.begin() + static_cast<std::ptrdiff_t>(i), a.end());
    out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(j), b.end());
}

void tdigest_compress(tdigest& digest)
{
    // Without a compression there is no scale to cluster by.
    if (digest.compression == 0 || digest.centroids.empty()) return;

    std::uint64_t total = 0;
    for (const centroid& c : digest.centroids) total += c.weight;

    const double n = static_cast<double>(total);
    const double d = static_cast<double>(digest.compression);
    // Below one compression's worth of weight ln(0) is -inf and every limit
    // is 0: each centroid then closes its own cluster.
    const double z = 4.0 * std::log(static_cast<double>(total / digest.compression)) + 24.0;

    // The last centroid reaches q = 1, where ln(q / (1 - q)) is infinite; the clamp keeps it
    // finite.
    constexpr double q_low = 1e-15;
    constexpr double q_high = 0.999999999999999;
    // ln(q / (1 - q)) at q = 1e-15, written out.
    double limit = next_limit(std::log(1.000000000000001e-15), d, z, n);

    std::vector<centroid> out;
    out.reserve(digest.centroids.size());
    std::uint64_t weight = 0;
    double weighted_sum = 0.0;
    std::uint64_t before = 0;
    for (const centroid& c : digest.centroids) {
        weight += c.weight;
        weighted_sum += static_cast<double>(c.weight) * c.mean;
        const std::uint64_t reached = before + weight;
        // With 200 centroids of weight 1 and compression 100, z is about 26.77. A cluster closed
        // at 100 sets the next limit to about 113.3, so the next one closes at 114 with weight 14.
        if (static_cast<double>(reached) > limit) {
            const double q = std::clamp(static_cast<double>(reached) / n, q_low, q_high);
            limit = next_limit(std::log(q / (1.0 - q)), d, z, n);
            out.push_back({weighted_sum / static_cast<double>(weight), weight});
            weight = 0;
            weighted_sum = 0.0;
            before = reached;
        }
    }
    // Keeps the weight of a cluster still open at the end, which can happen when the limit rounds
    // up to n.
    if (weight != 0) out.push_back({weighted_sum / static_cast<double>(weight), weight});
    digest.centroids.swap(out);
}

} // namespace zdr::aggregation
