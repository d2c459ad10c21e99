// AEGIS-256 sealing and opening, for each implementation the processor can
// run, beside OpenSSL's AES-256-GCM on the same bytes in the same process and
// a plain memcpy.
//
// Each iteration times one round of AEGIS and one round of GCM, back to back,
// so that both see the same processor speed (this machine's cores change
// speed for minutes at a time). The iteration time is AEGIS's; the counter
// "x_gcm" is GCM's time over AEGIS's for the whole run: above 1 means AEGIS
// is faster.
//
// "x_rounds" (where the processor has AES-NI) is AEGIS's speed over the
// bare AES rounds it cannot do without, timed the same way: for every 16
// bytes the six rounds of the state update, each taking the one before it
// through the rotating state, with the message folded in off that chain.
// The state is one serial chain (a message's blocks cannot be interleaved),
// so this is the ceiling of any implementation on this core: near 1 means
// the cipher's other work hides behind the rounds.
#include "zdr/crypto/aegis256.hpp"
#include "zdr/crypto/aegis256_backend.hpp"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <memory>
#include <vector>

namespace bench_aegis {

namespace {

namespace detail = zdr::crypto::detail;
using clock_type = std::chrono::steady_clock;

const std::uint8_t key[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
const std::uint8_t nonce[32] = {42};
const std::uint8_t gcm_iv[12] = {42};

// Operations per timed round: about 64 KiB, so that reading the clock does
// not weigh on 1 KiB messages.
std::size_t ops_per_round(std::size_t n) { return n >= (64 << 10) ? 1 : (64 << 10) / n; }

struct cipher_context_deleter {
    void operator()(EVP_CIPHER_CTX* c) const noexcept { EVP_CIPHER_CTX_free(c); }
};
using cipher_context = std::unique_ptr<EVP_CIPHER_CTX, cipher_context_deleter>;

// AES-256-GCM with its key set once: each message only sets the IV, as a
// channel that keeps its key would.
class gcm {
public:
    gcm() : ctx_{EVP_CIPHER_CTX_new()}
    {
        if (!ctx_ || EVP_CipherInit_ex(ctx_.get(), EVP_aes_256_gcm(), nullptr, key, gcm_iv, 1) != 1)
            throw std::runtime_error("AES-256-GCM is not available");
    }

    bool seal(std::uint8_t* out, const std::uint8_t* in, std::size_t n, std::uint8_t* tag)
    {
        int len = 0;
        return EVP_CipherInit_ex(ctx_.get(), nullptr, nullptr, nullptr, gcm_iv, 1) == 1 &&
               EVP_CipherUpdate(ctx_.get(), out, &len, in, static_cast<int>(n)) == 1 &&
               EVP_CipherFinal_ex(ctx_.get(), out + len, &len) == 1 &&
               EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_GCM_GET_TAG, 16, tag) == 1;
    }

    bool open(std::uint8_t* out, const std::uint8_t* in, std::size_t n, std::uint8_t* tag)
    {
        int len = 0;
        return EVP_CipherInit_ex(ctx_.get(), nullptr, nullptr, nullptr, gcm_iv, 0) == 1 &&
               EVP_CipherUpdate(ctx_.get(), out, &len, in, static_cast<int>(n)) == 1 &&
               EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_GCM_SET_TAG, 16, tag) == 1 &&
               EVP_CipherFinal_ex(ctx_.get(), out + len, &len) == 1;
    }

private:
    cipher_context ctx_;
};

template <typename F>
double timed(std::size_t rounds, F&& f)
{
    const auto start = clock_type::now();
    for (std::size_t i = 0; i < rounds; ++i) f();
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

#if defined(__x86_64__)
// The rounds of the state update alone over n bytes (a multiple of 16):
// S'i = AESRound(S(i-1), Si), the message XORed into a word off the chain.
// noipa: the call is pure, and must not be hoisted out of the timed loop.
__attribute__((target("aes"), noipa)) std::uint8_t bare_rounds(const std::uint8_t* m, std::size_t n)
{
    __m128i s0 = _mm_set1_epi32(1), s1 = _mm_set1_epi32(2), s2 = _mm_set1_epi32(3);
    __m128i s3 = _mm_set1_epi32(4), s4 = _mm_set1_epi32(5), s5 = _mm_set1_epi32(6);
    __m128i folded = _mm_setzero_si128();
    for (std::size_t i = 0; i + 16 <= n; i += 16) {
        folded = _mm_xor_si128(folded, _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + i)));
        const __m128i t = s5;
        s5 = _mm_aesenc_si128(s4, s5);
        s4 = _mm_aesenc_si128(s3, s4);
        s3 = _mm_aesenc_si128(s2, s3);
        s2 = _mm_aesenc_si128(s1, s2);
        s1 = _mm_aesenc_si128(s0, s1);
        s0 = _mm_aesenc_si128(t, s0);
    }
    const __m128i all = _mm_xor_si128(_mm_xor_si128(_mm_xor_si128(s0, s1), _mm_xor_si128(s2, s3)),
                                      _mm_xor_si128(_mm_xor_si128(s4, s5), folded));
    return static_cast<std::uint8_t>(_mm_cvtsi128_si32(all));
}

bool have_aes_rounds()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("aes");
}
#endif

// The bare rounds over the n bytes at m, timed as timed() does; 0 where the
// processor has no AES instructions.
double rounds_seconds(std::size_t rounds, const std::uint8_t* m, std::size_t n)
{
#if defined(__x86_64__)
    static const bool supported = have_aes_rounds();
    if (!supported) return 0;
    std::uint8_t sink = 0;
    const double seconds = timed(rounds, [&] { sink ^= bare_rounds(m, n); });
    benchmark::DoNotOptimize(sink);
    return seconds;
#else
    (void)rounds;
    (void)m;
    (void)n;
    return 0;
#endif
}

void report(benchmark::State& state, double aegis_seconds, double gcm_seconds, double rounds_total, std::size_t rounds)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * rounds) * state.range(0));
    state.counters["x_gcm"] = aegis_seconds > 0 ? gcm_seconds / aegis_seconds : 0.0;
    if (rounds_total > 0) state.counters["x_rounds"] = aegis_seconds > 0 ? rounds_total / aegis_seconds : 0.0;
}

void seal(benchmark::State& state, const detail::aegis256_backend* backend)
{
    if (backend == nullptr) {
        state.SkipWithError("not supported by this processor");
        return;
    }
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::size_t rounds = ops_per_round(n);
    std::vector<std::uint8_t> plain(n, 0x33), box(n + 32), gcm_box(n + 16);
    gcm g;
    double aegis_total = 0, gcm_total = 0, rounds_total = 0;
    bool ok = true;
    for (auto _ : state) {
        const double a = timed(rounds, [&] {
            std::size_t len = 0;
            ok &= detail::aegis256_encrypt(*backend, box.data(), &len, plain.data(), n, nullptr, 0, nonce, key) == 0;
            benchmark::ClobberMemory();
        });
        const double b = timed(rounds, [&] {
            ok &= g.seal(gcm_box.data(), plain.data(), n, gcm_box.data() + n);
            benchmark::ClobberMemory();
        });
        rounds_total += rounds_seconds(rounds, plain.data(), n);
        state.SetIterationTime(a);
        aegis_total += a;
        gcm_total += b;
    }
    if (!ok) state.SkipWithError("sealing failed");
    report(state, aegis_total, gcm_total, rounds_total, rounds);
}

void open(benchmark::State& state, const detail::aegis256_backend* backend)
{
    if (backend == nullptr) {
        state.SkipWithError("not supported by this processor");
        return;
    }
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::size_t rounds = ops_per_round(n);
    std::vector<std::uint8_t> plain(n, 0x33), box(n + 32), gcm_box(n + 16);
    gcm g;
    std::size_t len = 0;
    bool ok = detail::aegis256_encrypt(*backend, box.data(), &len, plain.data(), n, nullptr, 0, nonce, key) == 0 &&
              g.seal(gcm_box.data(), plain.data(), n, gcm_box.data() + n);
    double aegis_total = 0, gcm_total = 0, rounds_total = 0;
    for (auto _ : state) {
        const double a = timed(rounds, [&] {
            ok &= detail::aegis256_decrypt(*backend, plain.data(), &len, box.data(), box.size(), nullptr, 0, nonce,
                                           key) == 0;
            benchmark::ClobberMemory();
        });
        const double b = timed(rounds, [&] {
            ok &= g.open(plain.data(), gcm_box.data(), n, gcm_box.data() + n);
            benchmark::ClobberMemory();
        });
        rounds_total += rounds_seconds(rounds, box.data(), n);
        state.SetIterationTime(a);
        aegis_total += a;
        gcm_total += b;
    }
    if (!ok) state.SkipWithError("authentication failed");
    report(state, aegis_total, gcm_total, rounds_total, rounds);
}

void copy(benchmark::State& state)
{
    const auto n = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint8_t> from(n, 0x33), to(n);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

#define ZDR_SIZES ->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20)->UseManualTime()

BENCHMARK_CAPTURE(seal, avx512, detail::aegis256_avx512_backend()) ZDR_SIZES;
BENCHMARK_CAPTURE(open, avx512, detail::aegis256_avx512_backend()) ZDR_SIZES;
BENCHMARK_CAPTURE(seal, aesni, detail::aegis256_aesni_backend()) ZDR_SIZES;
BENCHMARK_CAPTURE(open, aesni, detail::aegis256_aesni_backend()) ZDR_SIZES;
BENCHMARK_CAPTURE(seal, portable, &detail::aegis256_portable_backend()) ZDR_SIZES;
BENCHMARK_CAPTURE(open, portable, &detail::aegis256_portable_backend()) ZDR_SIZES;
#undef ZDR_SIZES
BENCHMARK(copy)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);

} // namespace

} // namespace bench_aegis
