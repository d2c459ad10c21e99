/*
 * Joins two partial aggregation states of one kind into the state of all their rows. A side that
 * counts nothing gives way to the other, which is returned unchanged; otherwise the counts add
 * with wrapping and the kind's own rule picks or joins the values. Kinds that follow time first
 * decide which side is earlier, and the extremes share one tie rule. Results are new values,
 * except that joined arrays grow the left side's shared vector in place. The templates are defined
 * here and instantiated by name, so a further value type needs its own instantiation. The end of
 * the code orders byte blocks, which gives packed group keys their sort order.
 */
#include "zdr/aggregation/merge/combine.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "zdr/aggregation/kernels/sums.hpp"
#include "zdr/aggregation/state/qdigest.hpp"
#include "zdr/aggregation/state/tdigest.hpp"

namespace zdr::aggregation {

namespace {

// Orders of values: the ordered comparison (a NaN is never greater),
// signed int64, timestamps by seconds then nanoseconds.
bool greater(double x, double y) noexcept { return x > y; }
bool greater(std::int64_t x, std::int64_t y) noexcept { return x > y; }
bool greater(const zdr::timespec& x, const zdr::timespec& y) noexcept { return x > y; }

// Absolute values: the sign bit cleared; int64 negated when negative
// (wrapping, so the smallest value stays itself); timestamps word by word.
double magnitude(double x) noexcept { return std::fabs(x); }
std::int64_t magnitude(std::int64_t x) noexcept { return x < 0 ? wrapping_sub(0, x) : x; }
zdr::timespec magnitude(const zdr::timespec& t) noexcept { return {magnitude(t.tv_sec), magnitude(t.tv_nsec)}; }

// Whether two consecutive values differ: doubles unless ==, so NaN next to
// anything is a change; byte strings by their bytes (the same text read by
// two nodes lies in two buffers and is no change), a null one only equal to
// a null one.
bool differ(double x, double y) noexcept { return !(x == y); }
bool differ(std::int64_t x, std::int64_t y) noexcept { return x != y; }
bool differ(const zdr::timespec& x, const zdr::timespec& y) noexcept { return x != y; }
bool differ(const shared_bytes& x, const shared_bytes& y) noexcept
{
    // Equal handles, two null ones included, need no look at the bytes.
    if (x == y) return false;
    if (!x || !y) return true;
    // The sizes are compared first so that memcmp stays within both buffers. Empty strings skip
    // it, because their data pointer may be null and memcmp must not be given one.
    return x->size() != y->size() || (x->size() != 0 && std::memcmp(x->data(), y->data(), x->size()) != 0);
}

// The winning point under a new count: the count it carried covers only its own side's rows.
template <typename T>
data_point<T> chosen(const data_point<T>& p, std::int64_t count)
{
    return data_point<T>{p.timestamp, p.value, count};
}

// Whether an extreme takes b's point over a's: when b's key wins, or when
// the keys are equal and b's row is earlier. A tie thus names the earliest
// row whatever order the nodes' states are merged in; within a node rows
// fold in time order, where keeping the first folded row is the same rule.
template <typename K>
bool takes_b(bool b_wins, const K& key_a, const K& key_b, const zdr::timespec& time_a,
             const zdr::timespec& time_b) noexcept
{
    // For a minimum with 5 at time 20 in a and 5 at time 10 in b, b does not win outright, but the
    // keys are equal and b is earlier, so b is taken. Equal times keep a. A NaN key differs from
    // everything, itself included, so it never reaches the time test and a stays.
    return b_wins || (!differ(key_a, key_b) && time_b < time_a);
}

} // namespace

// ---------------------------------------------------------------------------

geometric_mean_state combine_payload(const geometric_mean_state& a, const geometric_mean_state& b) noexcept
{
    // An empty side has no meaningful mantissa; multiplying it in would spoil the product.
    if (a.count == 0) return b;
    if (b.count == 0) return a;
    // 8 is 0.5 * 2^4 and 2 is 0.5 * 2^2. The mantissas multiply to 0.25, which is brought back to
    // 0.5 with a shift of -1, so the exponent becomes 4 + 2 - 1 = 5 and the record stands for 16,
    // their product.
    return kernels::geometric_join(wrapping_add(a.count, b.count), a.mantissa, b.mantissa,
                                   wrapping_add(a.exponent, b.exponent));
}

count_value<double> combine_payload(const count_value<double>& a, const count_value<double>& b) noexcept
{
    if (a.count == 0) return b;
    if (b.count == 0) return a;
    const std::int64_t n = wrapping_add(a.count, b.count);
    // A NaN sum stands for no value yet, as in the summing kernels, so the other side's value
    // replaces it while the rows of both still count: {3, NaN} and {2, 7.0} give {5, 7.0}.
    if (std::isnan(a.value)) return {n, b.value};
    if (std::isnan(b.value)) return {n, a.value};
    return {n, a.value + b.value};
}

// ---------------------------------------------------------------------------

template <typename T>
data_point<T> combine_first(const data_point<T>& a, const data_point<T>& b)
{
    // The timestamp of a side without rows means nothing and must not take part in the comparison.
    // The other side is returned with the count it has, not reset to 1.
    if (a.count == 0) return b;
    if (b.count == 0) return a;
    // Equal timestamps keep a, so the order of the arguments decides such a tie. The count is 1,
    // as the fold of first leaves it.
    return chosen(b.timestamp < a.timestamp ? b : a, 1);
}

template <typename T>
data_point<T> combine_last(const data_point<T>& a, const data_point<T>& b)
{
    if (a.count == 0) return b;
    if (b.count == 0) return a;
    // The same test with the outcomes swapped: equal timestamps give b, the side that joins later,
    // just as the fold lets a later row replace an equally timed one.
    return chosen(b.timestamp < a.timestamp ? a : b, 1);
}

template <typename T>
data_point<T> combine_min(const data_point<T>& a, const data_point<T>& b)
{
    if (a.count == 0) return b;
    if (b.count == 0) return a;
    // b wins outright when a's value is the greater one; equal values are settled by time.
    const bool take_b = takes_b(greater(a.value, b.value), a.value, b.value, a.timestamp, b.timestamp);
    return chosen(take_b ? b : a, wrapping_add(a.count, b.count));
}

template <typename T>
data_point<T> combine_max(const data_point<T>& a, const data_point<T>& b)
{
    if (a.count == 0) return b;
    if (b.count == 0) return a;
    // Only the operands of greater are swapped against combine_min. The keys and times stay in a,
    // b order, because takes_b reads them by side.
    const bool take_b = takes_b(greater(b.value, a.value), a.value, b.value, a.timestamp, b.timestamp);
    return chosen(take_b ? b : a, wrapping_add(a.count, b.count));
}

template <typename T>
data_point<T> combine_abs_min(const data_point<T>& a, const data_point<T>& b)
{
    if (a.count == 0) return b;
    if (b.count == 0) return a;
    // The keys are magnitudes, so -5 and 5 tie and the earlier row wins. The point itself is
    // passed on, so the result keeps the sign of the chosen value.
    const bool take_b = takes_b(greater(magnitude(a.value), magnitude(b.value)), magnitude(a.value), magnitude(b.value),
                                a.timestamp, b.timestamp);
    return chosen(take_b ? b : a, wrapping_add(a.count, b.count));
}

template <typename T>
data_point<T> combine_abs_max(const data_point<T>& a, const data_point<T>& b)
{
    if (a.count == 0) return b;
    if (b.count == 0) return a;
    // Ties work as in combine_abs_min: with -5 at time 20 in a and 5 at time 10 in b, the result
    // is 5 at time 10.
    const bool take_b = takes_b(greater(magnitude(b.value), magnitude(a.value)), magnitude(a.value), magnitude(b.value),
                                a.timestamp, b.timestamp);
    return chosen(take_b ? b : a, wrapping_add(a.count, b.count));
}

// first and last compare timestamps and never values, so they also serve byte strings.
template data_point<shared_bytes> combine_first(const data_point<shared_bytes>&, const data_point<shared_bytes>&);
template data_point<double> combine_first(const data_point<double>&, const data_point<double>&);
template data_point<std::int64_t> combine_first(const data_point<std::int64_t>&, const data_point<std::int64_t>&);
template data_point<zdr::timespec> combine_first(const data_point<zdr::timespec>&, const data_point<zdr::timespec>&);
template data_point<shared_bytes> combine_last(const data_point<shared_bytes>&, const data_point<shared_bytes>&);
template data_point<double> combine_last(const data_point<double>&, const data_point<double>&);
template data_point<std::int64_t> combine_last(const data_point<std::int64_t>&, const data_point<std::int64_t>&);
template data_point<zdr::timespec> combine_last(const data_point<zdr::timespec>&, const data_point<zdr::timespec>&);
// The extremes need greater and magnitude for the value type. Neither has an overload for
// shared_bytes, so that type is not listed below.
#define ZDR_ORDERED_POINT_COMBINES(T)                                                                                  \
    template data_point<T> combine_min(const data_point<T>&, const data_point<T>&);                                    \
    template data_point<T> combine_max(const data_point<T>&, const data_point<T>&);                                    \
    template data_point<T> combine_abs_min(const data_point<T>&, const data_point<T>&);                                \
    template data_point<T> combine_abs_max(const data_point<T>&, const data_point<T>&);
ZDR_ORDERED_POINT_COMBINES(double)
ZDR_ORDERED_POINT_COMBINES(std::int64_t)
ZDR_ORDERED_POINT_COMBINES(zdr::timespec)
#undef ZDR_ORDERED_POINT_COMBINES

// ---------------------------------------------------------------------------

template <typename T>
adjacent_count_record<T> combine_adjacent_count(const adjacent_count_record<T>& a, const adjacent_count_record<T>& b)
{
    if (a.count == 0) return b;
    if (b.count == 0) return a;
    // The timestamp is that of a span's first row, and equal starts count a as the earlier span.
    // Only the starts are compared, so the two spans must not interleave: the join adds a single
    // boundary between them.
    const bool a_first = !(b.timestamp < a.timestamp);
    const adjacent_count_record<T>& earlier = a_first ? a : b;
    const adjacent_count_record<T>& later = a_first ? b : a;
    adjacent_count_record<T> r;
    r.count = wrapping_add(earlier.count, later.count);
    r.first = earlier.first;
    r.last = later.last;
    // The joined span starts where the earlier one does; a further merge orders it by this
    // timestamp.
    r.timestamp = earlier.timestamp;
    // The boundary between the spans is a pair of neighbours that neither side has counted. 1, 1,
    // 2 followed by 2, 3 has 1 + 1 changes and none at the boundary, so 2; followed by 5, 3 it has
    // 3.
    r.changes = wrapping_add(wrapping_add(later.changes, earlier.changes), differ(later.first, earlier.last) ? 1 : 0);
    return r;
}

template <typename T>
abs_changes_record<T> combine_abs_changes(const abs_changes_record<T>& a, const abs_changes_record<T>& b)
{
    if (a.count == 0) return b;
    if (b.count == 0) return a;
    // The same ordering as in combine_adjacent_count, with a first on equal starts.
    const bool a_first = !(b.timestamp < a.timestamp);
    const abs_changes_record<T>& earlier = a_first ? a : b;
    const abs_changes_record<T>& later = a_first ? b : a;
    abs_changes_record<T> r;
    r.count = wrapping_add(earlier.count, later.count);
    r.first = earlier.first;
    r.last = later.last;
    r.timestamp = earlier.timestamp;
    if constexpr (std::is_same_v<T, double>) {
        // The distance across the boundary, never negative: an earlier span ending at 7 and a
        // later one starting at 4 add 3. A NaN fails the comparison and comes out of the other
        // subtraction as NaN.
        const double step = later.first > earlier.last ? later.first - earlier.last : earlier.last - later.first;
        // Both sums are added before the step, the grouping the row fold uses too. Doubles round
        // at each addition, so another grouping could change the last bits.
        r.sum = (later.sum + earlier.sum) + step;
    } else {
        // The fold's rule: the larger value minus the smaller, wrapping, so
        // that two states merge to what one run over their rows gives.
        const std::int64_t step = kernels::distance_wrapping(later.first, earlier.last);
        // Wrapping addition gives the same result in any grouping, so the order of the terms is
        // free here.
        r.sum = wrapping_add(wrapping_add(step, later.sum), earlier.sum);
    }
    return r;
}

template adjacent_count_record<shared_bytes> combine_adjacent_count(const adjacent_count_record<shared_bytes>&,
                                                                    const adjacent_count_record<shared_bytes>&);
template adjacent_count_record<double> combine_adjacent_count(const adjacent_count_record<double>&,
                                                              const adjacent_count_record<double>&);
template adjacent_count_record<std::int64_t> combine_adjacent_count(const adjacent_count_record<std::int64_t>&,
                                                                    const adjacent_count_record<std::int64_t>&);
template adjacent_count_record<zdr::timespec> combine_adjacent_count(const adjacent_count_record<zdr::timespec>&,
                                                                     const adjacent_count_record<zdr::timespec>&);
// The step needs a subtraction and a sum of the value type, so only the two numeric types are
// instantiated, while adjacent_count needs no more than differ.
template abs_changes_record<double> combine_abs_changes(const abs_changes_record<double>&,
                                                        const abs_changes_record<double>&);
template abs_changes_record<std::int64_t> combine_abs_changes(const abs_changes_record<std::int64_t>&,
                                                              const abs_changes_record<std::int64_t>&);

// Although a is const, its vector is reached through a shared pointer and grows in place, so every
// state sharing it sees the new values. The result keeps a's timestamp; b's is dropped, and b's
// values follow a's whatever their times are.
template <typename T>
array_state<T> append_values(const array_state<T>& a, const array_state<T>& b)
{
    // Here the result shares b's vector instead, and nothing is copied or appended.
    if (!a.values || a.values->empty()) return b;
    if (b.values && !b.values->empty()) {
        auto& target = *a.values;
        // With one vector on both sides, the source range would lie inside the vector being grown,
        // and insert must not be given iterators into its own target. The copy avoids that: [1, 2]
        // joined with itself becomes [1, 2, 1, 2].
        if (a.values == b.values) {
            // The values as they were before the vector grows.
            const zdr::result_vector<T> snapshot = target;
            target.insert(target.end(), snapshot.begin(), snapshot.end());
        } else {
            target.insert(target.end(), b.values->begin(), b.values->end());
        }
    }
    return a;
}

template array_state<double> append_values(const array_state<double>&, const array_state<double>&);
template array_state<std::int64_t> append_values(const array_state<std::int64_t>&, const array_state<std::int64_t>&);
template array_state<zdr::timespec> append_values(const array_state<zdr::timespec>&, const array_state<zdr::timespec>&);
template array_state<std::shared_ptr<const zdr::buffer>>
append_values(const array_state<std::shared_ptr<const zdr::buffer>>&,
              const array_state<std::shared_ptr<const zdr::buffer>>&);
template array_state<string_result> append_values(const array_state<string_result>&, const array_state<string_result>&);
template array_state<zdr::slice> append_values(const array_state<zdr::slice>&, const array_state<zdr::slice>&);

// ---------------------------------------------------------------------------

template <typename K>
value_counts<K> merge_value_count_maps(const value_counts<K>& a, const value_counts<K>& b)
{
    // The larger map is copied and the smaller one looked up in it, which keeps the lookups few;
    // equal sizes copy b. The choice also decides the spelling of equal keys: where one side holds
    // 0.0 and the other -0.0, the copied side's key remains.
    const bool a_base = a.size() > b.size();
    const value_counts<K>& other = a_base ? b : a;
    value_counts<K> base;
    // Room for the case that no key is shared, so the map need not rehash while it is filled.
    base.reserve((a_base ? a : b).size() + other.size());
    for (const auto& entry : (a_base ? a : b)) base.emplace(entry);
    for (const auto& [key, n] : other) {
        // A new key starts at 0, so that new and known keys take the same addition: {1: 2, 3: 1}
        // and {3: 4} give {1: 2, 3: 5}.
        auto [it, inserted] = base.try_emplace(key, 0);
        it->second = wrapping_add(it->second, n);
    }
    return base;
}

template <typename K>
value_counts<K> merge_value_counts(const value_counts<K>& a, const value_counts<K>& b)
{
    // The test is on the total and not on the size: a map may have entries whose counts add up to
    // 0, and these are dropped with it. merge_value_count_maps has no such test and keeps them.
    if (value_counts_total(a) == 0) return b;
    if (value_counts_total(b) == 0) return a;
    return merge_value_count_maps(a, b);
}

#define ZDR_VALUE_COUNT_MERGES(K)                                                                                      \
    template value_counts<K> merge_value_count_maps(const value_counts<K>&, const value_counts<K>&);                   \
    template value_counts<K> merge_value_counts(const value_counts<K>&, const value_counts<K>&);
ZDR_VALUE_COUNT_MERGES(shared_bytes)
ZDR_VALUE_COUNT_MERGES(double)
ZDR_VALUE_COUNT_MERGES(std::int64_t)
ZDR_VALUE_COUNT_MERGES(zdr::timespec)
#undef ZDR_VALUE_COUNT_MERGES

template <typename T>
qdigest<T> combine_qdigest(const qdigest<T>& a, const qdigest<T>& b)
{
    if (a.counter == 0) return b;
    if (b.counter == 0) return a;
    // qdigest_merge changes its first argument, so the side with more cells is copied and the
    // other merged into it. Equal sizes copy a.
    if (a.cells.size() < b.cells.size()) {
        qdigest<T> r{b};
        qdigest_merge(r, a);
        return r;
    }
    qdigest<T> r{a};
    qdigest_merge(r, b);
    return r;
}

template qdigest<double> combine_qdigest(const qdigest<double>&, const qdigest<double>&);
template qdigest<std::int64_t> combine_qdigest(const qdigest<std::int64_t>&, const qdigest<std::int64_t>&);

// ---------------------------------------------------------------------------

tdigest_state combine_tdigest(const tdigest_state& a, const tdigest_state& b)
{
    // Emptiness goes by total weight, not by the number of centroids, the same test tdigest_kernel
    // makes before its first row.
    if (tdigest_total_weight(a) == 0) return b;
    if (tdigest_total_weight(b) == 0) return a;
    return tdigest_merge(a, b);
}

// ---------------------------------------------------------------------------

std::int8_t compare_blobs(byte_range x, byte_range y) noexcept
{
    // Order by unsigned bytes, with a prefix before the longer range: {1, 2} comes before {1, 2,
    // 0}, and {1, 3} after {1, 2, 9}.
    const std::size_t nx = x.size(), ny = y.size();
    const std::size_t n = std::min(nx, ny);
    // An empty range may have a null start, which memcmp must not be given even for zero bytes.
    if (n != 0) {
        const int c = std::memcmp(x.begin, y.begin, n);
        // memcmp promises only the sign of its result, so it is mapped to -1 or 1; narrowing the
        // int to int8 could lose it.
        if (c < 0) return -1;
        if (c > 0) return 1;
    }
    if (nx < ny) return -1;
    if (nx > ny) return 1;
    return 0;
}

} // namespace zdr::aggregation

namespace zdr::query {

namespace {
// The bytes of a block that begins with its own 32-bit size. A null pointer gives the empty range,
// which sorts before any block with bytes.
zdr::aggregation::byte_range block_range(const void* p) noexcept
{
    if (p == nullptr) return {};
    const auto* b = static_cast<const std::uint8_t*>(p);
    std::uint32_t size = 0;
    // Copied out rather than read through a cast pointer, since the block need not be aligned for
    // a 32-bit read.
    std::memcpy(&size, b, 4);
    // The size counts from the start of the block, so the range includes the four size bytes and
    // they take part in the comparison.
    return {b, b + size};
}
} // namespace

// A strict order for sorting or searching packed keys; blocks with the same bytes are equivalent.
// The size bytes come first, so the order is consistent but not that of the key values: on a
// little-endian machine a block of 256 bytes (0, 1, 0, 0) sorts before one of 8 bytes (8, 0, 0,
// 0).
bool packed_group_key_less(const void* a, const void* b) noexcept
{
    return zdr::aggregation::compare_blobs(block_range(a), block_range(b)) < 0;
}

} // namespace zdr::query
