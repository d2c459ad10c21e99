// Merging and compression of t-digests (alternative 39 of the partial
// aggregation result).
//
// A t-digest summarises a distribution of doubles as a short list of
// centroids {mean, weight} sorted by mean. Two digests are merged by
// interleaving their centroid lists in one pass, then compressed with the k2
// scale function k(q) = (delta / Z) * ln(q / (1 - q)),
// Z = 4 * ln(N / delta) + 24: neighbouring centroids are joined while the
// scale grows by less than 1 across them, so the digest stays at roughly
// delta centroids and is finest near both tails.
#pragma once

#include <span>
#include <vector>

#include "zdr/aggregation/state/partial_result.hpp"

namespace zdr::aggregation {

using tdigest = tdigest_state;

// The compression of a new digest.
inline constexpr std::uint32_t default_tdigest_compression = 100;

// A merged, compressed digest with a's compression. When either side has no
// centroid the result is a copy of the other (with that side's compression).
[[nodiscard]] tdigest tdigest_merge(const tdigest& a, const tdigest& b);

// Appends to `out` the centroids of two lists sorted by mean, in one pass:
// two front means that are equal (the aggregation routines' double equality:
// both NaN counts as equal) become one centroid with the weights added and
// the weighted mean; otherwise the smaller mean goes first, and when the two
// means are unordered (one NaN) b's front goes first.
void tdigest_merge_centroids(std::span<const centroid> a, std::span<const centroid> b, std::vector<centroid>& out);

// Rewrites the digest's centroids in place, in one left-to-right pass, keeps
// the total weight and the order of the means. A digest whose total weight is
// below its compression keeps every centroid; a compression of 0 leaves the
// digest as it is.
void tdigest_compress(tdigest& digest);

// The compressed form of `centroids` (sorted by mean) under `compression`,
// written over `out` (which must not be `centroids`); a compression of 0
// copies them as they are.
void tdigest_compress_into(std::span<const centroid> centroids, std::uint32_t compression, std::vector<centroid>& out);

// What tdigest_merge(digest, the digest of x alone) gives, written in place:
// x merged into the centroids (through `scratch`), then compressed. The
// digest holds weight.
void tdigest_add_value(tdigest& digest, double x, std::vector<centroid>& scratch);

} // namespace zdr::aggregation
