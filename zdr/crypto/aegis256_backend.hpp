// The interchangeable AEGIS-256 implementations behind aegis256.hpp.
//
// A backend only runs the cipher: it encrypts or decrypts and computes the
// tag. Length limits, tag verification and wiping live once, in the
// front-end functions below, which tests and benchmarks call with a chosen
// backend so that every implementation is checked against the same vectors.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zdr::crypto::detail {

struct aegis256_backend {
    const char* name;
    // c = E(m), tag over (ad, m). c may equal m.
    void (*encrypt)(std::uint8_t* c, std::uint8_t* tag, const std::uint8_t* m, std::size_t mlen, const std::uint8_t* ad,
                    std::size_t adlen, const std::uint8_t* nonce, const std::uint8_t* key) noexcept;
    // m = D(c), `tag` receives the tag the sender should have computed. m may equal c.
    void (*decrypt)(std::uint8_t* m, std::uint8_t* tag, const std::uint8_t* c, std::size_t clen, const std::uint8_t* ad,
                    std::size_t adlen, const std::uint8_t* nonce, const std::uint8_t* key) noexcept;
};

// Always available.
const aegis256_backend& aegis256_portable_backend() noexcept;
// Null when the processor lacks AES-NI or SSE4.1.
const aegis256_backend* aegis256_aesni_backend() noexcept;
// The one the public functions use: AES-NI when present.
const aegis256_backend& aegis256_default_backend() noexcept;

int aegis256_encrypt_detached(const aegis256_backend& backend, std::uint8_t* c, std::uint8_t* tag,
                              const std::uint8_t* m, std::size_t mlen, const std::uint8_t* ad, std::size_t adlen,
                              const std::uint8_t* nonce, const std::uint8_t* key) noexcept;

[[nodiscard]] int aegis256_decrypt_detached(const aegis256_backend& backend, std::uint8_t* m, const std::uint8_t* c,
                                            std::size_t clen, const std::uint8_t* tag, const std::uint8_t* ad,
                                            std::size_t adlen, const std::uint8_t* nonce,
                                            const std::uint8_t* key) noexcept;

int aegis256_encrypt(const aegis256_backend& backend, std::uint8_t* c, std::size_t* clen, const std::uint8_t* m,
                     std::size_t mlen, const std::uint8_t* ad, std::size_t adlen, const std::uint8_t* nonce,
                     const std::uint8_t* key) noexcept;

[[nodiscard]] int aegis256_decrypt(const aegis256_backend& backend, std::uint8_t* m, std::size_t* mlen,
                                   const std::uint8_t* c, std::size_t clen, const std::uint8_t* ad, std::size_t adlen,
                                   const std::uint8_t* nonce, const std::uint8_t* key) noexcept;

// 0 when the 32 bytes at a and b are equal, -1 otherwise, in time that does
// not depend on where they differ.
[[nodiscard]] int verify_32(const std::uint8_t* a, const std::uint8_t* b) noexcept;

// Zeroes n bytes in a way the compiler may not drop.
void wipe(void* p, std::size_t n) noexcept;

} // namespace zdr::crypto::detail
