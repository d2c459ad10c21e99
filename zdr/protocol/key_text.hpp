// Key pairs and their text form.
//
// Users authenticate with X25519 key pairs and the cluster is identified by
// a public key. Keys travel as a one-letter prefix ("S" secret, "P" public)
// followed by the standard Base64 text (RFC 4648 alphabet with "+" and "/",
// "=" padding) of the 32 key bytes: 45 characters in all. Parsing ignores
// newlines, tabs, spaces and carriage returns anywhere in the Base64 part.
//
// Keys are generated at run time or supplied by the user; there is no
// built-in key. Secret bytes are wiped when a key pair is destroyed or
// overwritten, and every decoding buffer that held secret bytes is wiped.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "zdr/serialization/errors.hpp"

namespace zdr::crypto {

using serialization::error_code;

inline constexpr std::size_t key_bytes = 32;
// Length of a key text: the prefix and 44 Base64 characters.
inline constexpr std::size_t key_text_size = 45;

struct public_key {
    std::array<std::uint8_t, key_bytes> bytes{};
    bool present = false;
};

// A public and a secret key, each with its own presence flag: a flag is
// cleared before its key is rewritten and set once the new key is complete.
class key_pair {
public:
    key_pair() noexcept = default;
    key_pair(const key_pair& other) noexcept = default;
    key_pair& operator=(const key_pair& other) noexcept;
    ~key_pair();

    std::array<std::uint8_t, key_bytes> public_bytes{};
    std::array<std::uint8_t, key_bytes> secret_bytes{};
    bool public_present = false;
    bool secret_present = false;

    // Wipes both keys and clears the flags.
    void wipe() noexcept;
};

// Fills the secret key from an "S..." text and derives the public key from
// it. Any failure is crypto error 1 "the provided cryptographic key is
// invalid"; a failure before the decoded key is taken leaves the pair as it
// was, one after leaves both flags clear.
[[nodiscard]] error_code parse_secret_key(key_pair& pair, std::string_view text);

// Fills a public key from a "P..." text; failures as parse_secret_key.
[[nodiscard]] error_code parse_public_key(public_key& key, std::string_view text);

// "S" + Base64 of the secret key / "P" + Base64 of the public key.
[[nodiscard]] std::string format_secret_key(const key_pair& pair);
[[nodiscard]] std::string format_public_key(const key_pair& pair);

// Fresh pairs for authenticated boxes / for the key exchange; both flags set
// on success. Return libsodium's result (0 on success).
int generate_box_key_pair(key_pair& pair) noexcept;
int generate_kx_key_pair(key_pair& pair) noexcept;

} // namespace zdr::crypto
