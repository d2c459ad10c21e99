// Aggregation kernel codes: the 25 ways in which partial aggregation states
// are built and merged. Several aggregation kinds share one code (sum and
// arithmetic_mean keep the same running sum, for example); the codes travel
// in the descriptors of aggregate reads and never change.
//
//  code  kernel              kinds
//   0    two_columns         covariance, correlation, slope, row_number,
//                            time_weighted_avg, unnamed (computed elsewhere)
//   1    abs_min             abs_min, abs_min.$timestamp
//   2    abs_max             abs_max, abs_max.$timestamp
//   3    adjacent_count      adjacent_count
//   4    array_accum         array_accum
//   5    count               count
//   6    first               first, first.$timestamp
//   7    geometric_mean      geometric_mean
//   8    harmonic_mean       harmonic_mean
//   9    value_counts        distinct_count, median, histogram
//  10    kurtosis            kurtosis
//  11    last                last, last.$timestamp
//  12    max                 max, max.$timestamp
//  13    min                 min, min.$timestamp
//  14    none                none (the bare column)
//  15    product             product
//  16    qdigest             approximate_median, qdigest
//  17    skewness            skewness
//  18    spread              spread
//  19    sum_of_squares      quadratic_mean, sum_of_squares
//  20    sum                 arithmetic_mean, sum
//  21    sum_of_abs          sum_of_abs
//  22    sum_of_abs_changes  sum_of_abs_changes
//  23    tdigest             tdigest
//  24    variance            sample/population variance and stddev
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

#include "zdr/aggregation/state/aggregation_type.hpp"

namespace zdr::aggregation {

enum class aggregation_kernel : std::uint8_t {
    two_columns = 0,
    abs_min = 1,
    abs_max = 2,
    adjacent_count = 3,
    array_accum = 4,
    count = 5,
    first = 6,
    geometric_mean = 7,
    harmonic_mean = 8,
    value_counts = 9,
    kurtosis = 10,
    last = 11,
    max = 12,
    min = 13,
    none = 14,
    product = 15,
    qdigest = 16,
    skewness = 17,
    spread = 18,
    sum_of_squares = 19,
    sum = 20,
    sum_of_abs = 21,
    sum_of_abs_changes = 22,
    tdigest = 23,
    variance = 24,
};

[[nodiscard]] constexpr std::uint8_t code_of(aggregation_kernel k) noexcept { return static_cast<std::uint8_t>(k); }

// The kernel of an aggregation kind; none for the values that name no kind.
[[nodiscard]] constexpr std::optional<aggregation_kernel> kernel_of(zdr::aggregation_type t) noexcept
{
    using at = zdr::aggregation_type;
    using k = aggregation_kernel;
    switch (t) {
    case at::covariance:
    case at::correlation:
    case at::slope:
    case at::row_number:
    case at::time_weighted_avg:
    case at::unnamed: return k::two_columns;
    case at::abs_min:
    case at::abs_min_timestamp: return k::abs_min;
    case at::abs_max:
    case at::abs_max_timestamp: return k::abs_max;
    case at::adjacent_count: return k::adjacent_count;
    case at::array_accum: return k::array_accum;
    case at::count: return k::count;
    case at::first:
    case at::first_timestamp: return k::first;
    case at::geometric_mean: return k::geometric_mean;
    case at::harmonic_mean: return k::harmonic_mean;
    case at::distinct_count:
    case at::median:
    case at::histogram: return k::value_counts;
    case at::kurtosis: return k::kurtosis;
    case at::last:
    case at::last_timestamp: return k::last;
    case at::max:
    case at::max_timestamp: return k::max;
    case at::min:
    case at::min_timestamp: return k::min;
    case at::none: return k::none;
    case at::product: return k::product;
    case at::approximate_median:
    case at::qdigest: return k::qdigest;
    case at::skewness: return k::skewness;
    case at::spread: return k::spread;
    case at::quadratic_mean:
    case at::sum_of_squares: return k::sum_of_squares;
    case at::arithmetic_mean:
    case at::sum: return k::sum;
    case at::sum_of_abs: return k::sum_of_abs;
    case at::sum_of_abs_changes: return k::sum_of_abs_changes;
    case at::tdigest: return k::tdigest;
    case at::sample_variance:
    case at::sample_stddev:
    case at::population_variance:
    case at::population_stddev: return k::variance;
    }
    return std::nullopt;
}

} // namespace zdr::aggregation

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
[[nodiscard]] constexpr std::optional<std::uint8_t> kernel_code_of(zdr::aggregation_type t) noexcept
{
    const auto kernel = aggregation::kernel_of(t);
    if (!kernel) return std::nullopt;
    return aggregation::code_of(*kernel);
}

[[nodiscard]] constexpr std::optional<std::uint8_t> kernel_code_of(std::uint8_t aggregation_code) noexcept
{
    const auto kind = zdr::aggregation_type_of(aggregation_code);
    if (!kind) return std::nullopt;
    return kernel_code_of(*kind);
}

// The descriptor holding kernel code `code`; a code of 25 or more throws
// std::bad_variant_access.
[[nodiscard]] aggregation_kernel_tag make_kernel_tag(std::size_t code);

// The descriptor of an aggregation kind. A value that names no kind (23 to
// 28, 35 to 37, above 52) throws std::bad_variant_access.
[[nodiscard]] aggregation_kernel_tag aggregation_kernel_code(zdr::aggregation_type t);

} // namespace zdr::query
