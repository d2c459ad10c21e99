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

#include "zdr/crypto/aegis256_backend.hpp"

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

// One message encrypted, or one decrypted, piece by piece as its bytes
// become available (a frame sealed while its first pieces are already on
// the way, or opened while the rest is still arriving). The pieces give the
// cipher text and tag of the one-call forms over their concatenation, cut
// anywhere: each piece gives as many bytes out as it takes in, at once (in
// place allowed). A stream serves one direction of one message; it wipes
// its state when done or destroyed.
//
// Decryption writes plain text before the tag is known: the caller must not
// use it unless verify() succeeds, and should wipe it otherwise.
class aegis256_stream {
public:
    aegis256_stream(const std::uint8_t* nonce, const std::uint8_t* key, const std::uint8_t* ad = nullptr,
                    std::size_t adlen = 0) noexcept;
    // The same on a chosen implementation (tests and benchmarks).
    aegis256_stream(const detail::aegis256_backend& backend, const std::uint8_t* nonce, const std::uint8_t* key,
                    const std::uint8_t* ad = nullptr, std::size_t adlen = 0) noexcept;
    ~aegis256_stream();
    aegis256_stream(const aegis256_stream&) = delete;
    aegis256_stream& operator=(const aegis256_stream&) = delete;

    void encrypt(std::uint8_t* c, const std::uint8_t* m, std::size_t n) noexcept;
    void decrypt(std::uint8_t* m, const std::uint8_t* c, std::size_t n) noexcept;
    // The tag over everything encrypted; -1 (no tag written) for a message
    // or associated data above the maximum. The stream is then spent.
    int finish(std::uint8_t* tag) noexcept;
    // 0 when `tag` is the tag of everything decrypted, -1 otherwise (also
    // above the maximum), in time that does not depend on where it differs.
    // The stream is then spent.
    [[nodiscard]] int verify(const std::uint8_t* tag) noexcept;

private:
    const detail::aegis256_backend* backend_;
    detail::aegis256_stream_state state_;
    std::uint64_t total_ = 0;
    bool too_long_ = false;
};

} // namespace zdr::crypto
