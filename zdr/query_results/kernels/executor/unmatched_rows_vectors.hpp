// The rows of a merge's operand left after the other one ends, eight at a
// time in 512-bit registers, for 8-byte values (int64 and double), on
// processors with AVX-512. Included by binary_executor.hpp only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "zdr/query_results/column/timestamped_column.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#define ZDR_MERGE_VECTORS 1
#define ZDR_MERGE_VECTOR_FN __attribute__((target("avx512f,avx512dq,avx512vl,avx512bw,popcnt,bmi,bmi2")))
#endif

namespace zdr::query::kernels::detail {

// Which loops a merge uses: the vector ones where the processor has them,
// or the portable ones everywhere (tests check that both give the same
// rows).
enum class merge_walk { automatic, portable };

inline merge_walk& merge_walk_choice() noexcept
{
    static merge_walk choice = merge_walk::automatic;
    return choice;
}

[[nodiscard]] inline bool merge_vectors_available() noexcept
{
#if defined(ZDR_MERGE_VECTORS)
    // The library's processor check covers the operating system's saving of
    // the AVX-512 registers as well.
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
               __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
    }();
    return supported && merge_walk_choice() == merge_walk::automatic;
#else
    return false;
#endif
}

template <typename V>
inline constexpr bool merge_vector_value = std::is_same_v<V, std::int64_t> || std::is_same_v<V, double>;

#if defined(ZDR_MERGE_VECTORS)

// Lanes of x that hold the null of V.
template <typename V>
ZDR_MERGE_VECTOR_FN inline __mmask8 null_lanes(__m512i x) noexcept
{
    if constexpr (std::is_same_v<V, double>) {
        const __m512d d = _mm512_castsi512_pd(x);
        return _mm512_cmp_pd_mask(d, d, _CMP_UNORD_Q);
    } else {
        return _mm512_cmpeq_epi64_mask(x, _mm512_set1_epi64(zdr::int64_null));
    }
}

// Writes the times of the eight rows at `from` whose bit is set in `keep`
// one after the other at `to`, and returns how many. Eight whole rows are
// stored: the caller's space holds them, and later rows write over the
// ones past the kept.
ZDR_MERGE_VECTOR_FN inline std::size_t compress_times(const zdr::timespec* from, __mmask8 keep,
                                                      zdr::timespec* to) noexcept
{
    static_assert(sizeof(zdr::timespec) == 16);
    // Each time is two words: every bit of `keep` twice. Compressed into a
    // register and stored whole: the form that stores only the kept words
    // is many times slower on some processors.
    const std::uint32_t words = _pdep_u32(keep, 0x5555u) * 3u;
    const __mmask8 lo = static_cast<__mmask8>(words & 0xffu);
    const __mmask8 hi = static_cast<__mmask8>(words >> 8);
    const std::size_t in_lo = static_cast<std::size_t>(__builtin_popcount(lo)) / 2;
    _mm512_storeu_si512(to, _mm512_maskz_compress_epi64(lo, _mm512_loadu_si512(from)));
    _mm512_storeu_si512(to + in_lo, _mm512_maskz_compress_epi64(hi, _mm512_loadu_si512(from + 4)));
    return static_cast<std::size_t>(__builtin_popcount(keep));
}

// unmatched_rows (binary_executor.hpp) eight rows at a time: rows [0, n) of
// one side, none of which has a match, each not-null row giving (its time,
// null); the last rows (fewer than eight) are left to the caller. Returns
// the rows taken; `written` receives the rows written. The caller's output
// has room for eight rows past every row it can write (a merge's output is
// sized for both operands, and each row written takes a row of one).
template <typename Out, typename V>
ZDR_MERGE_VECTOR_FN std::size_t unmatched_rows_vectors(const zdr::timespec* t, const V* v, std::size_t n,
                                                       zdr::timespec* ot, Out* o, const Out& null, std::size_t& written)
{
    static_assert(sizeof(V) == 8 && sizeof(Out) == 8);
    std::uint64_t null_bits;
    std::memcpy(&null_bits, &null, 8);
    const __m512i nulls = _mm512_set1_epi64(static_cast<long long>(null_bits));
    std::size_t m = 0;
    std::size_t k = 0;
    for (; n - m >= 8; m += 8) {
        const __mmask8 keep = static_cast<__mmask8>(~null_lanes<V>(_mm512_loadu_si512(v + m)));
        _mm512_storeu_si512(o + k, nulls);
        k += compress_times(t + m, keep, ot + k);
    }
    written = k;
    return m;
}

#endif

} // namespace zdr::query::kernels::detail
