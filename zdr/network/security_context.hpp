// The user's credentials and the key-exchange key pair of a handle, shared
// read-only by every network client of the handle.
//
// The key-exchange pair is generated once for the handle (X25519) and sent,
// boxed, in every client's handshake. Keys are overwritten with zeros before
// their memory is freed: the key-exchange keys first, then the user keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/system/error_code.hpp>

namespace zdr::network {

inline constexpr std::size_t max_user_name_size = 120;
inline constexpr std::size_t channel_key_size = 32;

struct security_context {
    std::string user_name;                     // at most 120 bytes
    std::vector<std::uint8_t> user_public_key; // 32 bytes, derived from the secret key
    std::vector<std::uint8_t> user_secret_key; // 32 bytes
    std::vector<std::uint8_t> kx_public_key;   // 32 bytes
    std::vector<std::uint8_t> kx_secret_key;   // 32 bytes

    security_context() = default;
    security_context(const security_context&) = delete;
    security_context& operator=(const security_context&) = delete;
    ~security_context();

    // Fills the key-exchange pair with a fresh X25519 pair.
    [[nodiscard]] boost::system::error_code generate_key_exchange_pair();

    // Sets the user name (1 to 120 bytes, else invalid argument) and the
    // 32-byte secret key (else crypto error 1), deriving the public key.
    [[nodiscard]] boost::system::error_code set_user_credentials(std::string_view name, const std::uint8_t* secret_key,
                                                                 std::size_t size);
    // Forgets the credentials (wiping the keys); the key-exchange pair stays.
    void clear_user_credentials() noexcept;
};

// Overwrites the vector's bytes with zeros (a write the compiler keeps),
// then empties it.
void wipe(std::vector<std::uint8_t>& bytes) noexcept;

} // namespace zdr::network
