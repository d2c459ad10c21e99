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
#include <cstdint>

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

// Timestamps ordered as one 128-bit key: the seconds above the nanoseconds,
// both signed (the nanoseconds biased so that they order as unsigned).
[[nodiscard]] constexpr __int128 timestamp_key(const zdr::timespec& t) noexcept
{
    const auto low = static_cast<std::uint64_t>(t.tv_nsec) ^ (std::uint64_t{1} << 63);
    return static_cast<__int128>(static_cast<unsigned __int128>(static_cast<__int128>(t.tv_sec)) << 64 | low);
}

// Below zero, zero or above zero as `a` is before, at or after `b`.
[[nodiscard]] constexpr int compare_timestamps(const zdr::timespec& a, const zdr::timespec& b) noexcept
{
    const __int128 x = timestamp_key(a);
    const __int128 y = timestamp_key(b);
    return (x > y) - (x < y);
}

[[nodiscard]] constexpr zdr::timespec merged_timestamp(const zdr::timespec& left, const zdr::timespec& right) noexcept
{
    if (left == right || zdr::is_null(right)) return left;
    if (zdr::is_null(left)) return right;
    return zdr::null_timespec;
}

} // namespace zdr::query::kernels
