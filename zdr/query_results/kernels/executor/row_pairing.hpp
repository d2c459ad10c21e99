// How a binary column operator pairs the rows of its operands, chosen from
// their row counts once per call.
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
// A row value is null when either side is null. No rows counts as "not one
// row": an empty operand against a one-row operand is a broadcast, against
// anything else a merge.
#pragma once

#include <cstddef>

#include "zdr/time/timespec.hpp"

namespace zdr::query::kernels {

enum class row_pairing {
    one_row,
    broadcast_left,
    broadcast_right,
    merge,
};

inline constexpr std::size_t row_pairing_count = 4;

[[nodiscard]] constexpr row_pairing pairing_for(std::size_t left_rows, std::size_t right_rows) noexcept
{
    if (left_rows == 1 && right_rows == 1) return row_pairing::one_row;
    if (left_rows == 1) return row_pairing::broadcast_left;
    if (right_rows == 1) return row_pairing::broadcast_right;
    return row_pairing::merge;
}

[[nodiscard]] constexpr zdr::timespec merged_timestamp(const zdr::timespec& left, const zdr::timespec& right) noexcept
{
    if (left == right || zdr::is_null(right)) return left;
    if (zdr::is_null(left)) return right;
    return zdr::null_timespec;
}

} // namespace zdr::query::kernels
