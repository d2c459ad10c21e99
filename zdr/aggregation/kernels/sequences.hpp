// The kernels that follow the rows' order: adjacent_count (changes between
// neighbours), sum_of_abs_changes, and array_accum (every value in arrival
// order).
//
// adjacent_count and sum_of_abs_changes join spans in time order: a row
// earlier than the held span goes before it, any other row after it (rows
// folded from the latest back give what ascending order gives).
#pragma once

#include <cmath>
#include <cstddef>
#include <memory>
#include <span>

#include "zdr/aggregation/kernels/typed_state.hpp"

namespace zdr::aggregation::kernels {

template <typename T>
struct adjacency_kernel : payload_kernel<by_type<T>(alt::adjacent_int64, alt::adjacent_double)> {
    using base = payload_kernel<by_type<T>(alt::adjacent_int64, alt::adjacent_double)>;
    using base::base;
    using base::state;

    void update(std::span<const zdr::timespec> timestamps, std::span<const T> values) noexcept
    {
        for (std::size_t i = 0; i < values.size(); ++i) {
            const zdr::timespec& t = timestamps[i];
            const T& v = values[i];
            if (state.count == 0) {
                state = adjacent_count_record<T>{1, v, v, t, 0};
                continue;
            }
            if (t < state.timestamp) {
                state.changes = wrapping_add(state.changes, v == state.first ? 0 : 1);
                state.first = v;
                state.timestamp = t;
            } else {
                state.changes = wrapping_add(state.changes, state.last == v ? 0 : 1);
                state.last = v;
            }
            state.count = wrapping_add(state.count, 1);
        }
    }
};

template <typename T>
struct abs_changes_kernel : payload_kernel<by_type<T>(alt::abs_changes_int64, alt::abs_changes_double)> {
    using base = payload_kernel<by_type<T>(alt::abs_changes_int64, alt::abs_changes_double)>;
    using base::base;
    using base::state;

    void update(std::span<const zdr::timespec> timestamps, std::span<const T> values) noexcept
    {
        for (std::size_t i = 0; i < values.size(); ++i) {
            const zdr::timespec& t = timestamps[i];
            const T& v = values[i];
            if (state.count == 0) {
                state = abs_changes_record<T>{1, v, v, t, T{}};
                continue;
            }
            if (t < state.timestamp) {
                state.sum = joined(T{}, state.sum, state.first, v);
                state.first = v;
                state.timestamp = t;
            } else {
                state.sum = joined(state.sum, T{}, v, state.last);
                state.last = v;
            }
            state.count = wrapping_add(state.count, 1);
        }
    }

private:
    // The earlier span's sum, the later span's sum, and the step from the
    // earlier span's last value to the later span's first one.
    static T joined(T earlier_sum, T later_sum, T later_first, T earlier_last) noexcept
    {
        if constexpr (is_int64<T>)
            return wrapping_add(wrapping_add(earlier_sum, later_sum), distance_wrapping(later_first, earlier_last));
        else
            return earlier_sum + later_sum + std::fabs(later_first - earlier_last);
    }
};

// The values in arrival order, appended to the vector the held state shares
// (every copy of that state sees them); a held state without values starts
// a new vector at the first row's timestamp.
template <typename T>
struct array_kernel : payload_kernel<by_type<T>(alt::array_int64, alt::array_double)> {
    using base = payload_kernel<by_type<T>(alt::array_int64, alt::array_double)>;
    using base::base;
    using base::state;
    // A GROUP BY store may pass null rows too (listed at their place).
    static constexpr bool keeps_nulls = true;

    void update(std::span<const zdr::timespec> timestamps, std::span<const T> values)
    {
        if (!state.values || state.values->empty()) {
            state = array_state<T>{};
            state.timestamp = timestamps[0];
            state.values = std::make_shared<zdr::result_vector<T>>();
        }
        auto& target = *state.values;
        target.reserve(target.size() + values.size());
        target.insert(target.end(), values.begin(), values.end());
    }
};

} // namespace zdr::aggregation::kernels
