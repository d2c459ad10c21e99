// "=" and "!=" over rows of two double columns paired index by index, the
// form the executor uses where it pairs many rows at once.
//
// Row by row the test is a few predicted branches around a load, and the
// loop runs at several cycles a row whatever the data. Most pairs are
// settled by one of two tests that hold for two rows at a time in vector
// registers: a NaN on either side (the null) or an exact match (equal).
// Pairs far apart (neither equal nor close, which the tolerant rule could
// only refuse) are settled by a second vector test. Only a block holding a
// pair that neither settles (infinities, opposite signs, near-equal values)
// is computed again with the scalar rule, so every row gets exactly what
// double_almost_equal gives it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "zdr/query_results/kernels/value_rules.hpp"
#include "zdr/serialization/null_values.hpp"

namespace zdr::query::ops {

// o[m], m < n: the int64 null where l[m] or r[m] is null, else 1 when they
// are equal by double_almost_equal (0 when they are, with `Inverse`), else 0
// (1 with `Inverse`).
template <bool Inverse>
void double_equality_rows(const double* l, const double* r, std::int64_t* o, std::size_t n) noexcept
{
    const auto scalar = [&](std::size_t m) {
        const double a = l[m];
        const double b = r[m];
        if (a != a || b != b) {
            o[m] = int64_null;
            return;
        }
        const std::int64_t equal = double_almost_equal(a, b) ? 1 : 0;
        o[m] = Inverse ? 1 - equal : equal;
    };
    std::size_t m = 0;
#if defined(__SSE2__)
    // Blocks of 8 rows, four vectors of two.
    constexpr std::size_t block = 8;
    const __m128d null_bits = _mm_castsi128_pd(_mm_set1_epi64x(int64_null));
    const __m128d one = _mm_castsi128_pd(_mm_set1_epi64x(1));
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(std::numeric_limits<std::int64_t>::max()));
    const __m128d smallest = _mm_set1_pd(std::numeric_limits<double>::min());
    const __m128d four_eps = _mm_set1_pd(4 * std::numeric_limits<double>::epsilon());
    for (; n - m >= block; m += block) {
        __m128d settled = _mm_castsi128_pd(_mm_set1_epi64x(-1));
        for (std::size_t v = 0; v < block; v += 2) {
            const __m128d a = _mm_loadu_pd(l + m + v);
            const __m128d b = _mm_loadu_pd(r + m + v);
            const __m128d null = _mm_cmpunord_pd(a, b);
            const __m128d equal = _mm_cmpeq_pd(a, b);
            const __m128d value = Inverse ? _mm_andnot_pd(_mm_or_pd(null, equal), one) : _mm_and_pd(equal, one);
            _mm_storeu_pd(reinterpret_cast<double*>(o + m + v), _mm_or_pd(_mm_and_pd(null, null_bits), value));
            settled = _mm_and_pd(settled, _mm_or_pd(null, equal));
        }
        if (_mm_movemask_pd(settled) == 3) continue;
        // Far apart, as double_almost_equal's refusal before its division
        // (x, y the magnitudes raised to the smallest normal): the value
        // written above (not equal) stands. With an infinity the difference
        // is infinite or NaN, which either settles correctly or is left to
        // the scalar rule.
        settled = _mm_castsi128_pd(_mm_set1_epi64x(-1));
        for (std::size_t v = 0; v < block; v += 2) {
            const __m128d a = _mm_loadu_pd(l + m + v);
            const __m128d b = _mm_loadu_pd(r + m + v);
            const __m128d x = _mm_max_pd(_mm_and_pd(a, magnitude), smallest);
            const __m128d y = _mm_max_pd(_mm_and_pd(b, magnitude), smallest);
            const __m128d distance = _mm_and_pd(_mm_sub_pd(x, y), magnitude);
            const __m128d far = _mm_cmpgt_pd(distance, _mm_mul_pd(_mm_min_pd(x, y), four_eps));
            const __m128d done = _mm_or_pd(_mm_or_pd(_mm_cmpunord_pd(a, b), _mm_cmpeq_pd(a, b)), far);
            settled = _mm_and_pd(settled, done);
        }
        if (_mm_movemask_pd(settled) == 3) continue;
        for (std::size_t v = 0; v < block; ++v) scalar(m + v);
    }
#endif
    for (; m < n; ++m) scalar(m);
}

} // namespace zdr::query::ops
