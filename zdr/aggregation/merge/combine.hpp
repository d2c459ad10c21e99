// Combine rules of partial aggregation states: two states of the same kind
// become one.
//
// Operand order everywhere: `a` is the accumulated state, `b` the incoming
// one. A state whose count (total of counts, n, sum of weights) is 0 counts as
// absent and the result is a copy of the other operand. Ties keep `a`, except
// `last`, which takes `b`. Integer counts and sums wrap on overflow; each
// double operation is one rounded IEEE operation in the order written.
//
// None of these changes its operands, except the array append, which grows
// the value vector `a` shares with its copies.
#pragma once

#include <cstdint>

#include "zdr/aggregation/state/partial_result.hpp"
#include "zdr/time/wrapping.hpp"

namespace zdr::aggregation {

// ---------------------------------------------------------------------------
// Wrapping 64-bit arithmetic.

using time::detail::wrapping_add;
using time::detail::wrapping_mul;
using time::detail::wrapping_sub;

// ---------------------------------------------------------------------------
// Bare payloads (the row folders fold a one-row state into a running one).

// Counts add; mantissas multiply; exponents add (no renormalisation).
[[nodiscard]] geometric_mean_state combine_payload(const geometric_mean_state& a,
                                                   const geometric_mean_state& b) noexcept;
// Counts add; the value is b's when a's is NaN, a's when b's is NaN, else the sum.
[[nodiscard]] count_value<double> combine_payload(const count_value<double>& a, const count_value<double>& b) noexcept;
// Counts add; every sum adds (no NaN test).
template <std::size_t N>
[[nodiscard]] power_sums<N> combine_payload(const power_sums<N>& a, const power_sums<N>& b) noexcept
{
    if (a.count == 0) return b;
    if (b.count == 0) return a;
    power_sums<N> r;
    r.count = wrapping_add(a.count, b.count);
    for (std::size_t i = 0; i < N; ++i) r.sums[i] = a.sums[i] + b.sums[i];
    return r;
}

// ---------------------------------------------------------------------------
// Data points (first, last, min, max, abs_min, abs_max). first and last keep
// count 1 and compare the row timestamps only; the others compare values
// only and add the counts. A NaN never wins a comparison.

template <typename T>
[[nodiscard]] data_point<T> combine_first(const data_point<T>& a, const data_point<T>& b);
template <typename T>
[[nodiscard]] data_point<T> combine_last(const data_point<T>& a, const data_point<T>& b);
template <typename T>
[[nodiscard]] data_point<T> combine_min(const data_point<T>& a, const data_point<T>& b);
template <typename T>
[[nodiscard]] data_point<T> combine_max(const data_point<T>& a, const data_point<T>& b);
template <typename T>
[[nodiscard]] data_point<T> combine_abs_min(const data_point<T>& a, const data_point<T>& b);
template <typename T>
[[nodiscard]] data_point<T> combine_abs_max(const data_point<T>& a, const data_point<T>& b);

// ---------------------------------------------------------------------------
// Ordered states: the earlier span (by timestamp; equal: a) comes first.

template <typename T>
[[nodiscard]] adjacent_count_record<T> combine_adjacent_count(const adjacent_count_record<T>& a,
                                                              const adjacent_count_record<T>& b);
template <typename T>
[[nodiscard]] abs_changes_record<T> combine_abs_changes(const abs_changes_record<T>& a, const abs_changes_record<T>& b);

// a's values followed by b's, appended in place to the vector a shares; a
// null or empty a gives a copy of b.
template <typename T>
[[nodiscard]] array_state<T> append_values(const array_state<T>& a, const array_state<T>& b);

// ---------------------------------------------------------------------------
// Counting maps and digests.

template <typename K>
[[nodiscard]] value_counts<K> merge_value_counts(const value_counts<K>& a, const value_counts<K>& b);
// Both present: a copy of the larger map (equal sizes: b) with the other's
// counts added key by key.
template <typename K>
[[nodiscard]] value_counts<K> merge_value_count_maps(const value_counts<K>& a, const value_counts<K>& b);

// Copies the digest with more nodes (equal: a) and merges the other into it.
template <typename T>
[[nodiscard]] qdigest<T> combine_qdigest(const qdigest<T>& a, const qdigest<T>& b);

// A weightless a gives a copy of b, a weightless b a copy of a, otherwise
// tdigest_merge(a, b) (zdr/aggregation/state/tdigest.hpp).
[[nodiscard]] tdigest_state combine_tdigest(const tdigest_state& a, const tdigest_state& b);

// tdigest_merge and tdigest_compress: zdr/aggregation/state/tdigest.hpp.

// ---------------------------------------------------------------------------
// Byte order of blobs and packed group keys.

// Unsigned bytes over the common length, then the shorter first: -1, 0 or 1.
[[nodiscard]] std::int8_t compare_blobs(byte_range x, byte_range y) noexcept;

} // namespace zdr::aggregation

namespace zdr::query {

// Two packed group key blocks (first 32-bit little-endian word: the block's
// size, itself included; null: an empty block), compared as byte strings.
[[nodiscard]] bool packed_group_key_less(const void* a, const void* b) noexcept;

} // namespace zdr::query
