// The one binary executor of the column operators: the kernel of an operator
// record for the pair of storages of its operands.
//
// The storage pair is chosen once per call. A pair has a kernel exactly when
// the record has an `apply` for the two value types; for every other pair the
// body drops out at compile time and the call answers 0xb1000022 without a
// column. The record's `apply` sees values only: a null on either side gives
// the null of the result's storage without calling it, and the one row of a
// broadcast operand is read (and tested for null) once.
//
// Included by the kernel family sources only, which instantiate it for
// their own records.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

#include "zdr/query_results/column/timestamped_column.hpp"
#include "zdr/query_results/kernels/executor/operation_result.hpp"
#include "zdr/query_results/kernels/executor/row_pairing.hpp"
#include "zdr/query_results/kernels/executor/unmatched_rows_vectors.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query::kernels {

template <typename Op, typename L, typename R>
concept binary_kernel = requires(const Op& op, const L& l, const R& r)
{
    op.apply(l, r);
};

template <typename Op, typename L, typename R>
using binary_output =
    std::remove_cvref_t<decltype(std::declval<const Op&>().apply(std::declval<const L&>(), std::declval<const R&>()))>;

// A record may also give, for a pair of value types, `apply_rows(l, r, o, n)`:
// rows [0, n) of both sides paired index by index into o, nulls included
// (the result's null where either side is null), each row what the null
// test and `apply` give it. The executor uses it wherever it pairs runs of
// rows.
template <typename Op, typename L, typename R, typename Out>
concept binary_rows_kernel = requires(const Op& op, const L* l, const R* r, Out* o, std::size_t n)
{
    op.apply_rows(l, r, o, n);
};

// A record may give, for a column of L against one row of R that is not
// null, `apply_rows_with_right(l, n, r, null, out)`: rows [0, n) of l each
// paired with r, appended to the (empty) output values, each what the null
// test and `apply` give it (`null` for a null row); and the same with the
// sides swapped, `apply_rows_with_left(l, r, n, null, out)`. The executor
// uses them for broadcasts, in place of a call of `apply` per row.
template <typename Op, typename L, typename R, typename Out>
concept broadcast_right_kernel = requires(const Op& op, const L* l, std::size_t n, const R& r, const Out& null,
                                          column_vector<Out>& out)
{
    op.apply_rows_with_right(l, n, r, null, out);
};

template <typename Op, typename L, typename R, typename Out>
concept broadcast_left_kernel = requires(const Op& op, const L& l, const R* r, std::size_t n, const Out& null,
                                         column_vector<Out>& out)
{
    op.apply_rows_with_left(l, r, n, null, out);
};

namespace detail {

// The rows from which `a` and `b` differ: the length of their common prefix,
// compared byte for byte a block at a time (two timestamps equal exactly when
// their bytes are, the struct having no padding).
[[nodiscard]] inline std::size_t equal_timestamp_prefix(const zdr::timespec* a, const zdr::timespec* b,
                                                        std::size_t n) noexcept
{
    static_assert(sizeof(zdr::timespec) == 2 * sizeof(std::int64_t));
    constexpr std::size_t block = 64;
    std::size_t p = 0;
    while (n - p >= block && std::memcmp(a + p, b + p, block * sizeof(zdr::timespec)) == 0) p += block;
    while (p < n && a[p] == b[p]) ++p;
    return p;
}

// Rows [from, to) of both sides, paired index by index into the output rows
// of the same index (values only; the caller writes the timestamps).
template <typename Op, typename Out, typename L, typename R>
inline void pair_values(const Op& op, const L* lv, const R* rv, Out* o, std::size_t from, std::size_t to)
{
    if constexpr (binary_rows_kernel<Op, L, R, Out>) {
        op.apply_rows(lv + from, rv + from, o + from, to - from);
    } else {
        const Out null = null_storage_value<Out>();
        const auto one = [&](std::size_t m) {
            o[m] = is_null_value(lv[m]) || is_null_value(rv[m]) ? null : op.apply(lv[m], rv[m]);
        };
        // Blocks of a fixed row count, which the compiler unrolls (and
        // vectorises where the operator allows) without a bound check per row.
        constexpr std::size_t block = 16;
        std::size_t m = from;
        for (; to - m >= block; m += block)
            for (std::size_t b = 0; b < block; ++b) one(m + b);
        for (; m < to; ++m) one(m);
    }
}

// Row m of n in `values`. A byte-string row is a handle to a buffer
// object, which points to the bytes: two reads elsewhere in memory, the
// second waiting on the first. So for those, loops over many rows ask here
// for the object of a row further ahead than the row whose bytes they ask
// for, so that the reads of several rows overlap. (The row is returned, not
// only looked ahead of: g++ drops a call of a function that does nothing
// but prefetch.)
template <typename V>
[[nodiscard]] inline const V& row_reading_ahead(const V* values, std::size_t m, std::size_t n) noexcept
{
    if constexpr (std::is_same_v<V, buffer_handle>) {
        constexpr std::size_t object_distance = 32;
        constexpr std::size_t bytes_distance = 16;
        if (m + object_distance < n) __builtin_prefetch(values[m + object_distance].get());
        if (m + bytes_distance < n)
            if (const buffer* b = values[m + bytes_distance].get(); b != nullptr) __builtin_prefetch(b->data());
    }
    return values[m];
}

// Writes value(0) ... value(n - 1) as the n values of `values` (empty
// before). Plain values go into storage sized once, which the column
// allocator leaves unwritten, through a pointer; values with a constructor
// (shared handles) are constructed in place, so that no row is first made
// empty and then replaced.
template <typename Out, typename Value>
inline void write_values(column_vector<Out>& values, std::size_t n, Value&& value)
{
    if constexpr (std::is_trivially_copyable_v<Out>) {
        values.resize(n);
        Out* o = values.data();
        for (std::size_t m = 0; m < n; ++m) o[m] = value(m);
    } else {
        values.reserve(n);
        for (std::size_t m = 0; m < n; ++m) values.push_back(value(m));
    }
}

// Rows [0, n) of one side of a merge, none of which has a match: each
// not-null row gives (its time, null), written from `ot` and `o`; a null row
// gives nothing. Returns the rows written.
template <typename Out, typename V>
[[nodiscard]] inline std::size_t unmatched_rows(const zdr::timespec* t, const V* v, std::size_t n, zdr::timespec* ot,
                                                Out* o, const Out& null)
{
    std::size_t k = 0;
    std::size_t m = 0;
#if defined(ZDR_MERGE_VECTORS)
    if constexpr (merge_vector_value<V> && sizeof(Out) == 8 && std::is_trivially_copyable_v<Out>)
        if (merge_vectors_available()) m = unmatched_rows_vectors(t, v, n, ot, o, null, k);
#endif
    for (; m < n; ++m) {
        ot[k] = t[m];
        o[k] = null;
        k += static_cast<std::size_t>(!is_null_value(v[m]));
    }
    return k;
}

// Row w / 2 of `rows`, for a walk that counts rows in half rows (w even):
// the byte offset of a row is then w times half the row's size, which the
// addressing of one instruction scales for every size the walks below
// meet (8 and 16 bytes), so a walk keeps one counter per array it reads or
// writes and no multiplication per row.
template <typename T>
[[nodiscard]] inline const T& half_row(const T* rows, std::size_t w) noexcept
{
    static_assert(sizeof(T) % 2 == 0);
    return *reinterpret_cast<const T*>(reinterpret_cast<const char*>(rows) + w * (sizeof(T) / 2));
}

template <typename T>
[[nodiscard]] inline T& half_row(T* rows, std::size_t w) noexcept
{
    static_assert(sizeof(T) % 2 == 0);
    return *reinterpret_cast<T*>(reinterpret_cast<char*>(rows) + w * (sizeof(T) / 2));
}

// One block of a merge where one operand ("all") is expected to have every
// time of the other ("some") over the block: rows [a, a + rows) of `all`
// each give one output row (its time; paired with the row of `some` at the
// same time, else unmatched), the merge's steps exactly as long as no row
// of `some` comes before the row of `all` it is compared with. Each row
// costs one test of equality and, when unequal, one of that order, both
// branches that go the same way while the block holds. After the block the
// counters move past it and true is returned; at a row of `some` that comes
// first, nothing counts (the rows written are written over later) and false
// is returned. Every step takes a row of `all`, and `rows` is at most what
// is left of either side, so no row of `some` is read past its end.
// `AllIsLeft` keeps the operator's operands in their order.
//
// The walk runs at about three cycles a row, near what the processor
// issues for its instructions. Forms measured slower on an AVX-512
// processor: groups of eight rows of `all` matched against the next eight
// of `some` in registers (each group waits for the one before to find
// where `some` stands, and finding a group's matches alone costs as much
// as the whole walk); two halves of a block walked side by side; a walk
// that only marks the matched rows, followed by a pass of vector
// compresses (which alone cost more than the walk's writes).
template <bool AllIsLeft, typename Op, typename Out, typename A, typename S>
[[nodiscard]] inline bool merge_superset_block(const Op& op, const zdr::timespec* at, const A* av, std::size_t& a,
                                               const zdr::timespec* st, const S* sv, std::size_t& s, zdr::timespec* ot,
                                               Out* o, std::size_t& k, std::size_t rows)
{
    const Out null = null_storage_value<Out>();
    std::size_t aw = 2 * a;
    std::size_t sw = 2 * s;
    std::size_t kw = 2 * k;
    const std::size_t aw_end = 2 * (a + rows);
    do {
        const zdr::timespec& t = half_row(at, aw);
        const zdr::timespec& u = half_row(st, sw);
        const A& x = half_row(av, aw);
        half_row(ot, kw) = t;
        if (t.tv_sec == u.tv_sec && t.tv_nsec == u.tv_nsec) [[likely]] {
            const S& y = half_row(sv, sw);
            if constexpr (AllIsLeft)
                half_row(o, kw) = is_null_value(x) || is_null_value(y) ? null : op.apply(x, y);
            else
                half_row(o, kw) = is_null_value(y) || is_null_value(x) ? null : op.apply(y, x);
            kw += 2;
            sw += 2;
        } else {
            if (u.tv_sec < t.tv_sec || (u.tv_sec == t.tv_sec && u.tv_nsec < t.tv_nsec)) return false;
            half_row(o, kw) = null;
            kw += is_null_value(x) ? 0 : 2;
        }
        aw += 2;
    } while (aw != aw_end);
    a += rows;
    s = sw / 2;
    k = kw / 2;
    return true;
}

// Past the first difference, a block of timestamps equal byte for byte
// still pairs without the merge's comparison and branch per row: rows
// [i, i + Block) of the left side with [j, j + Block) of the right, written
// from k. False (nothing written) when less than a block is left of a side
// or the blocks' times differ.
template <std::size_t Block, typename Op, typename Out, typename L, typename R>
[[nodiscard, gnu::always_inline]] inline bool pair_equal_block(const Op& op, const zdr::timespec* lt, const L* lv,
                                                               std::size_t& i, std::size_t nl, const zdr::timespec* rt,
                                                               const R* rv, std::size_t& j, std::size_t nr,
                                                               zdr::timespec* ot, Out* o, std::size_t& k)
{
    if (!(nl - i >= Block && nr - j >= Block && lt[i] == rt[j] && lt[i + Block - 1] == rt[j + Block - 1] &&
          std::memcmp(lt + i, rt + j, Block * sizeof(zdr::timespec)) == 0))
        return false;
    const Out null = null_storage_value<Out>();
    const zdr::timespec* tb = lt + i;
    const L* lb = lv + i;
    const R* rb = rv + j;
    zdr::timespec* otb = ot + k;
    Out* ob = o + k;
    if constexpr (binary_rows_kernel<Op, L, R, Out>) {
        std::memcpy(otb, tb, Block * sizeof(zdr::timespec));
        op.apply_rows(lb, rb, ob, Block);
    } else {
        for (std::size_t m = 0; m < Block; ++m) {
            otb[m] = tb[m];
            ob[m] = is_null_value(lb[m]) || is_null_value(rb[m]) ? null : op.apply(lb[m], rb[m]);
        }
    }
    i += Block;
    j += Block;
    k += Block;
    return true;
}

// `steps` single steps of the merge from rows i of the left side and j of
// the right, written from k (steps at most what is left of either side).
// Each takes a row of one side at least, so no end test per step. A step's
// cost is its instruction count (the side taken is a branch, predicted
// where the sides alternate regularly; a branchless step was slower, each
// waiting on the one before), so the steps walk pointers and read each
// field once, which keeps them all in registers.
template <typename Op, typename Out, typename L, typename R>
[[gnu::always_inline]] inline void
merge_single_steps(const Op& op, const zdr::timespec* lt, const L* lv, std::size_t& i, const zdr::timespec* rt,
                   const R* rv, std::size_t& j, zdr::timespec* ot, Out* o, std::size_t& k, std::size_t steps)
{
    const Out null = null_storage_value<Out>();
    const zdr::timespec* lp = lt + i;
    const zdr::timespec* rp = rt + j;
    const L* lvp = lv + i;
    const R* rvp = rv + j;
    zdr::timespec* to_time = ot + k;
    Out* to_value = o + k;
    do {
        // Seconds, then nanoseconds, both signed: the order of
        // timestamp_key in two word comparisons.
        const std::int64_t ls = lp->tv_sec;
        const std::int64_t rs = rp->tv_sec;
        const std::int64_t ln = lp->tv_nsec;
        const std::int64_t rn = rp->tv_nsec;
        if (ls < rs || (ls == rs && ln < rn)) {
            // An unmatched row: its time and a null, kept when its own
            // value is not null.
            *to_time = *lp;
            *to_value = null;
            const std::size_t keep = is_null_value(*lvp) ? 0 : 1;
            to_time += keep;
            to_value += keep;
            ++lp;
            ++lvp;
        } else if (ls == rs && ln == rn) {
            *to_time = *lp;
            *to_value = is_null_value(*lvp) || is_null_value(*rvp) ? null : op.apply(*lvp, *rvp);
            ++to_time;
            ++to_value;
            ++lp;
            ++lvp;
            ++rp;
            ++rvp;
        } else {
            *to_time = *rp;
            *to_value = null;
            const std::size_t keep = is_null_value(*rvp) ? 0 : 1;
            to_time += keep;
            to_value += keep;
            ++rp;
            ++rvp;
        }
    } while (--steps != 0);
    i = static_cast<std::size_t>(lp - lt);
    j = static_cast<std::size_t>(rp - rt);
    k = static_cast<std::size_t>(to_time - ot);
}

// Where one operand has every time of the other (a sparse column against a
// dense one, as half-matched operands are), blocks of the dense one merge a
// row per step with fewer tests and branches than single steps
// (merge_superset_block). A block that turns out otherwise is done again in
// single steps, and the next try waits twice as many blocks of single steps
// as the last one, up to 64: operands that are not so pay little for the
// tries.
class superset_tries {
public:
    static constexpr std::size_t block = 256;

    // True when a block of either side merged (the counters past it).
    template <typename Op, typename Out, typename L, typename R>
    [[nodiscard, gnu::always_inline]] bool merge(const Op& op, const zdr::timespec* lt, const L* lv, std::size_t& i,
                                                 std::size_t nl, const zdr::timespec* rt, const R* rv, std::size_t& j,
                                                 std::size_t nr, zdr::timespec* ot, Out* o, std::size_t& k)
    {
        if (wait_ == 0) {
            const std::size_t rows = std::min({nl - i, nr - j, block});
            if (merge_superset_block<true>(op, lt, lv, i, rt, rv, j, ot, o, k, rows) ||
                merge_superset_block<false>(op, rt, rv, j, lt, lv, i, ot, o, k, rows)) {
                backoff_ = 1;
                return true;
            }
            backoff_ = std::min<std::size_t>(2 * backoff_, 64);
            wait_ = backoff_;
        }
        --wait_;
        return false;
    }

private:
    std::size_t wait_ = 0;
    std::size_t backoff_ = 1;
};

// The merge pairing, apart from the others so that each loop keeps the
// operator's apply inlined (and its steps inlined into the loop, which keeps
// the counters in registers).
template <typename Op, typename Out, typename L, typename R>
void merge_rows(const Op& op, const timestamped_values<L>& left, const timestamped_values<R>& right,
                timestamped_values<Out>& out)
{
    const std::size_t nl = left.size();
    const std::size_t nr = right.size();
    const Out null = null_storage_value<Out>();
    const zdr::timespec* lt = left.timestamps.data();
    const zdr::timespec* rt = right.timestamps.data();
    const L* lv = left.values.data();
    const R* rv = right.values.data();

    // Two columns of one read share most timestamps, often all of them. Up
    // to their first difference the rows pair index by index; when there is
    // none, every row pairs and the result's times are the left operand's,
    // which it shares instead of copying.
    const std::size_t common = std::min(nl, nr);
    const std::size_t prefix =
        left.timestamps.shares_with(right.timestamps) ? common : equal_timestamp_prefix(lt, rt, common);
    if (prefix == nl && prefix == nr) {
        out.timestamps = left.timestamps;
        out.values.resize(nl);
        pair_values(op, lv, rv, out.values.data(), 0, nl);
        return;
    }

    out.timestamps.resize(nl + nr);
    out.values.resize(nl + nr);
    zdr::timespec* ot = out.timestamps.data();
    Out* o = out.values.data();
    std::copy(lt, lt + prefix, ot);
    pair_values(op, lv, rv, o, 0, prefix);
    std::size_t i = prefix;
    std::size_t j = prefix;
    std::size_t k = prefix;
    // A block that differs is followed by a block of single steps before the
    // next try, so operands that share few timestamps pay two comparisons per
    // block.
    constexpr std::size_t block = 64;
    constexpr bool superset_walk = std::is_trivially_copyable_v<L> && std::is_trivially_copyable_v<R> &&
                                   std::is_trivially_copyable_v<Out> && sizeof(L) % 2 == 0 && sizeof(R) % 2 == 0 &&
                                   sizeof(Out) % 2 == 0;
    superset_tries superset;
    while (i < nl && j < nr) {
        if (pair_equal_block<block>(op, lt, lv, i, nl, rt, rv, j, nr, ot, o, k)) continue;
        if constexpr (superset_walk) {
            if (superset.merge(op, lt, lv, i, nl, rt, rv, j, nr, ot, o, k)) continue;
        }
        merge_single_steps(op, lt, lv, i, rt, rv, j, ot, o, k, std::min({nl - i, nr - j, block}));
    }
    // What is left of one side has no match: a branch on each row's null
    // would be mispredicted wherever nulls fall irregularly, so every row is
    // written and the next one written over it when it is null.
    if (i < nl) k += unmatched_rows(lt + i, lv + i, nl - i, ot + k, o + k, null);
    if (j < nr) k += unmatched_rows(rt + j, rv + j, nr - j, ot + k, o + k, null);
    out.timestamps.resize(k);
    out.values.resize(k);
}

// The output values are sized once (the row count, or both counts for a
// merge, cut to the rows written) and written through pointers: no growth
// check per row. Where the result's rows have exactly the times of an
// operand (a broadcast, a merge of equal times), it shares that operand's
// times instead of copying them.
template <typename Op, typename Out, typename L, typename R>
void pair_rows(const Op& op, row_pairing pairing, const timestamped_values<L>& left, const timestamped_values<R>& right,
               timestamped_values<Out>& out)
{
    const std::size_t nl = left.size();
    const std::size_t nr = right.size();
    const Out null = null_storage_value<Out>();

    switch (pairing) {
    case row_pairing::one_row: {
        const L& l = left.values[0];
        const R& r = right.values[0];
        out.push_back(merged_timestamp(left.timestamps[0], right.timestamps[0]),
                      is_null_value(l) || is_null_value(r) ? null : op.apply(l, r));
        return;
    }
    case row_pairing::broadcast_left: {
        out.timestamps = right.timestamps;
        const L& l = left.values[0];
        const R* rv = right.values.data();
        if (is_null_value(l)) {
            write_values(out.values, nr, [&](std::size_t) { return null; });
            return;
        }
        if constexpr (broadcast_left_kernel<Op, L, R, Out>) {
            op.apply_rows_with_left(l, rv, nr, null, out.values);
            return;
        }
        write_values(out.values, nr, [&](std::size_t j) {
            const R& r = row_reading_ahead(rv, j, nr);
            return is_null_value(r) ? null : op.apply(l, r);
        });
        return;
    }
    case row_pairing::broadcast_right: {
        out.timestamps = left.timestamps;
        const R& r = right.values[0];
        const L* lv = left.values.data();
        if (is_null_value(r)) {
            write_values(out.values, nl, [&](std::size_t) { return null; });
            return;
        }
        if constexpr (broadcast_right_kernel<Op, L, R, Out>) {
            op.apply_rows_with_right(lv, nl, r, null, out.values);
            return;
        }
        write_values(out.values, nl, [&](std::size_t i) {
            const L& l = row_reading_ahead(lv, i, nl);
            return is_null_value(l) ? null : op.apply(l, r);
        });
        return;
    }
    case row_pairing::merge: merge_rows(op, left, right, out); return;
    }
}

} // namespace detail

// Makes the result column of `type`, takes its storage of the kernel's output
// values (std::bad_variant_access for another) and pairs the rows into it. A
// pairing the row counts do not allow throws an internal error before
// anything is made.
template <typename Op, typename L, typename R>
[[nodiscard]] operation_result run_binary_kernel(const Op& op, std::int32_t type, row_pairing pairing,
                                                 const timestamped_values<L>& left, const timestamped_values<R>& right)
{
    const bool one_left = left.size() == 1;
    const bool one_right = right.size() == 1;
    if ((pairing == row_pairing::one_row && !(one_left && one_right)) ||
        (pairing == row_pairing::broadcast_left && !one_left) ||
        (pairing == row_pairing::broadcast_right && !one_right))
        throw_internal_error("row pairing does not match the operands' row counts");
    using Out = binary_output<Op, L, R>;
    operation_result result{zdr_e_ok, make_timestamped_column(type)};
    auto& out = std::get<timestamped_values<Out>>(result.column->values);
    detail::pair_rows(op, pairing, left, right, out);
    return result;
}

// The kernel of `op` for the storages of `left` and `right`, or 0xb1000022
// without a column when the record has none for that pair.
template <typename Op>
[[nodiscard]] operation_result run_binary(const Op& op, std::int32_t type, row_pairing pairing,
                                          const column_store& left, const column_store& right)
{
    return std::visit(
        [&](const auto& l, const auto& r) -> operation_result {
            using L = typename std::remove_cvref_t<decltype(l)>::value_type;
            using R = typename std::remove_cvref_t<decltype(r)>::value_type;
            if constexpr (binary_kernel<Op, L, R>)
                return run_binary_kernel(op, type, pairing, l, r);
            else
                return incompatible_operands(right);
        },
        left, right);
}

} // namespace zdr::query::kernels
