// AEGIS-256 on AES-NI: the rounds and the message loops, compiled once per
// instruction set. The including file defines, before including it inside an
// anonymous namespace:
//   ZDR_AES_FN       attributes of the backend functions (their target)
//   ZDR_AES_INLINE   the same target, forced inline
//   ZDR_AES_TERNARY  1 when AVX-512VL's three-input logic instruction may be
//                    used, 0 for plain SSE
//
// The six state words live in registers for a whole call: every helper is
// forced inline into the function that loops over the message.
//
// Speed is bound by the serial chain of aesenc through the state, so the
// code keeps extra work off that chain:
// - S0 is held as B0 ^ P, where P is the XOR of the message blocks absorbed
//   so far. Since aesenc(x, k) ^ m == aesenc(x, k ^ m), B0 advances by aesenc
//   alone and the message XOR of the update leaves the S0 -> S0 loop.
// - Decryption feeds each plain-text block back into the state. Its XORs are
//   grouped so that the latest state words join last, and pinned so the
//   compiler does not regroup them; with three-input logic the block and the
//   next P take two levels of logic after the state words instead of four,
//   and fewer instructions compete with the aesencs for the vector ports.
// - Decryption issues the aesencs of a block before the logic that opens
//   it. Both wait on the same state words; the processor picks the oldest
//   ready instruction first, and the aesencs are the chain that bounds the
//   speed while the block's logic has cycles to spare until B0' is out.
//   The other order cost about an eighth of the opening speed; left to
//   itself the compiler keeps it in some loops and not in others, so an
//   empty asm pins it.

// Materialises v here, so the compiler cannot regroup the XOR chain around it.
#define ZDR_PIN(v) __asm__("" : "+x"(v))
// Makes a and b (the inputs of every path of a block's logic) available only
// after the six aesencs of state s, so that the compiler keeps the rounds
// first in the instruction stream (see the top of the file). No instruction.
#define ZDR_AFTER_ROUNDS(s, a, b)                                                                                      \
    __asm__("" : "+x"(a), "+x"(b) : "x"((s).s1), "x"((s).s2), "x"((s).s3), "x"((s).s4), "x"((s).s5), "x"((s).b0))

// The Fibonacci-derived constants of the initialisation.
alignas(16) constexpr std::uint8_t c0_bytes[16] = {0x00, 0x01, 0x01, 0x02, 0x03, 0x05, 0x08, 0x0d,
                                                   0x15, 0x22, 0x37, 0x59, 0x90, 0xe9, 0x79, 0x62};
alignas(16) constexpr std::uint8_t c1_bytes[16] = {0xdb, 0x3d, 0x18, 0x55, 0x6d, 0xc2, 0x2f, 0xf1,
                                                   0x20, 0x11, 0x31, 0x42, 0x73, 0xb5, 0x28, 0xdd};

struct state {
    __m128i s0, s1, s2, s3, s4, s5;
    __m128i b0, p; // s0 == b0 ^ p
};

ZDR_AES_INLINE __m128i load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

ZDR_AES_INLINE void store(std::uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

#if ZDR_AES_TERNARY
// a ^ b ^ c and a ^ (b & c) in one instruction each (the immediates are the
// truth tables over a = 0xF0, b = 0xCC, c = 0xAA).
ZDR_AES_INLINE __m128i xor3(__m128i a, __m128i b, __m128i c) { return _mm_ternarylogic_epi64(a, b, c, 0x96); }
ZDR_AES_INLINE __m128i xor_and(__m128i a, __m128i b, __m128i c) { return _mm_ternarylogic_epi64(a, b, c, 0x78); }
#endif

// The aesencs of one update: S'i = AESRound(S(i-1), Si) for i = 1..5 and
// B0' = AESRound(S5, B0), where AESRound(in, key) is one full AES encryption
// round: exactly aesenc.
ZDR_AES_INLINE void rounds(state& s)
{
    const __m128i t = s.s5;
    s.s5 = _mm_aesenc_si128(s.s4, s.s5);
    s.s4 = _mm_aesenc_si128(s.s3, s.s4);
    s.s3 = _mm_aesenc_si128(s.s2, s.s3);
    s.s2 = _mm_aesenc_si128(s.s1, s.s2);
    s.s1 = _mm_aesenc_si128(s.s0, s.s1);
    s.b0 = _mm_aesenc_si128(t, s.b0);
}

// The update with message block m: S'0 = AESRound(S5, S0 ^ M) = B0' ^ P'.
ZDR_AES_INLINE void update(state& s, __m128i m)
{
    rounds(s);
    s.p = _mm_xor_si128(s.p, m);
    s.s0 = _mm_xor_si128(s.b0, s.p);
}

// m ^ S1 ^ S4 ^ S5 ^ (S2 & S3): a cipher block from a message block.
ZDR_AES_INLINE __m128i cipher_block(const state& s, __m128i m)
{
#if ZDR_AES_TERNARY
    return _mm_xor_si128(xor3(m, s.s1, s.s4), xor_and(s.s5, s.s2, s.s3));
#else
    return _mm_xor_si128(m, _mm_xor_si128(_mm_xor_si128(s.s1, s.s4), _mm_xor_si128(s.s5, _mm_and_si128(s.s2, s.s3))));
#endif
}

// Encrypts one block and absorbs it; the rounds first here too (nothing of
// the cipher block feeds the state, but its logic would take the ports the
// aesencs wait for), the cipher block from the state words before them.
ZDR_AES_INLINE __m128i encrypt_block(state& s, __m128i m)
{
    state old = s;
    update(s, m);
    ZDR_AFTER_ROUNDS(s, m, old.s5);
    return cipher_block(old, m);
}

// Decrypts one block (m = c ^ S1 ^ S4 ^ S5 ^ (S2 & S3)) and absorbs m; the
// rounds come first (see the top of the file), the block's logic reads the
// state words from before them.
ZDR_AES_INLINE __m128i decrypt_block(state& s, __m128i c)
{
#if ZDR_AES_TERNARY
    const state old = s;
    rounds(s);
    __m128i o5 = old.s5;
    ZDR_AFTER_ROUNDS(s, c, o5);
    const __m128i u = xor3(c, old.s1, old.s4);
    const __m128i v = xor_and(o5, old.s2, old.s3);
    const __m128i m = _mm_xor_si128(u, v);
    // P' = P ^ m, from u and v directly rather than after m.
    const __m128i p = xor3(old.p, u, v);
    s.p = p;
    s.s0 = _mm_xor_si128(s.b0, p);
    return m;
#else
    const state old = s;
    rounds(s);
    __m128i o2 = old.s2;
    ZDR_AFTER_ROUNDS(s, c, o2);
    __m128i y = _mm_xor_si128(_mm_xor_si128(c, old.s4), _mm_xor_si128(old.s5, _mm_and_si128(o2, old.s3)));
    ZDR_PIN(y);
    const __m128i m = _mm_xor_si128(y, old.s1);
    __m128i py = _mm_xor_si128(old.p, y);
    ZDR_PIN(py);
    // S0' = B0' ^ P ^ m = (B0' ^ S1) ^ (P ^ y)
    __m128i b0s1 = _mm_xor_si128(s.b0, old.s1);
    ZDR_PIN(b0s1);
    s.s0 = _mm_xor_si128(b0s1, py);
    s.p = _mm_xor_si128(old.p, m);
    return m;
#endif
}

ZDR_AES_INLINE void init(state& s, const std::uint8_t* key, const std::uint8_t* nonce)
{
    const __m128i c0 = load(c0_bytes);
    const __m128i c1 = load(c1_bytes);
    const __m128i k0 = load(key);
    const __m128i k1 = load(key + 16);
    const __m128i k0n0 = _mm_xor_si128(k0, load(nonce));
    const __m128i k1n1 = _mm_xor_si128(k1, load(nonce + 16));
    s.s0 = k0n0;
    s.b0 = k0n0;
    s.p = _mm_setzero_si128();
    s.s1 = k1n1;
    s.s2 = c1;
    s.s3 = c0;
    s.s4 = _mm_xor_si128(k0, c0);
    s.s5 = _mm_xor_si128(k1, c1);
    for (int i = 0; i < 4; ++i) {
        update(s, k0);
        update(s, k1);
        update(s, k0n0);
        update(s, k1n1);
    }
}

ZDR_AES_INLINE void absorb(state& s, const std::uint8_t* ad, std::size_t adlen)
{
    std::size_t i = 0;
    for (; i + 16 <= adlen; i += 16) update(s, load(ad + i));
    if (i < adlen) {
        alignas(16) std::uint8_t pad[16] = {};
        std::memcpy(pad, ad + i, adlen - i);
        update(s, load(pad));
    }
}

ZDR_AES_INLINE void finalize(state& s, std::size_t adlen, std::size_t mlen, std::uint8_t* tag)
{
    const __m128i lengths = _mm_set_epi64x(static_cast<long long>(static_cast<std::uint64_t>(mlen) * 8),
                                           static_cast<long long>(static_cast<std::uint64_t>(adlen) * 8));
    const __m128i t = _mm_xor_si128(s.s3, lengths);
    for (int i = 0; i < 7; ++i) update(s, t);
    store(tag, _mm_xor_si128(_mm_xor_si128(s.s0, s.s1), s.s2));
    store(tag + 16, _mm_xor_si128(_mm_xor_si128(s.s3, s.s4), s.s5));
}

// Encrypts the n bytes at m (a multiple of 16) into c.
ZDR_AES_INLINE void encrypt_blocks(state& s, std::uint8_t* c, const std::uint8_t* m, std::size_t n)
{
    std::size_t i = 0;
    // Four blocks per turn: the loads run ahead of the serial state chain.
    for (; i + 64 <= n; i += 64) {
        const __m128i m0 = load(m + i);
        const __m128i m1 = load(m + i + 16);
        const __m128i m2 = load(m + i + 32);
        const __m128i m3 = load(m + i + 48);
        store(c + i, encrypt_block(s, m0));
        store(c + i + 16, encrypt_block(s, m1));
        store(c + i + 32, encrypt_block(s, m2));
        store(c + i + 48, encrypt_block(s, m3));
    }
    for (; i < n; i += 16) store(c + i, encrypt_block(s, load(m + i)));
}

// The last 1..15 bytes: zero-padded for the state, cut for the output.
ZDR_AES_INLINE void encrypt_tail(state& s, std::uint8_t* c, const std::uint8_t* m, std::size_t n)
{
    alignas(16) std::uint8_t pad[16] = {};
    std::memcpy(pad, m, n);
    const __m128i mi = load(pad);
    store(pad, encrypt_block(s, mi));
    std::memcpy(c, pad, n);
}

ZDR_AES_FN void encrypt(std::uint8_t* c, std::uint8_t* tag, const std::uint8_t* m, std::size_t mlen,
                        const std::uint8_t* ad, std::size_t adlen, const std::uint8_t* nonce,
                        const std::uint8_t* key) noexcept
{
    state s;
    init(s, key, nonce);
    absorb(s, ad, adlen);
    const std::size_t whole = mlen & ~std::size_t{15};
    encrypt_blocks(s, c, m, whole);
    if (whole < mlen) encrypt_tail(s, c + whole, m + whole, mlen - whole);
    finalize(s, adlen, mlen, tag);
}

// The message is the concatenation of the parts. Whole blocks are encrypted
// where they lie; a block cut by a part boundary is gathered into a 16-byte
// carry first, so the parts are never joined.
ZDR_AES_FN void encrypt_parts(std::uint8_t* c, std::uint8_t* tag, const message_part* parts, std::size_t count,
                              const std::uint8_t* ad, std::size_t adlen, const std::uint8_t* nonce,
                              const std::uint8_t* key) noexcept
{
    state s;
    init(s, key, nonce);
    absorb(s, ad, adlen);
    alignas(16) std::uint8_t carry[16];
    std::size_t held = 0;
    std::size_t mlen = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint8_t* m = parts[k].data();
        std::size_t n = parts[k].size();
        if (n == 0) continue;
        mlen += n;
        if (held != 0) {
            const std::size_t take = std::min(16 - held, n);
            std::memcpy(carry + held, m, take);
            held += take;
            m += take;
            n -= take;
            if (held < 16) continue;
            store(c, encrypt_block(s, load(carry)));
            c += 16;
            held = 0;
        }
        const std::size_t whole = n & ~std::size_t{15};
        encrypt_blocks(s, c, m, whole);
        c += whole;
        held = n - whole;
        if (held != 0) std::memcpy(carry, m + whole, held);
    }
    if (held != 0) encrypt_tail(s, c, carry, held);
    finalize(s, adlen, mlen, tag);
}

// Decrypts the n bytes at c (a multiple of 16) into m.
ZDR_AES_INLINE void decrypt_blocks(state& s, std::uint8_t* m, const std::uint8_t* c, std::size_t n)
{
    std::size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        const __m128i c0 = load(c + i);
        const __m128i c1 = load(c + i + 16);
        const __m128i c2 = load(c + i + 32);
        const __m128i c3 = load(c + i + 48);
        const __m128i m0 = decrypt_block(s, c0);
        const __m128i m1 = decrypt_block(s, c1);
        const __m128i m2 = decrypt_block(s, c2);
        const __m128i m3 = decrypt_block(s, c3);
        store(m + i, m0);
        store(m + i + 16, m1);
        store(m + i + 32, m2);
        store(m + i + 48, m3);
    }
    for (; i < n; i += 16) store(m + i, decrypt_block(s, load(c + i)));
}

ZDR_AES_FN void decrypt(std::uint8_t* m, std::uint8_t* tag, const std::uint8_t* c, std::size_t clen,
                        const std::uint8_t* ad, std::size_t adlen, const std::uint8_t* nonce,
                        const std::uint8_t* key) noexcept
{
    state s;
    init(s, key, nonce);
    absorb(s, ad, adlen);

    const std::size_t i = clen & ~std::size_t{15};
    decrypt_blocks(s, m, c, i);
    if (i < clen) {
        // The last partial block: decrypt the zero-padded ciphertext, keep
        // only its own bytes, and absorb them zero-padded.
        alignas(16) std::uint8_t pad[16] = {};
        std::memcpy(pad, c + i, clen - i);
        store(pad, _mm_xor_si128(load(pad), cipher_block(s, _mm_setzero_si128())));
        std::memset(pad + (clen - i), 0, 16 - (clen - i));
        std::memcpy(m + i, pad, clen - i);
        update(s, load(pad));
        wipe(pad, sizeof pad);
    }
    finalize(s, adlen, clen, tag);
}

// ---------------------------------------------------------------- stream form
//
// Between pieces the six words wait in memory (a piece is thousands of
// blocks, so the loads and stores are nothing beside it). A piece that ends
// inside a block leaves that block's plain bytes in the carry; its cipher
// bytes went out at once, from the key stream of the block in progress,
// which the state gives before the block's bytes are known.

ZDR_AES_INLINE void load_stream(state& s, const aegis256_stream_state& st)
{
    s.s0 = load(st.words[0]);
    s.s1 = load(st.words[1]);
    s.s2 = load(st.words[2]);
    s.s3 = load(st.words[3]);
    s.s4 = load(st.words[4]);
    s.s5 = load(st.words[5]);
    s.b0 = s.s0;
    s.p = _mm_setzero_si128();
}

ZDR_AES_INLINE void save_stream(aegis256_stream_state& st, const state& s)
{
    store(st.words[0], s.s0);
    store(st.words[1], s.s1);
    store(st.words[2], s.s2);
    store(st.words[3], s.s3);
    store(st.words[4], s.s4);
    store(st.words[5], s.s5);
}

ZDR_AES_FN void stream_start(aegis256_stream_state& st, const std::uint8_t* ad, std::size_t adlen,
                             const std::uint8_t* nonce, const std::uint8_t* key) noexcept
{
    state s;
    init(s, key, nonce);
    absorb(s, ad, adlen);
    save_stream(st, s);
    st.held = 0;
    st.length = 0;
    st.ad_length = adlen;
}

// XORs `n` bytes of `in` with the key stream of the block in progress from
// the carry's fill on, writes them to `out`, and puts the plain side of each
// byte in the carry (`plain_is_in`: the input is the plain text). Returns
// true when the block is complete and absorbed.
ZDR_AES_INLINE bool fill_carry(state& s, aegis256_stream_state& st, std::uint8_t* out, const std::uint8_t* in,
                               std::size_t n, bool plain_is_in)
{
    alignas(16) std::uint8_t ks[16];
    store(ks, cipher_block(s, _mm_setzero_si128()));
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t x = in[i];
        const std::uint8_t y = static_cast<std::uint8_t>(x ^ ks[st.held + i]);
        st.carry[st.held + i] = plain_is_in ? x : y;
        out[i] = y;
    }
    wipe(ks, sizeof ks);
    st.held += n;
    if (st.held < 16) return false;
    update(s, load(st.carry));
    st.held = 0;
    return true;
}

template <bool Encrypt>
ZDR_AES_INLINE void stream_piece(aegis256_stream_state& st, std::uint8_t* out, const std::uint8_t* in, std::size_t n)
{
    state s;
    load_stream(s, st);
    st.length += n;
    if (st.held != 0) {
        const std::size_t take = std::min(16 - st.held, n);
        const bool whole = fill_carry(s, st, out, in, take, Encrypt);
        out += take;
        in += take;
        n -= take;
        if (!whole) return; // the state did not move
    }
    const std::size_t blocks = n & ~std::size_t{15};
    if (Encrypt)
        encrypt_blocks(s, out, in, blocks);
    else
        decrypt_blocks(s, out, in, blocks);
    if (blocks < n) (void)fill_carry(s, st, out + blocks, in + blocks, n - blocks, Encrypt);
    save_stream(st, s);
}

ZDR_AES_FN void stream_encrypt(aegis256_stream_state& st, std::uint8_t* c, const std::uint8_t* m,
                               std::size_t n) noexcept
{
    stream_piece<true>(st, c, m, n);
}

ZDR_AES_FN void stream_decrypt(aegis256_stream_state& st, std::uint8_t* m, const std::uint8_t* c,
                               std::size_t n) noexcept
{
    stream_piece<false>(st, m, c, n);
}

ZDR_AES_FN void stream_finish(aegis256_stream_state& st, std::uint8_t* tag) noexcept
{
    state s;
    load_stream(s, st);
    if (st.held != 0) {
        // The last partial block is absorbed zero-padded.
        std::memset(st.carry + st.held, 0, 16 - st.held);
        update(s, load(st.carry));
    }
    finalize(s, static_cast<std::size_t>(st.ad_length), static_cast<std::size_t>(st.length), tag);
    wipe(&st, sizeof st);
}

#undef ZDR_AFTER_ROUNDS
#undef ZDR_PIN
