// The counting kernels: count (non-null rows) and the value-to-count map of
// distinct_count, median and histogram.
#pragma once

#include <cstddef>
#include <span>

#include "zdr/aggregation/kernels/typed_state.hpp"

namespace zdr::aggregation::kernels {

// Counts every row, from whatever count the held state has.
template <typename T>
struct count_kernel : payload_kernel<alt::count> {
    using payload_kernel::payload_kernel;

    void update(std::span<const zdr::timespec>, std::span<const T> values) noexcept
    {
        state.count = wrapping_add(state.count, static_cast<std::int64_t>(values.size()));
    }
};

// One entry per distinct value (doubles by ==, so 0.0 and -0.0 share one),
// counting its rows. The first row's value names its entry, except that a
// map of one entry takes the spelling of an equal row that joins it (the
// join copies the larger side, the row's on a tie).
template <typename T>
struct value_counts_kernel : payload_kernel<by_type<T>(alt::counts_int64, alt::counts_double)> {
    using base = payload_kernel<by_type<T>(alt::counts_int64, alt::counts_double)>;
    using base::state;

    value_counts_kernel() = default;
    // A held map whose counts total 0 counts nothing: the next row replaces it.
    explicit value_counts_kernel(const typename base::payload& held) : base{held}
    {
        if (value_counts_total(state) == 0) state.clear();
    }

    void update(std::span<const zdr::timespec>, std::span<const T> values)
    {
        for (const T& v : values) {
            if (state.size() == 1) {
                const auto only = state.begin();
                if (value_key_equal{}(only->first, v)) {
                    const std::int64_t n = wrapping_add(only->second, 1);
                    state.erase(only);
                    state.emplace(v, n);
                    continue;
                }
            }
            auto [it, inserted] = state.try_emplace(v, 0);
            it->second = wrapping_add(it->second, 1);
        }
    }
};

} // namespace zdr::aggregation::kernels
