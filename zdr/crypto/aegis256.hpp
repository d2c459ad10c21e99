// AEGIS-256 authenticated encryption with a 256-bit tag.
//
// 32-byte key, 32-byte nonce, 32-byte tag; associated data is optional. The
// combined form writes the ciphertext followed by the tag (mlen + 32 bytes),
// the same layout as the sealed boxes on the wire:
//
//   offset 0     mlen bytes  ciphertext
//   offset mlen  32 bytes    tag
//
// A nonce must never repeat under one key: the secure channel counts it up
// for every box.
//
// Results are 0 on success and -1 on failure. A failed decryption leaves its
// whole output zeroed, so unauthenticated plain text never escapes. The
// output may be the input itself (in place) or must not overlap it at all.
//
// The AES-NI code is used when the processor has it (in its AVX-512 form
// when the processor has AVX-512VL as well); otherwise a portable
// table-driven AES round runs, which is slower and not hardened against
// cache-timing observers on the same machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zdr::crypto {

inline constexpr std::size_t aegis256_key_bytes = 32;
inline constexpr std::size_t aegis256_nonce_bytes = 32;
inline constexpr std::size_t aegis256_tag_bytes = 32;
// Longest message and associated data, in bytes.
inline constexpr std::uint64_t aegis256_message_bytes_max = (std::uint64_t{1} << 61) - 1;

// Encrypts `mlen` bytes of `m` into `c` (mlen bytes) and writes the tag.
// Fails only for a message or associated data above the maximum.
int aegis256_encrypt_detached(std::uint8_t* c, std::uint8_t* tag, const std::uint8_t* m, std::size_t mlen,
                              const std::uint8_t* ad, std::size_t adlen, const std::uint8_t* nonce,
                              const std::uint8_t* key) noexcept;

// Encrypts the concatenation of `parts` into `c` (as many bytes as the parts
// hold together, overlapping none of them) and writes the tag: the same
// bytes as aegis256_encrypt_detached of the joined message, without joining
// it. Fails only for a message or associated data above the maximum.
int aegis256_encrypt_parts_detached(std::uint8_t* c, std::uint8_t* tag,
                                    std::span<const std::span<const std::uint8_t>> parts, const std::uint8_t* ad,
                                    std::size_t adlen, const std::uint8_t* nonce, const std::uint8_t* key) noexcept;

// Verifies `tag` and decrypts `clen` bytes of `c` into `m`. On failure `m`
// (clen bytes) is zeroed.
[[nodiscard]] int aegis256_decrypt_detached(std::uint8_t* m, const std::uint8_t* c, std::size_t clen,
                                            const std::uint8_t* tag, const std::uint8_t* ad, std::size_t adlen,
                                            const std::uint8_t* nonce, const std::uint8_t* key) noexcept;

// Combined form: `c` receives mlen + 32 bytes, their count goes to *clen
// (when clen is not null; 0 on failure).
int aegis256_encrypt(std::uint8_t* c, std::size_t* clen, const std::uint8_t* m, std::size_t mlen,
                     const std::uint8_t* ad, std::size_t adlen, const std::uint8_t* nonce,
                     const std::uint8_t* key) noexcept;

// Combined form: `c` holds clen bytes, the ciphertext and the tag; `m`
// receives clen - 32 bytes, their count goes to *mlen (when not null; 0 on
// failure). Boxes shorter than the tag fail.
[[nodiscard]] int aegis256_decrypt(std::uint8_t* m, std::size_t* mlen, const std::uint8_t* c, std::size_t clen,
                                   const std::uint8_t* ad, std::size_t adlen, const std::uint8_t* nonce,
                                   const std::uint8_t* key) noexcept;

// Name of the code in use: "aes-ni" or "portable".
const char* aegis256_implementation() noexcept;

} // namespace zdr::crypto
