#include "zdr/protocol/sealing.hpp"

#include <cstring>

#include <boost/system/errc.hpp>
#include <sodium.h>

#include "zdr/crypto/aegis256.hpp"

namespace zdr::crypto {

static_assert(seal_key_bytes == aegis256_key_bytes);
static_assert(seal_nonce_bytes == aegis256_nonce_bytes);
static_assert(seal_tag_bytes == aegis256_tag_bytes);

namespace {

error_code invalid_argument() noexcept
{
    return boost::system::errc::make_error_code(boost::system::errc::invalid_argument);
}

} // namespace

key_state::~key_state() { wipe_key_state(*this); }

error_code seal_message(buffer& out, key_state& keys, serialization::byte_span plain)
{
    const std::size_t m = plain.size();
    if (m == 0 || m > aegis256_message_bytes_max) return invalid_argument();
    out.resize(m + seal_overhead);
    sodium_increment(keys.send_nonce.data(), keys.send_nonce.size());
    std::memcpy(out.data(), keys.send_nonce.data(), seal_nonce_bytes);
    std::size_t written = 0;
    if (aegis256_encrypt(out.data() + seal_nonce_bytes, &written, plain.data(), m, nullptr, 0, keys.send_nonce.data(),
                         keys.send_key.data()) != 0)
        return invalid_argument();
    out.resize(seal_nonce_bytes + written);
    return {};
}

error_code open_message(buffer& out, key_state& keys, serialization::byte_span sealed)
{
    const std::size_t s = sealed.size();
    if (s <= seal_overhead || s - seal_overhead > aegis256_message_bytes_max) return error::authentication_failed;
    const std::uint8_t* nonce = sealed.data();
    // A nonce not above the last one accepted is a replayed or reordered box.
    if (keys.received_any && sodium_compare(nonce, keys.last_received_nonce.data(), seal_nonce_bytes) <= 0)
        return error::authentication_failed;
    out.resize(s - seal_overhead);
    std::size_t plain_size = 0;
    if (aegis256_decrypt(out.data(), &plain_size, sealed.data() + seal_nonce_bytes, s - seal_nonce_bytes, nullptr, 0,
                         nonce, keys.receive_key.data()) != 0)
        return error::authentication_failed;
    std::memcpy(keys.last_received_nonce.data(), nonce, seal_nonce_bytes);
    keys.received_any = true;
    return {};
}

void wipe_key_state(key_state& keys) noexcept
{
    sodium_memzero(keys.receive_key.data(), keys.receive_key.size());
    sodium_memzero(keys.send_key.data(), keys.send_key.size());
    sodium_memzero(keys.send_nonce.data(), keys.send_nonce.size());
    sodium_memzero(keys.last_received_nonce.data(), keys.last_received_nonce.size());
    keys.secure = false;
    keys.received_any = false;
}

const key_state& default_key_state() noexcept
{
    static const key_state state;
    return state;
}

} // namespace zdr::crypto
