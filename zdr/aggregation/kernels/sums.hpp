// The summing kernels: sum and arithmetic_mean, sum_of_squares and
// quadratic_mean, sum_of_abs, product, harmonic_mean (a sum of 1/x) and
// geometric_mean (a product of base-2 mantissas beside a sum of exponents).
//
// Over double rows the running value is one double; over int64 rows a
// wrapping int64 runs beside the double, each row's transformed value taken
// once as an int64 and once as its double. A NaN running double (inf - inf,
// inf * 0) stands for "no value yet": the next row's value replaces it.
#pragma once

#include <cmath>
#include <cstddef>
#include <span>

#include "zdr/aggregation/kernels/typed_state.hpp"

namespace zdr::aggregation::kernels {

// What one row contributes.
struct plain {
    template <typename T>
    static T of(T v) noexcept
    {
        return v;
    }
};

struct squared {
    static std::int64_t of(std::int64_t v) noexcept { return wrapping_mul(v, v); }
    static double of(double v) noexcept { return v * v; }
};

struct absolute {
    template <typename T>
    static T of(T v) noexcept
    {
        return abs_wrapping(v);
    }
};

// Sums (Multiply false) and products (true) of a row transform.
template <typename T, typename Transform, bool Multiply>
struct sum_kernel : payload_kernel<by_type<T>(alt::count_double_int64, alt::count_double)> {
    using base = payload_kernel<by_type<T>(alt::count_double_int64, alt::count_double)>;
    using base::base;
    using base::state;

    static double join(double a, double b) noexcept { return Multiply ? a * b : a + b; }
    static std::int64_t join(std::int64_t a, std::int64_t b) noexcept
    {
        return Multiply ? wrapping_mul(a, b) : wrapping_add(a, b);
    }

    void update(std::span<const zdr::timespec>, std::span<const T> values) noexcept
    {
        std::size_t i = 0;
        if (state.count == 0) {
            start(Transform::of(values[0]));
            i = 1;
        }
        state.count = wrapping_add(state.count, static_cast<std::int64_t>(values.size() - i));
        const auto rest = values.subspan(i);
        if constexpr (is_int64<T>) {
            std::int64_t exact = state.int_value;
            for (const T v : rest) exact = join(exact, Transform::of(v));
            const double before = state.value;
            double running = before;
            for (const T v : rest) running = join(running, static_cast<double>(Transform::of(v)));
            if (!std::isnan(running)) {
                state.value = running;
                state.int_value = exact;
                return;
            }
            state.value = before;
        } else {
            double running = state.value;
            for (const T v : rest) running = join(running, Transform::of(v));
            if (!std::isnan(running)) {
                state.value = running;
                return;
            }
        }
        // A NaN was met on the way: the rows again, one by one, each NaN
        // giving way to the next row.
        for (const T v : rest) add(Transform::of(v));
    }

private:
    void start(T first) noexcept
    {
        state.count = 1;
        state.value = static_cast<double>(first);
        if constexpr (is_int64<T>) state.int_value = first;
    }

    void add(T v) noexcept
    {
        if (std::isnan(state.value)) {
            state.value = static_cast<double>(v);
            if constexpr (is_int64<T>) state.int_value = v;
        } else {
            state.value = join(state.value, static_cast<double>(v));
            if constexpr (is_int64<T>) state.int_value = join(state.int_value, v);
        }
    }
};

// harmonic_mean: the count and the sum of 1/x (1/0 is +infinity).
template <typename T>
struct harmonic_kernel : payload_kernel<alt::count_double> {
    using payload_kernel::payload_kernel;

    void update(std::span<const zdr::timespec>, std::span<const T> values) noexcept
    {
        for (const T v : values) {
            const double inverse = 1.0 / static_cast<double>(v);
            if (state.count == 0)
                state = count_value<double>{1, inverse};
            else {
                state.count = wrapping_add(state.count, 1);
                state.value = std::isnan(state.value) ? inverse : state.value + inverse;
            }
        }
    }
};

// The geometric-mean record of `count` values whose mantissa products are
// `a` and `b` and whose exponents sum to `exponent`: the product is brought
// back into [0.5, 1) and its exponent moved into the sum, so that no run of
// values, however long, underflows or overflows the mantissa (60000.0 taken
// 20000 times would otherwise reach 0).
[[nodiscard]] inline geometric_mean_state geometric_join(std::int64_t count, double a, double b,
                                                         std::int64_t exponent) noexcept
{
    int shift = 0;
    const double mantissa = std::frexp(a * b, &shift);
    return geometric_mean_state{count, mantissa, std::isfinite(mantissa) ? wrapping_add(exponent, shift) : exponent};
}

// geometric_mean: the product of the base-2 mantissas and the sum of the
// exponents, renormalised at every row.
template <typename T>
struct geometric_kernel : payload_kernel<alt::geometric_mean> {
    using payload_kernel::payload_kernel;

    void update(std::span<const zdr::timespec>, std::span<const T> values) noexcept
    {
        for (const T v : values) {
            int exponent = 0;
            const double mantissa = std::frexp(static_cast<double>(v), &exponent);
            if (state.count == 0)
                state = geometric_mean_state{1, mantissa, exponent};
            else
                state = geometric_join(wrapping_add(state.count, 1), state.mantissa, mantissa,
                                       wrapping_add(state.exponent, exponent));
        }
    }
};

} // namespace zdr::aggregation::kernels
