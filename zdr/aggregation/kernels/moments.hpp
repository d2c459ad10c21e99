// The moment kernels: the count and the sums of x, x^2, ... x^N (N = 2 for
// the variances and deviations, 3 for skewness, 4 for kurtosis), each power
// formed by repeated multiplication and every sum added in row order.
#pragma once

#include <cstddef>
#include <span>

#include "zdr/aggregation/kernels/typed_state.hpp"

namespace zdr::aggregation::kernels {

template <std::size_t N>
inline constexpr std::size_t power_sums_alternative = N == 2   ? alt::variance
                                                      : N == 3 ? alt::skewness
                                                               : alt::kurtosis;

template <typename T, std::size_t N>
struct power_sums_kernel : payload_kernel<power_sums_alternative<N>> {
    using base = payload_kernel<power_sums_alternative<N>>;
    using base::base;
    using base::state;

    void update(std::span<const zdr::timespec>, std::span<const T> values) noexcept
    {
        for (const T v : values) {
            const double x = static_cast<double>(v);
            if (state.count == 0) {
                state = power_sums<N>{};
                double p = x;
                for (std::size_t k = 0; k < N; ++k) {
                    state.sums[k] = p;
                    p = p * x;
                }
                state.count = 1;
                continue;
            }
            double p = x;
            for (std::size_t k = 0; k < N; ++k) {
                state.sums[k] = state.sums[k] + p;
                p = p * x;
            }
            state.count = wrapping_add(state.count, 1);
        }
    }
};

} // namespace zdr::aggregation::kernels
