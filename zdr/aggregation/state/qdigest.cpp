/*
 * Builds, merges and compresses quantile digests kept as a map from tree id to count. Ids and
 * values are converted through a frame (minimum, origin, universe), and an id has a meaning only
 * under the frame it was made with. Merging a digest and adding one value take the same path: the
 * nodes of d are re-laid for the joined range, the other side is counted in under the new frame,
 * that frame and the new total are stored, and compression runs last because its threshold depends
 * on the total.
 */
#include "zdr/aggregation/state/qdigest.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace zdr::aggregation {

namespace {

constexpr double grid_step = 0.01;

// The frame a digest's ids are laid on.
template <typename T>
struct frame {
    T minimum;
    int128 origin;
    // Id of the leaf of the minimum; larger values get larger ids from here.
    uint128 universe;
};

template <typename T>
frame<T> frame_of(const qdigest<T>& d) noexcept
{
    return {d.minimum, d.offset, d.tree_size};
}

// The value an id stands for under a frame (for a leaf the value itself, for
// the double digest the lower edge of its grid cell).
std::int64_t value_of(uint128 id, const frame<std::int64_t>& f) noexcept
{
    const int128 v = f.origin + static_cast<int128>(id) - static_cast<int128>(f.universe);
    // An id below the universe (an inner node) gives a value below the origin, which near the end
    // of the int64 range no longer fits, so the 128-bit result is clamped.
    if (v < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
    if (v > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(v);
}

double value_of(uint128 id, const frame<double>& f) noexcept
{
    const int128 v = f.origin + static_cast<int128>(id) - static_cast<int128>(f.universe);
    return static_cast<double>(v) * grid_step + f.minimum;
}

int128 index_of(std::int64_t v, const frame<std::int64_t>& f) noexcept { return static_cast<int128>(v) - f.origin; }

int128 index_of(double v, const frame<double>& f) noexcept
{
    // With minimum 1.0, the value 1.257 is 25.7 steps up and lands in cell 25, which value_of
    // reads back as about 1.25.
    return double_to_int128((v - f.minimum) / grid_step) - f.origin;
}

template <typename T>
uint128 id_under(T value, const frame<T>& f) noexcept
{
    return static_cast<uint128>(static_cast<int128>(f.universe) + index_of(value, f));
}

uint128 ceil_threshold(std::uint64_t n, double compression) noexcept
{
    // The largest count a folded pair may have: 10 values at compression 0.25 give 2.5, rounded up
    // to 3. Results of 2^127 or more saturate instead of being converted.
    const double t = std::ceil(static_cast<double>(n) * compression);
    if (!(t > 0.0)) return 0; // negative, zero or NaN
    if (t >= 0x1p127) return ~uint128{0};
    return double_to_uint128(t);
}

} // namespace

qdigest<double> make_empty_qdigest(double compression) noexcept { return qdigest<double>{compression}; }

qdigest<double> make_qdigest(std::span<const double> values, double compression)
{
    qdigest<double> d{compression};
    // Returning here also keeps front() from being called on an empty span.
    if (values.empty()) {
        d.range_size = 0;
        d.tree_size = 0;
        return d;
    }
    double lo = values.front(), hi = values.front();
    for (double v : values) {
        // Comparisons with NaN are false, so a NaN never replaces a number; the isnan test lets
        // the next value replace a NaN taken from the front.
        if (v < lo || std::isnan(lo)) lo = v;
        if (hi < v || std::isnan(hi)) hi = v;
    }
    d.set_range(lo, hi);
    const frame<double> f = frame_of(d);
    for (double v : values) {
        if (!std::isfinite(v)) continue;
        d.cells[id_under(v, f)] += 1;
        d.counter += 1;
    }
    qdigest_compress(d);
    return d;
}

qdigest<std::int64_t> make_int64_qdigest(std::span<const std::int64_t> values, double compression)
{
    qdigest<std::int64_t> d{compression};
    if (values.empty()) {
        d.range_size = 0;
        d.tree_size = 0;
        return d;
    }
    // The iterators may be dereferenced because the empty case has returned above.
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    d.set_range(*lo, *hi);
    const frame<std::int64_t> f = frame_of(d);
    for (std::int64_t v : values) {
        d.cells[id_under(v, f)] += 1;
        d.counter += 1;
    }
    qdigest_compress(d);
    return d;
}

namespace {

// Widens d's frame to [low, high] (the ids moved into `moved`, then swapped
// in) and returns the new frame; d's minimum, offset and tree size are left
// for the caller to set once the other side's nodes are counted in.
template <typename T>
frame<T> widen(qdigest<T>& d, T low, T high, decltype(qdigest<T>::cells)& moved)
{
    T new_min = d.minimum;
    T new_max = d.maximum;
    if (low < d.minimum) new_min = low;
    if (d.maximum < high) new_max = high;
    d.maximum = new_max;
    d.range_size = digest_range_size(new_min, new_max);
    const uint128 new_universe = digest_tree_size(d.range_size);
    const frame<T> to{new_min, digest_offset(new_min), new_universe};

    // Still the old frame: only maximum and range_size have changed so far, and frame_of reads
    // neither.
    const frame<T> old = frame_of(d);
    if (!(d.tree_size == new_universe && d.minimum == new_min)) {
        moved.clear();
        moved.reserve(d.cells.size());
        // A leaf goes from id to value to new id: under minimum 10 and universe 8, id 11 stands
        // for 13, which under minimum 5 and universe 16 becomes id 24. Counts are added because
        // two old ids may meet in one new id.
        for (const auto& [id, n] : d.cells) moved[id_under(value_of(id, old), to)] += n;
        d.cells.swap(moved);
    }
    return to;
}

// Stores the frame returned by widen and adds the other side's count. Must run before compression,
// which derives its threshold from counter.
template <typename T>
void settle(qdigest<T>& d, const frame<T>& to, std::uint64_t added) noexcept
{
    d.tree_size = to.universe;
    d.minimum = to.minimum;
    d.offset = to.origin;
    d.counter += added;
}

} // namespace

template <typename T>
void qdigest_merge(qdigest<T>& d, const qdigest<T>& other)
{
    if (other.counter == 0) return;
    if (d.counter == 0) {
        // The copy brings other's compression along; in the merge below d keeps its own.
        d = other;
        return;
    }
    decltype(d.cells) moved;
    // `other` must be a separate object from d, since its frame and nodes are read after d's nodes
    // have been moved.
    const frame<T> to = widen(d, other.minimum, other.maximum, moved);
    d.cells.reserve(d.cells.size() + other.cells.size());
    const frame<T> theirs = frame_of(other);
    for (const auto& [id, n] : other.cells) d.cells[id_under(value_of(id, theirs), to)] += n;
    settle(d, to, other.counter);
    qdigest_compress(d);
}

template <typename T>
void qdigest_add_value(qdigest<T>& d, T v, qdigest_scratch<T>& scratch)
{
    // When the nodes move, the swap leaves d's former map in the scratch; the next move clears it,
    // so its contents mean nothing between calls.
    const frame<T> to = widen(d, v, v, scratch.cells);
    d.cells.reserve(d.cells.size() + 1);
    // The one-value digest's frame: v at the root of a universe of 1.
    const frame<T> theirs{v, digest_offset(v), digest_tree_size(digest_range_size(v, v))};
    d.cells[id_under(value_of(theirs.universe, theirs), to)] += 1;
    settle(d, to, 1);
    qdigest_compress(d, scratch.ids);
}

template <typename T>
bool qdigest_compress_skipped(const qdigest<T>& d, uint128 threshold)
{
    if (d.range_size <= 256) return true;
    if (d.cells.size() < 3) return true;
    if (threshold >= static_cast<uint128>(d.range_size)) return true;
    bool light = false;
    std::size_t pairs = 0;
    for (const auto& [id, n] : d.cells) {
        if (static_cast<uint128>(n) <= threshold) light = true;
        // Counting a pair only at its odd member counts it once.
        if ((id & 1) != 0 && d.cells.contains(id ^ 1)) ++pairs;
    }
    // A pair's sum is at least as large as either count, so without a light node no pair can fold.
    if (!light) return true;
    // Integer division: 100 nodes need at least 5 pairs, while fewer than 20 nodes are never
    // skipped by this test.
    return pairs < d.cells.size() / 20;
}

template <typename T>
void qdigest_compress(qdigest<T>& d)
{
    std::vector<uint128> ids;
    qdigest_compress(d, ids);
}

template <typename T>
void qdigest_compress(qdigest<T>& d, std::vector<uint128>& ids)
{
    const uint128 threshold = ceil_threshold(d.counter, d.step);
    if (qdigest_compress_skipped(d, threshold)) return;
    // Ends because each fold removes two nodes and creates at most one. A parent created during a
    // pass is not in that pass's id list, so folding it further takes another pass.
    for (bool changed = true; changed;) {
        changed = false;
        ids.resize(d.cells.size());
        std::size_t k = 0;
        for (const auto& [id, n] : d.cells) ids[k++] = id;
        // Descending order visits children before their parent, so a parent already in the list
        // has its children's counts when its own turn comes.
        std::sort(ids.begin(), ids.end(), std::greater<>{});
        for (uint128 id : ids) {
            if (id == 1) continue;
            const auto self = d.cells.find(id);
            // The node was already folded in this pass as the sibling of a larger id.
            if (self == d.cells.end()) continue;
            const auto sibling = d.cells.find(id ^ 1);
            if (sibling == d.cells.end()) continue;
            const uint128 sum = static_cast<uint128>(self->second) + sibling->second;
            // With threshold 5, counts 2 and 3 at ids 12 and 13 fold into id 6; with threshold 4
            // both stay.
            if (sum > threshold) continue;
            d.cells.erase(self);
            // Erased by key, so that it does not rely on the sibling iterator surviving the first
            // erase.
            d.cells.erase(id ^ 1);
            d.cells[id >> 1] += static_cast<std::uint64_t>(sum);
            changed = true;
        }
    }
}

// The templates are defined in this source file, so other sources can link only against the
// instantiations listed here.
template void qdigest_merge(qdigest<double>&, const qdigest<double>&);
template void qdigest_merge(qdigest<std::int64_t>&, const qdigest<std::int64_t>&);
template void qdigest_add_value(qdigest<double>&, double, qdigest_scratch<double>&);
template void qdigest_add_value(qdigest<std::int64_t>&, std::int64_t, qdigest_scratch<std::int64_t>&);
template void qdigest_compress(qdigest<double>&);
template void qdigest_compress(qdigest<std::int64_t>&);
template void qdigest_compress(qdigest<double>&, std::vector<uint128>&);
template void qdigest_compress(qdigest<std::int64_t>&, std::vector<uint128>&);
template bool qdigest_compress_skipped(const qdigest<double>&, uint128);
template bool qdigest_compress_skipped(const qdigest<std::int64_t>&, uint128);

} // namespace zdr::aggregation
