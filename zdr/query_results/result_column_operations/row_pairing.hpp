// How the binary column operators pair the rows of their operands. Included
// only by the kernel sources, which instantiate the templates for their own
// storage pairs.
//
//   one_row          both operands have one row: one output row, at the
//                    merged timestamp (the left one when both are equal or
//                    the right one is null, else the right one when the left
//                    is null, else the null timestamp).
//   broadcast_left   the left operand's one row meets every right row, at
//                    that row's timestamp (the one row's timestamp unused).
//   broadcast_right  the same with the sides swapped; the one row stays on
//                    its own side of the operator.
//   merge            both operands taken as ordered by timestamp: rows of
//                    equal timestamps pair in order; an unmatched row gives
//                    (its timestamp, null) when its value is not null and
//                    nothing otherwise.
//
// A row value is null when either side is null. The result is reserved once
// for (left rows + right rows).
#pragma once

#include <cstddef>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <variant>

#include "zdr/query_results/result_column_operations/operation_result.hpp"
#include "zdr/query_results/timestamped_column.hpp"

namespace zdr::query::detail {

enum class row_pairing {
    one_row,
    broadcast_left,
    broadcast_right,
    merge,
};

template <typename Value>
[[nodiscard]] inline Value output_null() noexcept
{
    if constexpr (std::is_same_v<Value, double>)
        return std::numeric_limits<double>::quiet_NaN();
    else if constexpr (std::is_same_v<Value, std::int64_t>)
        return int64_null;
    else
        return zdr::null_timespec;
}

[[nodiscard]] inline zdr::timespec merged_timestamp(const zdr::timespec& left, const zdr::timespec& right) noexcept
{
    if (left == right || zdr::is_null(right)) return left;
    if (zdr::is_null(left)) return right;
    return zdr::null_timespec;
}

// Pairs the rows of `left` and `right` into `out`. `op(l, r)` gives the value
// of two non-null values.
template <typename Out, typename L, typename R, typename Op>
void pair_rows(row_pairing pairing, const timestamped_values<L>& left, const timestamped_values<R>& right,
               timestamped_values<Out>& out, Op op)
{
    const std::size_t nl = left.size();
    const std::size_t nr = right.size();
    out.reserve(nl + nr);
    const Out null = output_null<Out>();

    switch (pairing) {
    case row_pairing::one_row: {
        const auto& l = left.values[0];
        const auto& r = right.values[0];
        const bool is_null = is_null_value(l) || is_null_value(r);
        out.push_back(merged_timestamp(left.timestamps[0], right.timestamps[0]), is_null ? null : op(l, r));
        return;
    }
    case row_pairing::broadcast_left: {
        const L l = left.values[0];
        if (is_null_value(l)) {
            for (std::size_t j = 0; j < nr; ++j) out.push_back(right.timestamps[j], null);
            return;
        }
        for (std::size_t j = 0; j < nr; ++j) {
            const auto& r = right.values[j];
            out.push_back(right.timestamps[j], is_null_value(r) ? null : op(l, r));
        }
        return;
    }
    case row_pairing::broadcast_right: {
        const R r = right.values[0];
        if (is_null_value(r)) {
            for (std::size_t i = 0; i < nl; ++i) out.push_back(left.timestamps[i], null);
            return;
        }
        for (std::size_t i = 0; i < nl; ++i) {
            const auto& l = left.values[i];
            out.push_back(left.timestamps[i], is_null_value(l) ? null : op(l, r));
        }
        return;
    }
    case row_pairing::merge: {
        std::size_t i = 0;
        std::size_t j = 0;
        while (i < nl && j < nr) {
            const auto& tl = left.timestamps[i];
            const auto& tr = right.timestamps[j];
            if (tl == tr) {
                const auto& l = left.values[i];
                const auto& r = right.values[j];
                out.push_back(tl, is_null_value(l) || is_null_value(r) ? null : op(l, r));
                ++i;
                ++j;
            } else if (tl < tr) {
                if (!is_null_value(left.values[i])) out.push_back(tl, null);
                ++i;
            } else {
                if (!is_null_value(right.values[j])) out.push_back(tr, null);
                ++j;
            }
        }
        for (; i < nl; ++i)
            if (!is_null_value(left.values[i])) out.push_back(left.timestamps[i], null);
        for (; j < nr; ++j)
            if (!is_null_value(right.values[j])) out.push_back(right.timestamps[j], null);
        return;
    }
    }
}

// Makes the result column of `type`, takes its `Out` storage (throws
// std::bad_variant_access for another) and pairs the rows into it. A
// pairing that needs a one-row operand the counts do not give throws
// std::invalid_argument before anything is made.
template <typename Out, typename L, typename R, typename Op>
[[nodiscard]] operation_result run_kernel(std::int32_t type, row_pairing pairing, const timestamped_values<L>& left,
                                          const timestamped_values<R>& right, Op op)
{
    const bool one_left = left.size() == 1;
    const bool one_right = right.size() == 1;
    if ((pairing == row_pairing::one_row && !(one_left && one_right)) ||
        (pairing == row_pairing::broadcast_left && !one_left) ||
        (pairing == row_pairing::broadcast_right && !one_right))
        throw std::invalid_argument("row pairing does not match the operands' row counts");
    operation_result result{zdr_e_ok, make_timestamped_column(type)};
    auto& out = std::get<timestamped_values<Out>>(result.column->values);
    pair_rows(pairing, left, right, out, op);
    return result;
}

// The pairing the binary drivers choose for two row counts.
[[nodiscard]] constexpr row_pairing pairing_for(std::size_t left_rows, std::size_t right_rows) noexcept
{
    if (left_rows == 1 && right_rows == 1) return row_pairing::one_row;
    if (left_rows == 1) return row_pairing::broadcast_left;
    if (right_rows == 1) return row_pairing::broadcast_right;
    return row_pairing::merge;
}

} // namespace zdr::query::detail
