// The interchangeable AEGIS-256 implementations behind aegis256.hpp.
//
// A backend only runs the cipher: it encrypts or decrypts and computes the
// tag. Length limits, tag verification and wiping live once, in the
// front-end functions below, which tests and benchmarks call with a chosen
// backend so that every implementation is checked against the same vectors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zdr::crypto::detail {

// One piece of a message given in several pieces.
using message_part = std::span<const std::uint8_t>;

// A message encrypted or decrypted piece by piece: the state words between
// calls, and the plain bytes of a block a piece ended inside (their cipher
// bytes are already out: the key stream of a block is known before its
// bytes are).
struct aegis256_stream_state {
    alignas(16) std::uint8_t words[6][16];
    alignas(16) std::uint8_t carry[16];
    std::size_t held = 0;
    std::uint64_t length = 0;
    std::uint64_t ad_length = 0;
};

struct aegis256_backend {
    const char* name;
    // c = E(m), tag over (ad, m). c may equal m.
    void (*encrypt)(std::uint8_t* c, std::uint8_t* tag, const std::uint8_t* m, std::size_t mlen, const std::uint8_t* ad,
                    std::size_t adlen, const std::uint8_t* nonce, const std::uint8_t* key) noexcept;
    // m = D(c), `tag` receives the tag the sender should have computed. m may equal c.
    void (*decrypt)(std::uint8_t* m, std::uint8_t* tag, const std::uint8_t* c, std::size_t clen, const std::uint8_t* ad,
                    std::size_t adlen, const std::uint8_t* nonce, const std::uint8_t* key) noexcept;
    // c = E(the parts one after the other), tag over (ad, that message). c
    // receives the total size of the parts and overlaps none of them.
    void (*encrypt_parts)(std::uint8_t* c, std::uint8_t* tag, const message_part* parts, std::size_t count,
                          const std::uint8_t* ad, std::size_t adlen, const std::uint8_t* nonce,
                          const std::uint8_t* key) noexcept;
    // The stream form: start (key, nonce, associated data), then any number
    // of pieces, each giving as many bytes out as it takes in (in place
    // allowed), then the tag over everything the pieces held.
    void (*stream_start)(aegis256_stream_state& st, const std::uint8_t* ad, std::size_t adlen,
                         const std::uint8_t* nonce, const std::uint8_t* key) noexcept;
    void (*stream_encrypt)(aegis256_stream_state& st, std::uint8_t* c, const std::uint8_t* m, std::size_t n) noexcept;
    void (*stream_decrypt)(aegis256_stream_state& st, std::uint8_t* m, const std::uint8_t* c, std::size_t n) noexcept;
    void (*stream_finish)(aegis256_stream_state& st, std::uint8_t* tag) noexcept;
};

// Always available.
const aegis256_backend& aegis256_portable_backend() noexcept;
// Null when the processor lacks AES-NI or SSE4.1.
const aegis256_backend* aegis256_aesni_backend() noexcept;
// The AES-NI code with AVX-512VL logic instructions; null when the processor
// or the operating system lacks AES-NI, AVX-512F or AVX-512VL.
const aegis256_backend* aegis256_avx512_backend() noexcept;
// The one the public functions use: the AVX-512 form of the AES-NI code, else
// the SSE form, else the portable code.
const aegis256_backend& aegis256_default_backend() noexcept;

int aegis256_encrypt_detached(const aegis256_backend& backend, std::uint8_t* c, std::uint8_t* tag,
                              const std::uint8_t* m, std::size_t mlen, const std::uint8_t* ad, std::size_t adlen,
                              const std::uint8_t* nonce, const std::uint8_t* key) noexcept;

[[nodiscard]] int aegis256_decrypt_detached(const aegis256_backend& backend, std::uint8_t* m, const std::uint8_t* c,
                                            std::size_t clen, const std::uint8_t* tag, const std::uint8_t* ad,
                                            std::size_t adlen, const std::uint8_t* nonce,
                                            const std::uint8_t* key) noexcept;

// The parts form of aegis256_encrypt_detached: `c` receives the encryption
// of the parts' concatenation (their total size); the parts are never joined.
int aegis256_encrypt_parts_detached(const aegis256_backend& backend, std::uint8_t* c, std::uint8_t* tag,
                                    std::span<const message_part> parts, const std::uint8_t* ad, std::size_t adlen,
                                    const std::uint8_t* nonce, const std::uint8_t* key) noexcept;

int aegis256_encrypt(const aegis256_backend& backend, std::uint8_t* c, std::size_t* clen, const std::uint8_t* m,
                     std::size_t mlen, const std::uint8_t* ad, std::size_t adlen, const std::uint8_t* nonce,
                     const std::uint8_t* key) noexcept;

[[nodiscard]] int aegis256_decrypt(const aegis256_backend& backend, std::uint8_t* m, std::size_t* mlen,
                                   const std::uint8_t* c, std::size_t clen, const std::uint8_t* ad, std::size_t adlen,
                                   const std::uint8_t* nonce, const std::uint8_t* key) noexcept;

// True for a message or associated data above the maximum.
[[nodiscard]] bool too_long(std::size_t n) noexcept;

// 0 when the 32 bytes at a and b are equal, -1 otherwise, in time that does
// not depend on where they differ.
[[nodiscard]] int verify_32(const std::uint8_t* a, const std::uint8_t* b) noexcept;

// Zeroes n bytes in a way the compiler may not drop.
void wipe(void* p, std::size_t n) noexcept;

} // namespace zdr::crypto::detail
