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

namespace zdr::query::kernels {

template <typename Op, typename L, typename R>
concept binary_kernel = requires(const Op& op, const L& l, const R& r)
{
    op.apply(l, r);
};

template <typename Op, typename L, typename R>
using binary_output =
    std::remove_cvref_t<decltype(std::declval<const Op&>().apply(std::declval<const L&>(), std::declval<const R&>()))>;

namespace detail {

// The merge pairing, apart from the others so that each loop keeps the
// operator's apply inlined.
template <typename Op, typename Out, typename L, typename R>
void merge_rows(const Op& op, const timestamped_values<L>& left, const timestamped_values<R>& right,
                timestamped_values<Out>& out)
{
    const std::size_t nl = left.size();
    const std::size_t nr = right.size();
    const Out null = null_storage_value<Out>();
    out.timestamps.resize(nl + nr);
    out.values.resize(nl + nr);
    zdr::timespec* ot = out.timestamps.data();
    Out* o = out.values.data();
    const zdr::timespec* lt = left.timestamps.data();
    const zdr::timespec* rt = right.timestamps.data();
    const L* lv = left.values.data();
    const R* rv = right.values.data();
    std::size_t i = 0;
    std::size_t j = 0;
    std::size_t k = 0;
    // Two columns of one read share most timestamps: where a block of
    // them is equal byte for byte, the rows pair without the merge's
    // comparison and branch per row. A block that differs is tried again
    // only a block of rows later, so operands that share few timestamps
    // pay two comparisons per block.
    constexpr std::size_t block = 64;
    std::size_t steps_to_next_try = 0;
    while (i < nl && j < nr) {
        if (steps_to_next_try == 0 && nl - i >= block && nr - j >= block) {
            if (lt[i] == rt[j] && lt[i + block - 1] == rt[j + block - 1] &&
                std::memcmp(lt + i, rt + j, block * sizeof(zdr::timespec)) == 0) {
                const zdr::timespec* tb = lt + i;
                const L* lb = lv + i;
                const R* rb = rv + j;
                zdr::timespec* otb = ot + k;
                Out* ob = o + k;
                for (std::size_t m = 0; m < block; ++m) {
                    otb[m] = tb[m];
                    ob[m] = is_null_value(lb[m]) || is_null_value(rb[m]) ? null : op.apply(lb[m], rb[m]);
                }
                i += block;
                j += block;
                k += block;
                continue;
            }
            steps_to_next_try = block;
        }
        if (steps_to_next_try > 0) --steps_to_next_try;
        const int order = compare_timestamps(lt[i], rt[j]);
        if (order == 0) {
            ot[k] = lt[i];
            o[k] = is_null_value(lv[i]) || is_null_value(rv[j]) ? null : op.apply(lv[i], rv[j]);
            ++k;
            ++i;
            ++j;
        } else if (order < 0) {
            if (!is_null_value(lv[i])) {
                ot[k] = lt[i];
                o[k++] = null;
            }
            ++i;
        } else {
            if (!is_null_value(rv[j])) {
                ot[k] = rt[j];
                o[k++] = null;
            }
            ++j;
        }
    }
    for (; i < nl; ++i)
        if (!is_null_value(lv[i])) {
            ot[k] = lt[i];
            o[k++] = null;
        }
    for (; j < nr; ++j)
        if (!is_null_value(rv[j])) {
            ot[k] = rt[j];
            o[k++] = null;
        }
    out.timestamps.resize(k);
    out.values.resize(k);
}

// The output is sized once (the row count, or both counts for a merge, cut
// to the rows written) and written through pointers: no growth check per row.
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
        out.timestamps.assign(right.timestamps.begin(), right.timestamps.end());
        out.values.resize(nr);
        Out* o = out.values.data();
        const L& l = left.values[0];
        const R* rv = right.values.data();
        if (is_null_value(l)) {
            for (std::size_t j = 0; j < nr; ++j) o[j] = null;
            return;
        }
        for (std::size_t j = 0; j < nr; ++j) o[j] = is_null_value(rv[j]) ? null : op.apply(l, rv[j]);
        return;
    }
    case row_pairing::broadcast_right: {
        out.timestamps.assign(left.timestamps.begin(), left.timestamps.end());
        out.values.resize(nl);
        Out* o = out.values.data();
        const R& r = right.values[0];
        const L* lv = left.values.data();
        if (is_null_value(r)) {
            for (std::size_t i = 0; i < nl; ++i) o[i] = null;
            return;
        }
        for (std::size_t i = 0; i < nl; ++i) o[i] = is_null_value(lv[i]) ? null : op.apply(lv[i], r);
        return;
    }
    case row_pairing::merge: merge_rows(op, left, right, out); return;
    }
}

} // namespace detail

// Makes the result column of `type`, takes its storage of the kernel's output
// values (std::bad_variant_access for another) and pairs the rows into it. A
// pairing the row counts do not allow throws std::invalid_argument before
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
        throw std::invalid_argument("row pairing does not match the operands' row counts");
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
