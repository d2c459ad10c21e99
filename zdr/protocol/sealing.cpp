/*
 * Seals and opens the boxes of a session with the keys and nonces of one key_state. Sealing steps
 * send_nonce and writes it ahead of the cipher text; opening compares the box's nonce with
 * last_received_nonce, decrypts, and only then records it. Both size the output buffer before the
 * cipher writes into it.
 */
#include "zdr/protocol/sealing.hpp"

#include <cstring>

#include <boost/system/errc.hpp>
#include <sodium.h>

#include "zdr/crypto/aegis256.hpp"

namespace zdr::crypto {

// The cipher calls below take bare pointers, so only these checks tie the array sizes to what the
// cipher reads and writes.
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
    return seal_message_parts(out, keys, std::span<const serialization::byte_span>{&plain, 1});
}

error_code seal_message_parts(buffer& out, key_state& keys, std::span<const serialization::byte_span> parts)
{
    std::uint64_t m = 0;
    // The limit is tested after each part, so adding stops as soon as the sum passes it.
    for (const serialization::byte_span& p : parts) {
        m += p.size();
        if (m > aegis256_message_bytes_max) return invalid_argument();
    }
    if (m == 0) return invalid_argument();
    // Every byte is overwritten: growing must not copy the last box.
    out.clear();
    // For 5 plain bytes this is 69: nonce at 0 to 31, cipher text at 32 to 36, tag at 37 to 68.
    out.resize(static_cast<std::size_t>(m) + seal_overhead);
    // Stepped before encrypting, so a failed encryption still uses up its nonce and the next box
    // gets a fresh one.
    sodium_increment(keys.send_nonce.data(), keys.send_nonce.size());
    std::memcpy(out.data(), keys.send_nonce.data(), seal_nonce_bytes);
    std::uint8_t* c = out.data() + seal_nonce_bytes;
    if (aegis256_encrypt_parts_detached(c, c + m, parts, nullptr, 0, keys.send_nonce.data(), keys.send_key.data()) != 0)
        return invalid_argument();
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
    out.clear(); // overwritten whole: growing must not copy the last plain text
    out.resize(s - seal_overhead);
    std::size_t plain_size = 0;
    // The length passed covers cipher text and tag but not the nonce: a 69-byte box gives 37 bytes
    // in and 5 out.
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
