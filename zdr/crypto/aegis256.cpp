/*
 * Gives AEGIS-256 authenticated encryption as single calls and as a stream, leaving the cipher
 * itself to a backend. The detail functions hold the checks around it: length limits before any
 * work, a tag comparison without early exit, and the erasing of sensitive bytes. The public
 * functions add the default backend, chosen on first use. A stream is built with nonce, key and
 * additional data, fed by encrypt or decrypt, and ended by finish or verify, which is where it
 * reports a failure.
 */
#include "zdr/crypto/aegis256.hpp"

#include "zdr/crypto/aegis256_backend.hpp"

#include <cstring>

#include <sodium/utils.h>

namespace zdr::crypto {

namespace detail {

bool too_long(std::size_t n) noexcept { return static_cast<std::uint64_t>(n) > aegis256_message_bytes_max; }

// Returns 0 for equal and -1 for different tags, reading 32 bytes from each pointer. With d = 0
// the negation is 0 and the top bit stays clear. With d = 1 it is all ones, the shift leaves 1 and
// the result is -1.
int verify_32(const std::uint8_t* a, const std::uint8_t* b) noexcept
{
    // OR of the word differences, made opaque to the optimiser before the
    // branch-free conversion, so neither the loop nor the test can end early.
    std::uint64_t d = 0;
    for (std::size_t i = 0; i < 32; i += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        d |= x ^ y;
    }
    __asm__("" : "+r"(d));
    // The top bit of d | -d is set exactly when d is not zero.
    return -static_cast<int>((d | (~d + 1)) >> 63);
}

// sodium_memzero is not optimised away, as a plain memset on a buffer about to die may be.
void wipe(void* p, std::size_t n) noexcept { sodium_memzero(p, n); }

const aegis256_backend& aegis256_default_backend() noexcept
{
    // Initialised once, on the first call, and the language guards against concurrent first calls.
    // A null pointer makes the search move on, from AVX-512 to AES-NI and then to the portable
    // backend, which is returned by reference and so ends it.
    static const aegis256_backend& chosen = []() -> const aegis256_backend& {
        if (const aegis256_backend* avx512 = aegis256_avx512_backend()) return *avx512;
        if (const aegis256_backend* aesni = aegis256_aesni_backend()) return *aesni;
        return aegis256_portable_backend();
    }();
    return chosen;
}

int aegis256_encrypt_detached(const aegis256_backend& backend, std::uint8_t* c, std::uint8_t* tag,
                              const std::uint8_t* m, std::size_t mlen, const std::uint8_t* ad, std::size_t adlen,
                              const std::uint8_t* nonce, const std::uint8_t* key) noexcept
{
    // Refused before the backend runs, so neither c nor tag is written.
    if (too_long(mlen) || too_long(adlen)) return -1;
    backend.encrypt(c, tag, m, mlen, ad, adlen, nonce, key);
    return 0;
}

int aegis256_encrypt_parts_detached(const aegis256_backend& backend, std::uint8_t* c, std::uint8_t* tag,
                                    std::span<const message_part> parts, const std::uint8_t* ad, std::size_t adlen,
                                    const std::uint8_t* nonce, const std::uint8_t* key) noexcept
{
    std::uint64_t total = 0;
    for (const message_part& p : parts) {
        total += p.size();
        // The limit applies to the sum, because the parts form one message. total is unsigned and
        // could wrap to a small number after a huge part, so the part's own size is tested as
        // well.
        if (too_long(p.size()) || total > aegis256_message_bytes_max) return -1;
    }
    if (too_long(adlen)) return -1;
    backend.encrypt_parts(c, tag, parts.data(), parts.size(), ad, adlen, nonce, key);
    return 0;
}

int aegis256_decrypt_detached(const aegis256_backend& backend, std::uint8_t* m, const std::uint8_t* c, std::size_t clen,
                              const std::uint8_t* tag, const std::uint8_t* ad, std::size_t adlen,
                              const std::uint8_t* nonce, const std::uint8_t* key) noexcept
{
    if (too_long(clen) || too_long(adlen)) return -1;
    std::uint8_t computed[aegis256_tag_bytes];
    // The plain text is in m before the tag has been compared, so m may be used only after a
    // return of 0.
    backend.decrypt(m, computed, c, clen, ad, adlen, nonce, key);
    const int result = verify_32(computed, tag);
    wipe(computed, sizeof computed);
    // A failed comparison erases what was written to m. For an empty message m is not touched.
    if (result != 0 && clen != 0) wipe(m, clen);
    return result;
}

int aegis256_encrypt(const aegis256_backend& backend, std::uint8_t* c, std::size_t* clen, const std::uint8_t* m,
                     std::size_t mlen, const std::uint8_t* ad, std::size_t adlen, const std::uint8_t* nonce,
                     const std::uint8_t* key) noexcept
{
    // The tag goes straight behind the cipher text, so c needs room for mlen + aegis256_tag_bytes
    // bytes.
    const int result = aegis256_encrypt_detached(backend, c, c + mlen, m, mlen, ad, adlen, nonce, key);
    if (clen != nullptr) *clen = result == 0 ? mlen + aegis256_tag_bytes : 0;
    return result;
}

int aegis256_decrypt(const aegis256_backend& backend, std::uint8_t* m, std::size_t* mlen, const std::uint8_t* c,
                     std::size_t clen, const std::uint8_t* ad, std::size_t adlen, const std::uint8_t* nonce,
                     const std::uint8_t* key) noexcept
{
    int result = -1;
    // Shorter input cannot hold a tag, and the subtraction would wrap. Input of exactly the tag's
    // length is an empty message and is still verified.
    if (clen >= aegis256_tag_bytes) {
        const std::size_t n = clen - aegis256_tag_bytes;
        // In place the tag lies behind the plain text, which never reaches it.
        result = aegis256_decrypt_detached(backend, m, c, n, c + n, ad, adlen, nonce, key);
    }
    if (mlen != nullptr) *mlen = result == 0 ? clen - aegis256_tag_bytes : 0;
    return result;
}

} // namespace detail

int aegis256_encrypt_detached(std::uint8_t* c, std::uint8_t* tag, const std::uint8_t* m, std::size_t mlen,
                              const std::uint8_t* ad, std::size_t adlen, const std::uint8_t* nonce,
                              const std::uint8_t* key) noexcept
{
    return detail::aegis256_encrypt_detached(detail::aegis256_default_backend(), c, tag, m, mlen, ad, adlen, nonce,
                                             key);
}

int aegis256_encrypt_parts_detached(std::uint8_t* c, std::uint8_t* tag,
                                    std::span<const std::span<const std::uint8_t>> parts, const std::uint8_t* ad,
                                    std::size_t adlen, const std::uint8_t* nonce, const std::uint8_t* key) noexcept
{
    return detail::aegis256_encrypt_parts_detached(detail::aegis256_default_backend(), c, tag, parts, ad, adlen, nonce,
                                                   key);
}

int aegis256_decrypt_detached(std::uint8_t* m, const std::uint8_t* c, std::size_t clen, const std::uint8_t* tag,
                              const std::uint8_t* ad, std::size_t adlen, const std::uint8_t* nonce,
                              const std::uint8_t* key) noexcept
{
    return detail::aegis256_decrypt_detached(detail::aegis256_default_backend(), m, c, clen, tag, ad, adlen, nonce,
                                             key);
}

int aegis256_encrypt(std::uint8_t* c, std::size_t* clen, const std::uint8_t* m, std::size_t mlen,
                     const std::uint8_t* ad, std::size_t adlen, const std::uint8_t* nonce,
                     const std::uint8_t* key) noexcept
{
    return detail::aegis256_encrypt(detail::aegis256_default_backend(), c, clen, m, mlen, ad, adlen, nonce, key);
}

int aegis256_decrypt(std::uint8_t* m, std::size_t* mlen, const std::uint8_t* c, std::size_t clen,
                     const std::uint8_t* ad, std::size_t adlen, const std::uint8_t* nonce,
                     const std::uint8_t* key) noexcept
{
    return detail::aegis256_decrypt(detail::aegis256_default_backend(), m, mlen, c, clen, ad, adlen, nonce, key);
}

const char* aegis256_implementation() noexcept { return detail::aegis256_default_backend().name; }

aegis256_stream::aegis256_stream(const std::uint8_t* nonce, const std::uint8_t* key, const std::uint8_t* ad,
                                 std::size_t adlen) noexcept
    : aegis256_stream(detail::aegis256_default_backend(), nonce, key, ad, adlen)
{}

aegis256_stream::aegis256_stream(const detail::aegis256_backend& backend, const std::uint8_t* nonce,
                                 const std::uint8_t* key, const std::uint8_t* ad, std::size_t adlen) noexcept
    : backend_{&backend}, too_long_{detail::too_long(adlen)}
{
    // A constructor cannot return a code, so over-long additional data is replaced by none here,
    // and too_long_ makes finish return -1 later.
    backend_->stream_start(state_, too_long_ ? nullptr : ad, too_long_ ? 0 : adlen, nonce, key);
}

aegis256_stream::~aegis256_stream() { detail::wipe(&state_, sizeof state_); }

void aegis256_stream::encrypt(std::uint8_t* c, const std::uint8_t* m, std::size_t n) noexcept
{
    total_ += n;
    // Once set, the flag stays set, even if total_ wraps later. The data is still processed, and
    // finish reports the excess.
    too_long_ = too_long_ || total_ > aegis256_message_bytes_max;
    backend_->stream_encrypt(state_, c, m, n);
}

void aegis256_stream::decrypt(std::uint8_t* m, const std::uint8_t* c, std::size_t n) noexcept
{
    // The caller receives plain text before it is authenticated and has to hold it back until
    // verify returns 0.
    total_ += n;
    too_long_ = too_long_ || total_ > aegis256_message_bytes_max;
    backend_->stream_decrypt(state_, m, c, n);
}

int aegis256_stream::finish(std::uint8_t* tag) noexcept
{
    if (too_long_) {
        // No tag is written, and the key material in the state is gone, so the stream cannot be
        // continued.
        detail::wipe(&state_, sizeof state_);
        return -1;
    }
    backend_->stream_finish(state_, tag);
    return 0;
}

int aegis256_stream::verify(const std::uint8_t* tag) noexcept
{
    std::uint8_t computed[aegis256_tag_bytes];
    // verify ends the stream through finish, so a caller uses one of the two, once. On this path
    // computed was never filled and needs no erasing.
    if (finish(computed) != 0) return -1;
    const int result = detail::verify_32(computed, tag);
    detail::wipe(computed, sizeof computed);
    return result;
}

} // namespace zdr::crypto
