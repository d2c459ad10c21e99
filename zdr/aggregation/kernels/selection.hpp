// The selecting kernels: one chosen row (first, last, min, max, abs_min,
// abs_max) and the lowest and highest rows of spread. A chosen row keeps its
// timestamp; ties keep the earlier row (last: the later one).
#pragma once

#include <cstddef>
#include <span>

#include "zdr/aggregation/kernels/typed_state.hpp"

namespace zdr::aggregation::kernels {

// Which row a data point keeps: `replaces(held, time, value)` when the
// incoming row takes the held row's place. first and last keep a count of 1;
// the others count the rows.
struct earliest {
    // point_kernel reads this at compile time: false pins the count at 1, true adds up the joined
    // rows.
    static constexpr bool counts_rows = false;
    template <typename T>
    static bool replaces(const data_point<T>& held, const zdr::timespec& t, const T&) noexcept
    {
        // Strictly earlier, so of two rows with one timestamp the row folded first stays.
        return t < held.timestamp;
    }
};

struct latest {
    static constexpr bool counts_rows = false;
    template <typename T>
    static bool replaces(const data_point<T>& held, const zdr::timespec& t, const T&) noexcept
    {
        // A row at the held timestamp does replace it, so among equal timestamps the row folded
        // last wins.
        return !(t < held.timestamp);
    }
};

struct smallest {
    static constexpr bool counts_rows = true;
    template <typename T>
    static bool replaces(const data_point<T>& held, const zdr::timespec&, const T& v) noexcept
    {
        // A NaN on either side makes this false, so a NaN held from the first row stays and a
        // later one never enters.
        return v < held.value;
    }
};

struct largest {
    static constexpr bool counts_rows = true;
    template <typename T>
    static bool replaces(const data_point<T>& held, const zdr::timespec&, const T& v) noexcept
    {
        return v > held.value;
    }
};

struct smallest_magnitude {
    static constexpr bool counts_rows = true;
    template <typename T>
    static bool replaces(const data_point<T>& held, const zdr::timespec&, const T& v) noexcept
    {
        // For int64 the magnitudes are unsigned, so the smallest int64 ranks as 2^63, above all
        // others, instead of as a negative number.
        return magnitude(v) < magnitude(held.value);
    }
};

struct largest_magnitude {
    static constexpr bool counts_rows = true;
    template <typename T>
    static bool replaces(const data_point<T>& held, const zdr::timespec&, const T& v) noexcept
    {
        return magnitude(v) > magnitude(held.value);
    }
};

template <typename T, typename Choice>
struct point_kernel : payload_kernel<by_type<T>(alt::int64_point, alt::double_point)> {
    using base = payload_kernel<by_type<T>(alt::int64_point, alt::double_point)>;
    using base::base;
    using base::state;

    // Both spans must have the same length, and a state that counts nothing needs at least one
    // row, since row 0 is read without a check.
    void update(std::span<const zdr::timespec> timestamps, std::span<const T> values) noexcept
    {
        std::size_t i = 0;
        if (state.count == 0) {
            state = data_point<T>{timestamps[0], values[0], 1};
            i = 1;
        }
        // Taken before the loop moves i. Three rows on a fresh state give i = 1 and joined = 2, so
        // the count ends at 1 + 2 = 3.
        const auto joined = static_cast<std::int64_t>(values.size() - i);
        for (; i < values.size(); ++i)
            if (Choice::replaces(state, timestamps[i], values[i])) {
                state.timestamp = timestamps[i];
                state.value = values[i];
            }
        // Without a joined row the held count must stay as it is, even for first and last, which
        // would otherwise set it to 1.
        if (joined == 0) return;
        if constexpr (Choice::counts_rows)
            state.count = wrapping_add(state.count, joined);
        else
            state.count = 1;
    }
};

template <typename T>
struct spread_kernel : payload_kernel<by_type<T>(alt::spread_int64, alt::spread_double)> {
    using base = payload_kernel<by_type<T>(alt::spread_int64, alt::spread_double)>;
    using base::base;
    using base::state;

    // Low and high are whole points, so each end keeps the timestamp of its own row. Rows 5, 2, 9
    // give low 2, high 9 and count 3.
    void update(std::span<const zdr::timespec> timestamps, std::span<const T> values) noexcept
    {
        for (std::size_t i = 0; i < values.size(); ++i) {
            const data_point<T> row{timestamps[i], values[i], 1};
            if (state.count == 0) {
                // The first row is both ends at once, so the comparisons below always have a real
                // row to test against.
                state = spread_record<T>{1, row, row};
                continue;
            }
            if (row.value < state.low.value) state.low = row;
            if (row.value > state.high.value) state.high = row;
            state.count = wrapping_add(state.count, 1);
        }
    }
};

} // namespace zdr::aggregation::kernels
