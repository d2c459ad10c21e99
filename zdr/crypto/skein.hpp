// Skein-256 (Skein 1.3, 256-bit internal state), sequential mode, no key.
//
// The hash is UBI chaining over Threefish-256: every 32-byte block is
// encrypted under the running chaining value with a 128-bit tweak that counts
// the message bytes so far and carries the block type and the first/final
// flags; the cipher output XOR the block becomes the next chaining value.
//
// Entry identifiers are Skein-256-256 digests, so this is on the path of every
// request: a 256-bit context starts from a precomputed chaining value and
// never processes the configuration block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zdr {

inline constexpr std::size_t skein256_state_bytes = 32;
inline constexpr std::size_t skein256_block_bytes = 32;
inline constexpr std::size_t skein256_digest_bytes = 32; // for a 256-bit output

// Flags and block types in the high word of the tweak.
inline constexpr std::uint64_t skein_flag_first = std::uint64_t{1} << 62;
inline constexpr std::uint64_t skein_flag_final = std::uint64_t{1} << 63;
inline constexpr std::uint64_t skein_type_config = std::uint64_t{4} << 56;
inline constexpr std::uint64_t skein_type_message = std::uint64_t{48} << 56;
inline constexpr std::uint64_t skein_type_output = std::uint64_t{63} << 56;

struct skein256_context {
    std::uint64_t output_bits = 0;        // requested digest length in bits
    std::uint64_t buffered = 0;           // bytes held in `buffer`, 0..32
    std::uint64_t tweak_position = 0;     // message bytes processed, current block included
    std::uint64_t tweak_flags = 0;        // first/final flags and block type
    std::array<std::uint64_t, 4> chain{}; // the running Threefish-256 key
    std::array<std::uint8_t, skein256_block_bytes> buffer{};
};

// Prepares `ctx` for a digest of `output_bits` bits (any non-zero count).
// Always returns 0.
int skein256_init(skein256_context& ctx, std::size_t output_bits) noexcept;

// Adds `size` message bytes; any count, any number of calls. Returns 0.
int skein256_update(skein256_context& ctx, const void* data, std::size_t size) noexcept;

// Finishes the message and writes (output_bits + 7) / 8 bytes to `out`.
// The context must be initialised again before further use. Returns 0.
int skein256_final(skein256_context& ctx, std::uint8_t* out) noexcept;

// The compression function: processes `count` consecutive 32-byte blocks,
// adding `increment` to the tweak position before each, and clears the
// first-block flag afterwards.
void skein256_process_block(skein256_context& ctx, const std::uint8_t* blocks, std::size_t count,
                            std::size_t increment) noexcept;

// Skein-256-256 of a byte run, in one call.
void skein256_digest(const void* data, std::size_t size, std::uint8_t* out) noexcept;
std::array<std::uint8_t, skein256_digest_bytes> skein256_digest(const void* data, std::size_t size) noexcept;

} // namespace zdr
