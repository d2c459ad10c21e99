#include "zdr/crypto/skein.hpp"

#include <bit>
#include <cstring>
#include <utility>

namespace zdr {

namespace {

// Key-schedule parity constant of Threefish (Skein 1.3).
constexpr std::uint64_t threefish_parity = 0x1BD11BDAA9FC1A22ull;

constexpr std::uint64_t load_le64(const std::uint8_t* p) noexcept
{
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

constexpr void store_le64(std::uint8_t* p, std::uint64_t v) noexcept
{
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline std::uint64_t read_le64(const std::uint8_t* p) noexcept
{
    if constexpr (std::endian::native == std::endian::little) {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        return v;
    } else
        return load_le64(p);
}

// Eight rounds of Threefish-256 with the subkeys S and S + 1 injected after
// the fourth and the eighth. The word permutation (0, 3, 2, 1) is folded into
// which words each round mixes, so no data moves between rounds and after
// every 4 rounds the words are back in natural order. S is a template
// argument so that the key schedule indices are constants.
template <unsigned S>
constexpr void eight_rounds(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3,
                            const std::uint64_t* k, const std::uint64_t* t) noexcept
{
    v0 += v1;
    v1 = std::rotl(v1, 14) ^ v0;
    v2 += v3;
    v3 = std::rotl(v3, 16) ^ v2;
    v0 += v3;
    v3 = std::rotl(v3, 52) ^ v0;
    v2 += v1;
    v1 = std::rotl(v1, 57) ^ v2;
    v0 += v1;
    v1 = std::rotl(v1, 23) ^ v0;
    v2 += v3;
    v3 = std::rotl(v3, 40) ^ v2;
    v0 += v3;
    v3 = std::rotl(v3, 5) ^ v0;
    v2 += v1;
    v1 = std::rotl(v1, 37) ^ v2;
    v0 += k[S % 5];
    v1 += k[(S + 1) % 5] + t[S % 3];
    v2 += k[(S + 2) % 5] + t[(S + 1) % 3];
    v3 += k[(S + 3) % 5] + S;
    v0 += v1;
    v1 = std::rotl(v1, 25) ^ v0;
    v2 += v3;
    v3 = std::rotl(v3, 33) ^ v2;
    v0 += v3;
    v3 = std::rotl(v3, 46) ^ v0;
    v2 += v1;
    v1 = std::rotl(v1, 12) ^ v2;
    v0 += v1;
    v1 = std::rotl(v1, 58) ^ v0;
    v2 += v3;
    v3 = std::rotl(v3, 22) ^ v2;
    v0 += v3;
    v3 = std::rotl(v3, 32) ^ v0;
    v2 += v1;
    v1 = std::rotl(v1, 32) ^ v2;
    v0 += k[(S + 1) % 5];
    v1 += k[(S + 2) % 5] + t[(S + 1) % 3];
    v2 += k[(S + 3) % 5] + t[(S + 2) % 3];
    v3 += k[(S + 4) % 5] + S + 1;
}

// One Threefish-256 encryption: 72 rounds, subkey 0 before the first and
// subkeys 1 to 18 after every 4 rounds, with the version 1.3 rotation
// constants.
template <unsigned... Pair>
constexpr void threefish256_rounds(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3,
                                   const std::uint64_t* k, const std::uint64_t* t,
                                   std::integer_sequence<unsigned, Pair...>) noexcept
{
    (eight_rounds<2 * Pair + 1>(v0, v1, v2, v3, k, t), ...);
}

constexpr void threefish256(const std::uint64_t* key, std::uint64_t t0, std::uint64_t t1, const std::uint64_t* in,
                            std::uint64_t* out) noexcept
{
    const std::uint64_t k[5] = {key[0], key[1], key[2], key[3], threefish_parity ^ key[0] ^ key[1] ^ key[2] ^ key[3]};
    const std::uint64_t t[3] = {t0, t1, t0 ^ t1};

    std::uint64_t v0 = in[0] + k[0];
    std::uint64_t v1 = in[1] + k[1] + t[0];
    std::uint64_t v2 = in[2] + k[2] + t[1];
    std::uint64_t v3 = in[3] + k[3];
    threefish256_rounds(v0, v1, v2, v3, k, t, std::make_integer_sequence<unsigned, 9>{});
    out[0] = v0;
    out[1] = v1;
    out[2] = v2;
    out[3] = v3;
}

// UBI step on one block given as words: chain = E(chain, tweak, block) ^ block.
constexpr void ubi_words(std::uint64_t* chain, std::uint64_t t0, std::uint64_t t1, const std::uint64_t* block) noexcept
{
    std::uint64_t out[4] = {};
    threefish256(chain, t0, t1, block, out);
    for (int i = 0; i < 4; ++i) chain[i] = out[i] ^ block[i];
}

// Chaining value after the configuration block for an output of `bits` bits:
// schema "SHA3", version 1, the output length, no tree parameters.
constexpr std::array<std::uint64_t, 4> config_chain(std::uint64_t bits) noexcept
{
    std::uint64_t chain[4] = {};
    const std::uint64_t config[4] = {0x0000000133414853ull, bits, 0, 0};
    ubi_words(chain, skein256_block_bytes, skein_flag_first | skein_flag_final | skein_type_config, config);
    return {chain[0], chain[1], chain[2], chain[3]};
}

// The published Skein-256-256 initial chaining value; the compile-time
// computation proves the cipher and the configuration block right.
constexpr std::array<std::uint64_t, 4> iv_256 = config_chain(256);
static_assert(iv_256 == std::array<std::uint64_t, 4>{0xFC9DA860D048B449ull, 0x2FCA66479FA7D833ull,
                                                     0xB33BC3896656840Full, 0x6A54E920FDE8DA69ull});
constexpr std::array<std::uint64_t, 4> iv_224 = config_chain(224);
constexpr std::array<std::uint64_t, 4> iv_160 = config_chain(160);
constexpr std::array<std::uint64_t, 4> iv_128 = config_chain(128);

} // namespace

int skein256_init(skein256_context& ctx, std::size_t output_bits) noexcept
{
    ctx.output_bits = output_bits;
    switch (output_bits) {
    case 256: ctx.chain = iv_256; break;
    case 224: ctx.chain = iv_224; break;
    case 160: ctx.chain = iv_160; break;
    case 128: ctx.chain = iv_128; break;
    default: ctx.chain = config_chain(output_bits); break;
    }
    ctx.tweak_position = 0;
    ctx.tweak_flags = skein_flag_first | skein_type_message;
    ctx.buffered = 0;
    return 0;
}

void skein256_process_block(skein256_context& ctx, const std::uint8_t* blocks, std::size_t count,
                            std::size_t increment) noexcept
{
    std::uint64_t chain[4] = {ctx.chain[0], ctx.chain[1], ctx.chain[2], ctx.chain[3]};
    std::uint64_t position = ctx.tweak_position;
    std::uint64_t flags = ctx.tweak_flags;
    for (; count != 0; --count, blocks += skein256_block_bytes) {
        position += increment;
        const std::uint64_t block[4] = {read_le64(blocks), read_le64(blocks + 8), read_le64(blocks + 16),
                                        read_le64(blocks + 24)};
        ubi_words(chain, position, flags, block);
        flags &= ~skein_flag_first;
    }
    ctx.chain = {chain[0], chain[1], chain[2], chain[3]};
    ctx.tweak_position = position;
    ctx.tweak_flags = flags;
}

int skein256_update(skein256_context& ctx, const void* data, std::size_t size) noexcept
{
    auto in = static_cast<const std::uint8_t*>(data);
    // The last block must carry the final flag, so a full buffer waits until
    // more bytes arrive: only blocks that still leave 1..32 bytes behind are
    // processed here.
    if (ctx.buffered + size > skein256_block_bytes) {
        if (ctx.buffered != 0) {
            const std::size_t fill = skein256_block_bytes - ctx.buffered;
            std::memcpy(ctx.buffer.data() + ctx.buffered, in, fill);
            in += fill;
            size -= fill;
            skein256_process_block(ctx, ctx.buffer.data(), 1, skein256_block_bytes);
            ctx.buffered = 0;
        }
        if (size > skein256_block_bytes) {
            const std::size_t blocks = (size - 1) / skein256_block_bytes;
            skein256_process_block(ctx, in, blocks, skein256_block_bytes);
            in += blocks * skein256_block_bytes;
            size -= blocks * skein256_block_bytes;
        }
    }
    if (size != 0) {
        std::memcpy(ctx.buffer.data() + ctx.buffered, in, size);
        ctx.buffered += size;
    }
    return 0;
}

int skein256_final(skein256_context& ctx, std::uint8_t* out) noexcept
{
    ctx.tweak_flags |= skein_flag_final;
    if (ctx.buffered < skein256_block_bytes)
        std::memset(ctx.buffer.data() + ctx.buffered, 0, skein256_block_bytes - ctx.buffered);
    skein256_process_block(ctx, ctx.buffer.data(), 1, ctx.buffered);

    // Output stage: counter mode over the final chaining value.
    const std::size_t out_bytes = (ctx.output_bits + 7) / 8;
    for (std::uint64_t i = 0; i * skein256_block_bytes < out_bytes; ++i) {
        std::uint64_t chain[4] = {ctx.chain[0], ctx.chain[1], ctx.chain[2], ctx.chain[3]};
        const std::uint64_t counter[4] = {i, 0, 0, 0};
        ubi_words(chain, 8, skein_flag_first | skein_flag_final | skein_type_output, counter);
        std::uint8_t piece[skein256_block_bytes];
        for (int w = 0; w < 4; ++w) store_le64(piece + 8 * w, chain[w]);
        const std::size_t done = i * skein256_block_bytes;
        const std::size_t n = out_bytes - done < skein256_block_bytes ? out_bytes - done : skein256_block_bytes;
        std::memcpy(out + done, piece, n);
    }
    return 0;
}

void skein256_digest(const void* data, std::size_t size, std::uint8_t* out) noexcept
{
    skein256_context ctx;
    skein256_init(ctx, 256);
    skein256_update(ctx, data, size);
    skein256_final(ctx, out);
}

std::array<std::uint8_t, skein256_digest_bytes> skein256_digest(const void* data, std::size_t size) noexcept
{
    std::array<std::uint8_t, skein256_digest_bytes> out;
    skein256_digest(data, size, out.data());
    return out;
}

} // namespace zdr
