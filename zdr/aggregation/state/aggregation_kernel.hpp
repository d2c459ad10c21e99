// Aggregation kernel codes: the ways in which partial aggregation states are
// built and merged. Several aggregation kinds share one code (sum and
// arithmetic_mean keep the same running sum, for example); which kinds use
// which code is a column of the kind records (aggregation_records.hpp). The
// codes travel in the descriptors of aggregate reads and never change: a new
// kernel takes the next code.
//
// A kernel is a line of the list below, its typed state in kernels/ and its
// case in executor/kernel_dispatch.hpp, in merge/merge_state.cpp's merge
// (beside its line of accepted states) and in state/partial_result.cpp's
// kernel_builds; these switch over this enum without a default, so a kernel
// left out of any of them fails to compile.
#pragma once

#include <cstddef>
#include <cstdint>

// clang-format off
// X(kernel, code)
#define ZDR_AGGREGATION_KERNELS(X)                                                                                     \
    X(two_columns,         0) /* statistics of two columns, computed elsewhere */                                     \
    X(abs_min,             1)                                                                                          \
    X(abs_max,             2)                                                                                          \
    X(adjacent_count,      3)                                                                                          \
    X(array_accum,         4)                                                                                          \
    X(count,               5)                                                                                          \
    X(first,               6)                                                                                          \
    X(geometric_mean,      7)                                                                                          \
    X(harmonic_mean,       8)                                                                                          \
    X(value_counts,        9)                                                                                          \
    X(kurtosis,           10)                                                                                          \
    X(last,               11)                                                                                          \
    X(max,                12)                                                                                          \
    X(min,                13)                                                                                          \
    X(none,               14) /* the bare column */                                                                    \
    X(product,            15)                                                                                          \
    X(qdigest,            16)                                                                                          \
    X(skewness,           17)                                                                                          \
    X(spread,             18)                                                                                          \
    X(sum_of_squares,     19)                                                                                          \
    X(sum,                20)                                                                                          \
    X(sum_of_abs,         21)                                                                                          \
    X(sum_of_abs_changes, 22)                                                                                          \
    X(tdigest,            23)                                                                                          \
    X(variance,           24)
// clang-format on

namespace zdr::aggregation {

enum class aggregation_kernel : std::uint8_t {
#define ZDR_AGGREGATION_KERNEL_ENUMERATOR(kernel, code) kernel = code,
    ZDR_AGGREGATION_KERNELS(ZDR_AGGREGATION_KERNEL_ENUMERATOR)
#undef ZDR_AGGREGATION_KERNEL_ENUMERATOR
};

namespace aggregation_kernel_detail {

#define ZDR_AGGREGATION_KERNEL_CODE(kernel, code) code,
inline constexpr std::uint8_t codes[] = {ZDR_AGGREGATION_KERNELS(ZDR_AGGREGATION_KERNEL_CODE)};
#undef ZDR_AGGREGATION_KERNEL_CODE

// Tables indexed by kernel code (descriptors, accepted states, column types)
// rely on the codes being 0 to count - 1.
constexpr bool dense() noexcept
{
    bool seen[sizeof codes] = {};
    for (const std::uint8_t code : codes) {
        if (code >= sizeof codes || seen[code]) return false;
        seen[code] = true;
    }
    return true;
}
static_assert(dense(), "kernel codes are 0, 1, 2, ... with none left out or taken twice");

} // namespace aggregation_kernel_detail

inline constexpr std::size_t kernel_count = sizeof aggregation_kernel_detail::codes;

[[nodiscard]] constexpr std::uint8_t code_of(aggregation_kernel k) noexcept { return static_cast<std::uint8_t>(k); }

} // namespace zdr::aggregation
