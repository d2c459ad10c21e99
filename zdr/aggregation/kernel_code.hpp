// Aggregation kernel codes: the 25 ways in which partial aggregation states
// are built and merged. Several aggregation kinds share one code (sum and
// arithmetic_mean keep the same running sum, for example).
//
//  code  kinds
//   0    covariance, correlation, slope, row_number, time_weighted_avg, 52
//   1    abs_min, abs_min.$timestamp        13   min, min.$timestamp
//   2    abs_max, abs_max.$timestamp        14   none (the bare column)
//   3    adjacent_count                     15   product
//   4    array_accum                        16   approximate_median, qdigest
//   5    count                              17   skewness
//   6    first, first.$timestamp            18   spread
//   7    geometric_mean                     19   quadratic_mean, sum_of_squares
//   8    harmonic_mean                      20   arithmetic_mean, sum
//   9    distinct_count, median, histogram  21   sum_of_abs
//  10    kurtosis                           22   sum_of_abs_changes
//  11    last, last.$timestamp              23   tdigest
//  12    max, max.$timestamp                24   sample/population variance, stddev
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

#include "zdr/aggregation/aggregation_type.hpp"

namespace zdr::query {

inline constexpr std::size_t aggregation_kernel_count = 25;

// One empty kind per kernel code.
template <std::size_t Code>
struct kernel_kind {
    static constexpr std::size_t code = Code;
};

namespace detail {
template <std::size_t... I>
std::variant<kernel_kind<I>...> make_kernel_tag_type(std::index_sequence<I...>);
} // namespace detail

// The kernel descriptor: the index of the kind it holds is the kernel code.
using aggregation_kernel_tag =
    decltype(detail::make_kernel_tag_type(std::make_index_sequence<aggregation_kernel_count>{}));

// The kernel code of an aggregation code; none for 23 to 28, 35 to 37 and
// codes above 52.
[[nodiscard]] constexpr std::optional<std::uint8_t> kernel_code_of(std::uint8_t aggregation_code) noexcept
{
    switch (aggregation_code) {
    case 30:
    case 31:
    case 34:
    case 39:
    case 40:
    case 52: return 0;
    case 16:
    case 50: return 1;
    case 17:
    case 51: return 2;
    case 29: return 3;
    case 38: return 4;
    case 8: return 5;
    case 0:
    case 46: return 6;
    case 6: return 7;
    case 5: return 8;
    case 22:
    case 41:
    case 43: return 9;
    case 20: return 10;
    case 1:
    case 47: return 11;
    case 3:
    case 49: return 12;
    case 2:
    case 48: return 13;
    case 21: return 14;
    case 18: return 15;
    case 42:
    case 44: return 16;
    case 19: return 17;
    case 11: return 18;
    case 7:
    case 10: return 19;
    case 4:
    case 9: return 20;
    case 32: return 21;
    case 33: return 22;
    case 45: return 23;
    case 12:
    case 13:
    case 14:
    case 15: return 24;
    default: return std::nullopt;
    }
}

[[nodiscard]] constexpr std::optional<std::uint8_t> kernel_code_of(zdr::aggregation_type t) noexcept
{
    return kernel_code_of(static_cast<std::uint8_t>(t));
}

// The descriptor holding kernel code `code`; a code of 25 or more throws
// std::bad_variant_access.
[[nodiscard]] aggregation_kernel_tag make_kernel_tag(std::size_t code);

// The descriptor of an aggregation kind. A value that names no kind (23 to
// 28, 35 to 37, above 52) throws std::bad_variant_access.
[[nodiscard]] aggregation_kernel_tag aggregation_kernel_code(zdr::aggregation_type t);

} // namespace zdr::query
