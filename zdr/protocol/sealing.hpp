// Message sealing: AEGIS-256 boxes of a secure session.
//
// Sealed box (what a sealed frame body carries after its varint length):
//   offset 0       32 bytes  nonce: the sender's send nonce after incrementing
//   offset 32      m bytes   ciphertext of the m-byte plain text
//   offset 32 + m  32 bytes  authentication tag
// m + 64 bytes in all, no associated data. The plain text is a compression
// header and its non-empty body, so m >= 5.
//
// The sender increments its send nonce (a 256-bit little-endian counter)
// before every box. The receiver refuses a box whose nonce is not greater
// than the last nonce it accepted on the session, so a recorded box cannot be
// played back; an honest peer, which increments before every seal, is never
// refused. The record moves only after a box has been authenticated.
//
// A session seals and opens one frame at a time, so its key state is used
// without a lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "zdr/serialization/buffer.hpp"
#include "zdr/serialization/errors.hpp"
#include "zdr/serialization/gather_list.hpp"

namespace zdr::crypto {

using serialization::error_code;

inline constexpr std::size_t seal_key_bytes = 32;
inline constexpr std::size_t seal_nonce_bytes = 32;
inline constexpr std::size_t seal_tag_bytes = 32;
inline constexpr std::size_t seal_overhead = seal_nonce_bytes + seal_tag_bytes;

struct key_state {
    std::array<std::uint8_t, seal_key_bytes> receive_key{};  // opens what the node sends
    std::array<std::uint8_t, seal_key_bytes> send_key{};     // seals what the client sends
    std::array<std::uint8_t, seal_nonce_bytes> send_nonce{}; // nonce of the last box sealed
    bool secure = false;                                     // set once the handshake has filled the fields above

    // Replay guard of the receiving side: the nonce of the last box accepted.
    std::array<std::uint8_t, seal_nonce_bytes> last_received_nonce{};
    bool received_any = false;

    key_state() noexcept = default;
    key_state(const key_state&) = delete;
    key_state& operator=(const key_state&) = delete;
    ~key_state();
};

// Seals `plain` into `out` (m + 64 bytes). Empty or longer than 2^61 - 1
// bytes, or an encryption failure: generic error 22 (invalid argument), with
// the nonce unchanged for the size checks.
[[nodiscard]] error_code seal_message(buffer& out, key_state& keys, serialization::byte_span plain);
// The same for a plain text given as the concatenation of `parts`, sealed
// where the parts lie (never joined first); `out` overlaps none of them.
[[nodiscard]] error_code seal_message_parts(buffer& out, key_state& keys,
                                            std::span<const serialization::byte_span> parts);

// Opens a sealed box into `out` (s - 64 bytes) with the receive key. A box of
// 64 bytes or less, a failed verification, or a nonce not greater than the
// last one accepted: crypto error 2 "authentication failed"; `out` must then
// not be used.
[[nodiscard]] error_code open_message(buffer& out, key_state& keys, serialization::byte_span sealed);

// Wipes keys and nonces (a wipe the compiler cannot drop) and clears the flags.
void wipe_key_state(key_state& keys) noexcept;

// The key state of sessions without a handshake: all zero, never secure.
[[nodiscard]] const key_state& default_key_state() noexcept;

} // namespace zdr::crypto
