// Quantile digests: a sparse binary tree over the range of the values whose
// nodes carry counts. Ids: root 1, children 2i and 2i + 1. The integer
// digest maps a value v to the leaf universe + (v - min); the double digest
// first maps it onto a grid of step 0.01 above min: leaf universe +
// trunc((v - min) / 0.01).
#pragma once

#include <span>
#include <vector>

#include "zdr/aggregation/state/partial_result.hpp"

namespace zdr::aggregation {

// An empty double digest with the given compression.
[[nodiscard]] qdigest<double> make_empty_qdigest(double compression) noexcept;

// Digests of a range of values: every value adds 1 to its leaf, then the
// digest is compressed. NaN and infinite doubles are skipped.
[[nodiscard]] qdigest<double> make_qdigest(std::span<const double> values, double compression);
[[nodiscard]] qdigest<std::int64_t> make_int64_qdigest(std::span<const std::int64_t> values, double compression);

// Merges `other` into `d` (other unchanged): an empty other changes nothing,
// an empty d becomes a copy of other; otherwise both are laid onto the frame
// of the joined range (nodes moved by value), their counts added, n added,
// and the result compressed.
template <typename T>
void qdigest_merge(qdigest<T>& d, const qdigest<T>& other);

// Room a digest fed row by row reuses from row to row.
template <typename T>
struct qdigest_scratch {
    decltype(qdigest<T>::cells) cells;
    std::vector<uint128> ids;
};

// What qdigest_merge does with the digest of the one value v (d holds at
// least one value; a double v is finite), without building that digest:
// the frame widened to v, v's leaf counted, the result compressed.
template <typename T>
void qdigest_add_value(qdigest<T>& d, T v, qdigest_scratch<T>& scratch);

// Folds light sibling pairs into their parent, pass after pass, while a pass
// changes something.
template <typename T>
void qdigest_compress(qdigest<T>& d);
template <typename T>
void qdigest_compress(qdigest<T>& d, std::vector<uint128>& ids);

// True when compression would not run with this threshold (small range, few
// nodes, no light node, few sibling pairs).
template <typename T>
[[nodiscard]] bool qdigest_compress_skipped(const qdigest<T>& d, uint128 threshold);

} // namespace zdr::aggregation
