// "*": int64 with int64 wraps (the low 64 bits of the product, overflow not
// detected; a product that lands on the smallest int64 reads as null);
// int64 and double in any mix multiply in double, the integer rounded to a
// double first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "zdr/query_results/column/timestamped_column.hpp"
#include "zdr/query_results/kernels/executor/result_rules.hpp"
#include "zdr/query_results/kernels/operation_tags.hpp"
#include "zdr/time/wrapping.hpp"

namespace zdr::query::ops {

struct times {
    using tag = query::times;
    static constexpr std::string_view name = "times";
    static constexpr std::string_view printed = "*";
    static constexpr result_rule rule = result_rule::arithmetic;

    static std::int64_t apply(std::int64_t l, std::int64_t r) noexcept { return zdr::time::wrapping_mul(l, r); }
    static double apply(double l, double r) noexcept { return l * r; }
    static double apply(std::int64_t l, double r) noexcept { return static_cast<double>(l) * r; }
    static double apply(double l, std::int64_t r) noexcept { return l * static_cast<double>(r); }

    // Rows of doubles times one number (a price times a literal): every
    // row's product is computed and a null row's replaced by `null` after,
    // two rows at a time, with no branch per row; each row gets what the
    // null test and apply give it.
    template <typename R>
    requires(std::is_same_v<R, double> || std::is_same_v<R, std::int64_t>) static void apply_rows_with_right(
        const double* l, std::size_t n, const R& r, const double& null, column_vector<double>& out)
    {
        out.resize(n);
        double* const o = out.data();
        const double factor = static_cast<double>(r);
        std::size_t i = 0;
#if defined(__SSE2__)
        const __m128i null_bits = _mm_castpd_si128(_mm_set1_pd(null));
        const __m128d f = _mm_set1_pd(factor);
        for (; i + 2 <= n; i += 2) {
            const __m128d x = _mm_loadu_pd(l + i);
            const __m128i product = _mm_castpd_si128(_mm_mul_pd(x, f));
            const __m128i none = _mm_castpd_si128(_mm_cmpunord_pd(x, x));
            _mm_storeu_pd(
                o + i, _mm_castsi128_pd(_mm_or_si128(_mm_and_si128(none, null_bits), _mm_andnot_si128(none, product))));
        }
#endif
        for (; i < n; ++i) o[i] = l[i] != l[i] ? null : l[i] * factor;
    }
};

} // namespace zdr::query::ops
