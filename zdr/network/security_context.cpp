/*
 * Fills key vectors through libsodium and erases them through one zeroing helper shared by the
 * destructor, the failure paths and the replacement of credentials. Nothing here locks, so the
 * pair and the credentials must be set before other threads read them.
 */
#include "zdr/network/security_context.hpp"

#include <boost/system/errc.hpp>
#include <sodium.h>

#include "zdr/util/error_categories.hpp"

namespace zdr::network {

void wipe(std::vector<std::uint8_t>& bytes) noexcept
{
    if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
    bytes.clear();
}

security_context::~security_context()
{
    wipe(kx_public_key);
    wipe(kx_secret_key);
    clear_user_credentials();
}

boost::system::error_code security_context::generate_key_exchange_pair()
{
    kx_public_key.assign(crypto_kx_PUBLICKEYBYTES, 0);
    kx_secret_key.assign(crypto_kx_SECRETKEYBYTES, 0);
    // sodium_init returns 1 when the library is already initialised, so only a negative result is
    // a failure.
    if (sodium_init() < 0 || crypto_kx_keypair(kx_public_key.data(), kx_secret_key.data()) != 0) {
        wipe(kx_public_key);
        wipe(kx_secret_key);
        return zdr::crypto::error::internal;
    }
    return {};
}

boost::system::error_code security_context::set_user_credentials(std::string_view name, const std::uint8_t* secret_key,
                                                                 std::size_t size)
{
    namespace errc = boost::system::errc;
    if (name.empty() || name.size() > max_user_name_size) return errc::make_error_code(errc::invalid_argument);
    if (secret_key == nullptr || size != channel_key_size) return zdr::crypto::error::invalid_key;
    std::vector<std::uint8_t> secret(secret_key, secret_key + size);
    std::vector<std::uint8_t> pub(crypto_scalarmult_BYTES, 0);
    if (crypto_scalarmult_base(pub.data(), secret.data()) != 0) {
        wipe(secret);
        return zdr::crypto::error::invalid_key;
    }
    // The old credentials go only after the derivation succeeded, so rejected input leaves them
    // usable. Zeroing them first also matters because the move assignments below release their
    // storage.
    clear_user_credentials();
    user_name.assign(name);
    user_secret_key = std::move(secret);
    user_public_key = std::move(pub);
    return {};
}

void security_context::clear_user_credentials() noexcept
{
    wipe(user_public_key);
    wipe(user_secret_key);
    user_name.clear();
}

} // namespace zdr::network
