// AEGIS-256 in plain C++, for processors without AES-NI.
//
// The AES round uses the classic four 1 KiB lookup tables (SubBytes,
// ShiftRows and MixColumns folded together), built at compile time from the
// field arithmetic. Table lookups indexed by secret bytes can leak through
// the cache to another process on the same machine; every x86-64 processor
// of the last decade takes the AES-NI path instead.
#include "zdr/crypto/aegis256_backend.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace zdr::crypto::detail {

namespace {

// Shift-and-add product in the AES field GF(2^8). It branches on its operands, which does no harm
// here because it only runs at compile time to build the tables. Example: a = 0x80, b = 2 adds
// nothing in the first pass, a overflows and becomes 0x1b, and the second pass adds that, giving
// 0x1b.
constexpr std::uint8_t gf_mul(std::uint8_t a, std::uint8_t b) noexcept
{
    std::uint8_t p = 0;
    for (int i = 0; i < 8; ++i) {
        if (b & 1) p ^= a;
        // The top bit has to be read before the shift drops it; XOR with 0x1b then folds the lost
        // x^8 back into eight bits.
        const bool carry = a & 0x80;
        a = static_cast<std::uint8_t>(a << 1);
        if (carry) a ^= 0x1b;
        b >>= 1;
    }
    return p;
}

constexpr std::array<std::uint8_t, 256> make_sbox() noexcept
{
    std::array<std::uint8_t, 256> box{};
    for (int x = 0; x < 256; ++x) {
        // Multiplicative inverse as x^254 (0 maps to 0).
        std::uint8_t inv = 1;
        std::uint8_t base = static_cast<std::uint8_t>(x);
        // Square and multiply: 254 is 11111110 in binary, so the first pass only squares and the
        // later ones multiply in x^2, x^4 up to x^128, whose exponents add up to 254.
        for (int e = 254; e != 0; e >>= 1) {
            if (e & 1) inv = gf_mul(inv, base);
            base = gf_mul(base, base);
        }
        if (x == 0) inv = 0;
        auto rot = [](std::uint8_t v, int r) { return static_cast<std::uint8_t>((v << r) | (v >> (8 - r))); };
        // The affine step of SubBytes. For x = 1 the inverse is 1, the rotations give 1 ^ 2 ^ 4 ^
        // 8 ^ 0x10 = 0x1f, and XOR with 0x63 yields 0x7c, as asserted below.
        box[static_cast<std::size_t>(x)] =
            static_cast<std::uint8_t>(inv ^ rot(inv, 1) ^ rot(inv, 2) ^ rot(inv, 3) ^ rot(inv, 4) ^ 0x63);
    }
    return box;
}

constexpr std::array<std::uint8_t, 256> sbox = make_sbox();
// Spot checks at compile time: a slip in the field arithmetic that changes one of these entries
// stops the build.
static_assert(sbox[0x00] == 0x63 && sbox[0x01] == 0x7c && sbox[0x53] == 0xed && sbox[0xff] == 0x16);

// te[r][x]: the column that S(x) in row r contributes after MixColumns, with
// row 0 in the low byte.
constexpr std::array<std::array<std::uint32_t, 256>, 4> make_tables() noexcept
{
    std::array<std::array<std::uint32_t, 256>, 4> te{};
    for (std::size_t x = 0; x < 256; ++x) {
        const std::uint8_t s = sbox[x];
        // The MixColumns factors for a row 0 byte are 2, 1, 1, 3 from row 0 down. For x = 0, s is
        // 0x63 and the column is 0xa56363c6.
        const std::uint32_t col = static_cast<std::uint32_t>(gf_mul(s, 2)) | (static_cast<std::uint32_t>(s) << 8) |
                                  (static_cast<std::uint32_t>(s) << 16) |
                                  (static_cast<std::uint32_t>(gf_mul(s, 3)) << 24);
        // A byte one row lower contributes the same factors moved down one row, which is a
        // rotation by 8 bits: te[1][0] is 0x6363c6a5.
        for (int r = 0; r < 4; ++r) te[static_cast<std::size_t>(r)][x] = std::rotl(col, 8 * r);
    }
    return te;
}

constexpr auto te = make_tables();

struct block {
    std::uint32_t w[4]; // columns, row 0 in the low byte
};

// Assembling the words from single bytes gives the same result on any byte order and asks no
// alignment of p; store() is the exact inverse.
inline block load(const std::uint8_t* p) noexcept
{
    block b;
    for (int j = 0; j < 4; ++j)
        b.w[j] = static_cast<std::uint32_t>(p[4 * j]) | (static_cast<std::uint32_t>(p[4 * j + 1]) << 8) |
                 (static_cast<std::uint32_t>(p[4 * j + 2]) << 16) | (static_cast<std::uint32_t>(p[4 * j + 3]) << 24);
    return b;
}

inline void store(std::uint8_t* p, const block& b) noexcept
{
    for (int j = 0; j < 4; ++j)
        for (int r = 0; r < 4; ++r) p[4 * j + r] = static_cast<std::uint8_t>(b.w[j] >> (8 * r));
}

inline block operator^(const block& a, const block& b) noexcept
{
    return {{a.w[0] ^ b.w[0], a.w[1] ^ b.w[1], a.w[2] ^ b.w[2], a.w[3] ^ b.w[3]}};
}

inline block operator&(const block& a, const block& b) noexcept
{
    return {{a.w[0] & b.w[0], a.w[1] & b.w[1], a.w[2] & b.w[2], a.w[3] & b.w[3]}};
}

// One AES encryption round: SubBytes, ShiftRows, MixColumns, then XOR key.
inline block aes_round(const block& in, const block& key) noexcept
{
    // The result needs its own block since each output column reads all four input columns. The
    // index (j + r) & 3 is ShiftRows: output column 3 takes rows 0 to 3 from columns 3, 0, 1 and
    // 2.
    block out;
    for (int j = 0; j < 4; ++j)
        out.w[j] = te[0][in.w[j] & 0xff] ^ te[1][(in.w[(j + 1) & 3] >> 8) & 0xff] ^
                   te[2][(in.w[(j + 2) & 3] >> 16) & 0xff] ^ te[3][in.w[(j + 3) & 3] >> 24] ^ key.w[j];
    return out;
}

struct state {
    block s[6];
};

// Each word becomes an AES round of its left neighbour keyed with its own old value, and the
// message block enters through word 0 only. Going from word 5 down keeps every neighbour
// unmodified until it has been read; word 5 is overwritten first, so its old value waits in t for
// word 0.
inline void update(state& st, const block& m) noexcept
{
    const block t = st.s[5];
    st.s[5] = aes_round(st.s[4], st.s[5]);
    st.s[4] = aes_round(st.s[3], st.s[4]);
    st.s[3] = aes_round(st.s[2], st.s[3]);
    st.s[2] = aes_round(st.s[1], st.s[2]);
    st.s[1] = aes_round(st.s[0], st.s[1]);
    st.s[0] = aes_round(t, st.s[0] ^ m);
}

// Depends on the state alone, not on the block about to be processed, so it must be taken before
// update() absorbs that block.
inline block keystream(const state& st) noexcept { return st.s[1] ^ st.s[4] ^ st.s[5] ^ (st.s[2] & st.s[3]); }

constexpr std::uint8_t c0_bytes[16] = {0x00, 0x01, 0x01, 0x02, 0x03, 0x05, 0x08, 0x0d,
                                       0x15, 0x22, 0x37, 0x59, 0x90, 0xe9, 0x79, 0x62};
constexpr std::uint8_t c1_bytes[16] = {0xdb, 0x3d, 0x18, 0x55, 0x6d, 0xc2, 0x2f, 0xf1,
                                       0x20, 0x11, 0x31, 0x42, 0x73, 0xb5, 0x28, 0xdd};

// Key and nonce are 32 bytes each, used as two 16-byte halves. The 4 passes make 16 updates, which
// spread both over all six words before any data is absorbed.
void init(state& st, const std::uint8_t* key, const std::uint8_t* nonce) noexcept
{
    const block c0 = load(c0_bytes);
    const block c1 = load(c1_bytes);
    const block k0 = load(key);
    const block k1 = load(key + 16);
    const block k0n0 = k0 ^ load(nonce);
    const block k1n1 = k1 ^ load(nonce + 16);
    st.s[0] = k0n0;
    st.s[1] = k1n1;
    st.s[2] = c1;
    st.s[3] = c0;
    st.s[4] = k0 ^ c0;
    st.s[5] = k1 ^ c1;
    for (int i = 0; i < 4; ++i) {
        update(st, k0);
        update(st, k1);
        update(st, k0n0);
        update(st, k1n1);
    }
}

// Associated data changes the state but produces no output. 20 bytes give one full block and one
// of 4 bytes plus 12 zeros; with adlen 0 there is no update and ad is not read.
void absorb(state& st, const std::uint8_t* ad, std::size_t adlen) noexcept
{
    std::size_t i = 0;
    for (; i + 16 <= adlen; i += 16) update(st, load(ad + i));
    if (i < adlen) {
        std::uint8_t pad[16] = {};
        std::memcpy(pad, ad + i, adlen - i);
        update(st, load(pad));
    }
}

// Zero padding alone would make a short input and the same input with trailing zeros look alike;
// absorbing both lengths separates them. They are counted in bits, low byte first: an adlen of 20
// is stored as 160, or 0xa0 in lengths[0]. The maximum of 2^61 - 1 bytes still fits 64 bits after
// the multiplication.
void finalize(state& st, std::size_t adlen, std::size_t mlen, std::uint8_t* tag) noexcept
{
    std::uint8_t lengths[16];
    const std::uint64_t ad_bits = static_cast<std::uint64_t>(adlen) * 8;
    const std::uint64_t msg_bits = static_cast<std::uint64_t>(mlen) * 8;
    for (int i = 0; i < 8; ++i) {
        lengths[i] = static_cast<std::uint8_t>(ad_bits >> (8 * i));
        lengths[8 + i] = static_cast<std::uint8_t>(msg_bits >> (8 * i));
    }
    // Computed once, before the updates change word 3; all seven absorb this same block.
    const block t = st.s[3] ^ load(lengths);
    for (int i = 0; i < 7; ++i) update(st, t);
    store(tag, st.s[0] ^ st.s[1] ^ st.s[2]);
    store(tag + 16, st.s[3] ^ st.s[4] ^ st.s[5]);
}

// Encrypts the n bytes at m (a multiple of 16) into c.
void encrypt_blocks(state& st, std::uint8_t* c, const std::uint8_t* m, std::size_t n) noexcept
{
    for (std::size_t i = 0; i < n; i += 16) {
        // The plain block is read before the output is written, so c may equal m, and it is kept
        // because the state absorbs plain text, not cipher text.
        const block mi = load(m + i);
        store(c + i, mi ^ keystream(st));
        update(st, mi);
    }
}

// The last 1..15 bytes: zero-padded for the state, cut for the output.
void encrypt_tail(state& st, std::uint8_t* c, const std::uint8_t* m, std::size_t n) noexcept
{
    std::uint8_t pad[16] = {};
    std::memcpy(pad, m, n);
    const block mi = load(pad);
    store(pad, mi ^ keystream(st));
    std::memcpy(c, pad, n);
    update(st, mi);
}

void encrypt(std::uint8_t* c, std::uint8_t* tag, const std::uint8_t* m, std::size_t mlen, const std::uint8_t* ad,
             std::size_t adlen, const std::uint8_t* nonce, const std::uint8_t* key) noexcept
{
    state st;
    init(st, key, nonce);
    absorb(st, ad, adlen);
    // Rounds down to a multiple of 16: for mlen 37, 32 bytes go through the block loop and 5
    // through the tail.
    const std::size_t whole = mlen & ~std::size_t{15};
    encrypt_blocks(st, c, m, whole);
    if (whole < mlen) encrypt_tail(st, c + whole, m + whole, mlen - whole);
    finalize(st, adlen, mlen, tag);
    wipe(&st, sizeof st);
}

// Whole blocks are encrypted where they lie; a block cut by a part boundary
// is gathered into a 16-byte carry first.
void encrypt_parts(std::uint8_t* c, std::uint8_t* tag, const message_part* parts, std::size_t count,
                   const std::uint8_t* ad, std::size_t adlen, const std::uint8_t* nonce,
                   const std::uint8_t* key) noexcept
{
    state st;
    init(st, key, nonce);
    absorb(st, ad, adlen);
    std::uint8_t carry[16];
    std::size_t held = 0;
    std::size_t mlen = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint8_t* m = parts[k].data();
        std::size_t n = parts[k].size();
        // An empty part may carry a null pointer, which must not reach memcpy; a partly filled
        // carry simply waits for the next part.
        if (n == 0) continue;
        mlen += n;
        if (held != 0) {
            const std::size_t take = std::min(16 - held, n);
            std::memcpy(carry + held, m, take);
            held += take;
            m += take;
            n -= take;
            // The part ran out before the block was full. Parts of 10, 3 and 20 bytes bring held
            // to 10, then 13; the third gives 3 bytes to complete the block, then 16 in place, and
            // leaves 1 for the tail.
            if (held < 16) continue;
            encrypt_blocks(st, c, carry, 16);
            c += 16;
            held = 0;
        }
        const std::size_t whole = n & ~std::size_t{15};
        encrypt_blocks(st, c, m, whole);
        c += whole;
        held = n - whole;
        if (held != 0) std::memcpy(carry, m + whole, held);
    }
    if (held != 0) encrypt_tail(st, c, carry, held);
    finalize(st, adlen, mlen, tag);
    wipe(&st, sizeof st);
}

// Computes the expected tag without comparing it, so m already holds unverified plain text on
// return; the comparison is left to the caller.
void decrypt(std::uint8_t* m, std::uint8_t* tag, const std::uint8_t* c, std::size_t clen, const std::uint8_t* ad,
             std::size_t adlen, const std::uint8_t* nonce, const std::uint8_t* key) noexcept
{
    state st;
    init(st, key, nonce);
    absorb(st, ad, adlen);
    std::size_t i = 0;
    for (; i + 16 <= clen; i += 16) {
        const block mi = load(c + i) ^ keystream(st);
        store(m + i, mi);
        update(st, mi);
    }
    if (i < clen) {
        std::uint8_t pad[16] = {};
        std::memcpy(pad, c + i, clen - i);
        store(pad, load(pad) ^ keystream(st));
        // Past the message end the XOR left bare key stream in pad. It has to be zeroed so the
        // state absorbs the same padded block as encrypt_tail(); otherwise the tags would differ.
        std::memset(pad + (clen - i), 0, 16 - (clen - i));
        std::memcpy(m + i, pad, clen - i);
        update(st, load(pad));
        wipe(pad, sizeof pad);
    }
    finalize(st, adlen, clen, tag);
    wipe(&st, sizeof st);
}

// Stream form: the state words wait in the stream state between pieces; a
// piece ending inside a block leaves that block's plain bytes in the carry.

void load_stream(state& st, const aegis256_stream_state& from) noexcept
{
    for (int i = 0; i < 6; ++i) st.s[i] = load(from.words[i]);
}

void save_stream(aegis256_stream_state& to, const state& st) noexcept
{
    for (int i = 0; i < 6; ++i) store(to.words[i], st.s[i]);
}

// The carry may stay unset: its bytes are written before they are read, and stream_finish() zeroes
// the unused rest.
void stream_start(aegis256_stream_state& to, const std::uint8_t* ad, std::size_t adlen, const std::uint8_t* nonce,
                  const std::uint8_t* key) noexcept
{
    state st;
    init(st, key, nonce);
    absorb(st, ad, adlen);
    save_stream(to, st);
    to.held = 0;
    to.length = 0;
    to.ad_length = adlen;
    wipe(&st, sizeof st);
}

// One byte at a time through the carry: the key stream of the block in
// progress, the plain side of each byte kept, the block absorbed once full.
void stream_piece(aegis256_stream_state& ss, std::uint8_t* out, const std::uint8_t* in, std::size_t n,
                  bool encrypting) noexcept
{
    state st;
    load_stream(st, ss);
    ss.length += n;
    std::uint8_t ks[16];
    // A block in progress has not been absorbed yet, so the saved state yields the same key stream
    // again and the piece resumes at ss.held. After a piece of 5 bytes, one of 14 uses bytes 5 to
    // 15, then 3 bytes of the next block.
    store(ks, keystream(st));
    for (std::size_t i = 0; i < n; ++i) {
        // Read before out[i] is written, since in and out may be the same buffer.
        const std::uint8_t x = in[i];
        const std::uint8_t y = static_cast<std::uint8_t>(x ^ ks[ss.held]);
        ss.carry[ss.held] = encrypting ? x : y;
        out[i] = y;
        if (++ss.held == 16) {
            update(st, load(ss.carry));
            ss.held = 0;
            store(ks, keystream(st));
        }
    }
    save_stream(ss, st);
    wipe(ks, sizeof ks);
    wipe(&st, sizeof st);
}

void stream_encrypt(aegis256_stream_state& ss, std::uint8_t* c, const std::uint8_t* m, std::size_t n) noexcept
{
    stream_piece(ss, c, m, n, true);
}

void stream_decrypt(aegis256_stream_state& ss, std::uint8_t* m, const std::uint8_t* c, std::size_t n) noexcept
{
    stream_piece(ss, m, c, n, false);
}

void stream_finish(aegis256_stream_state& ss, std::uint8_t* tag) noexcept
{
    state st;
    load_stream(st, ss);
    if (ss.held != 0) {
        // Clears bytes left from an earlier block, giving the same zero padding as the one-call
        // forms.
        std::memset(ss.carry + ss.held, 0, 16 - ss.held);
        update(st, load(ss.carry));
    }
    finalize(st, static_cast<std::size_t>(ss.ad_length), static_cast<std::size_t>(ss.length), tag);
    wipe(&st, sizeof st);
    wipe(&ss, sizeof ss);
}

// The order must follow the fields of aegis256_backend. encrypt and decrypt have identical types,
// as do stream_encrypt and stream_decrypt, so the compiler would accept them swapped.
constexpr aegis256_backend portable_backend{"portable",    &encrypt,        &decrypt,        &encrypt_parts,
                                            &stream_start, &stream_encrypt, &stream_decrypt, &stream_finish};

} // namespace

const aegis256_backend& aegis256_portable_backend() noexcept { return portable_backend; }

} // namespace zdr::crypto::detail
