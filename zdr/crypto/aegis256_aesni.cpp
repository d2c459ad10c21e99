// AEGIS-256 on AES-NI with SSE4.1. Only the functions of the rounds file
// carry the "aes" target, so the rest of the library builds for the baseline
// processor; the backend is offered only when the processor reports AES-NI
// and SSE4.1.
#include "zdr/crypto/aegis256_backend.hpp"

#if defined(__x86_64__) || defined(__i386__)

#include <algorithm>
#include <cstring>

#include <immintrin.h>

#define ZDR_AES_FN __attribute__((target("aes,sse4.1")))
#define ZDR_AES_INLINE __attribute__((target("aes,sse4.1"), always_inline)) inline
#define ZDR_AES_TERNARY 0

namespace zdr::crypto::detail {

namespace {

#include "zdr/crypto/aegis256_aesni_rounds.ipp"

constexpr aegis256_backend aesni_backend{"aes-ni",      &encrypt,        &decrypt,        &encrypt_parts,
                                         &stream_start, &stream_encrypt, &stream_decrypt, &stream_finish};

} // namespace

const aegis256_backend* aegis256_aesni_backend() noexcept
{
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.1");
    }();
    return supported ? &aesni_backend : nullptr;
}

} // namespace zdr::crypto::detail

#undef ZDR_AES_TERNARY
#undef ZDR_AES_INLINE
#undef ZDR_AES_FN

#else

namespace zdr::crypto::detail {

const aegis256_backend* aegis256_aesni_backend() noexcept { return nullptr; }

} // namespace zdr::crypto::detail

#endif
