// AEGIS-256 on AES-NI with AVX-512VL: the same rounds as the SSE code, with
// the XOR and AND trees of each block done by three-input logic
// instructions on 128-bit registers (no 512-bit work, so no clock penalty).
// Offered only when the processor and the operating system support AES-NI,
// AVX-512F and AVX-512VL.
#include "zdr/crypto/aegis256_backend.hpp"

#if defined(__x86_64__)

#include <algorithm>
#include <cstring>

#include <immintrin.h>

#define ZDR_AES_FN __attribute__((target("aes,avx512f,avx512vl")))
#define ZDR_AES_INLINE __attribute__((target("aes,avx512f,avx512vl"), always_inline)) inline
#define ZDR_AES_TERNARY 1

namespace zdr::crypto::detail {

namespace {

#include "zdr/crypto/aegis256_aesni_rounds.ipp"

constexpr aegis256_backend avx512_backend{"aes-ni",      &encrypt,        &decrypt,        &encrypt_parts,
                                          &stream_start, &stream_encrypt, &stream_decrypt, &stream_finish};

} // namespace

const aegis256_backend* aegis256_avx512_backend() noexcept
{
    // The library's processor check covers the operating system's saving of
    // the AVX-512 registers as well.
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("aes") && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
    }();
    return supported ? &avx512_backend : nullptr;
}

} // namespace zdr::crypto::detail

#undef ZDR_AES_TERNARY
#undef ZDR_AES_INLINE
#undef ZDR_AES_FN

#else

namespace zdr::crypto::detail {

const aegis256_backend* aegis256_avx512_backend() noexcept { return nullptr; }

} // namespace zdr::crypto::detail

#endif
