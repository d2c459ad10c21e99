// Aggregation kernel codes: the 25 ways in which partial aggregation states
// are built and merged. Several aggregation kinds share one code (sum and
// arithmetic_mean keep the same running sum, for example); which kinds use
// which code is a column of the kind records (aggregation_records.hpp). The
// codes travel in the descriptors of aggregate reads and never change.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zdr::aggregation {

enum class aggregation_kernel : std::uint8_t {
    two_columns = 0, // statistics of two columns, computed elsewhere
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
    none = 14, // the bare column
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

inline constexpr std::size_t kernel_count = 25;

[[nodiscard]] constexpr std::uint8_t code_of(aggregation_kernel k) noexcept { return static_cast<std::uint8_t>(k); }

} // namespace zdr::aggregation
