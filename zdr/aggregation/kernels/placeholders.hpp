// The two kernel codes that fold no value: two_columns (covariance,
// correlation, slope, row_number, time_weighted_avg: computed from two
// columns elsewhere), whose state becomes invalid at the first row, and
// none (the bare column), whose state stays empty.
#pragma once

#include <span>

#include "zdr/aggregation/kernels/typed_state.hpp"

namespace zdr::aggregation::kernels {

template <typename T>
struct two_columns_kernel {
    static constexpr std::size_t alternative = alt::invalid;
    void update(std::span<const zdr::timespec>, std::span<const T>) noexcept {}
    [[nodiscard]] partial_result to_partial() && { return make_invalid(); }
};

template <typename T>
struct bare_kernel {
    static constexpr std::size_t alternative = alt::empty;
    void update(std::span<const zdr::timespec>, std::span<const T>) noexcept {}
    [[nodiscard]] partial_result to_partial() && { return partial_result{}; }
};

} // namespace zdr::aggregation::kernels
