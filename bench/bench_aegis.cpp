// AEGIS-256 sealing and opening beside a plain memcpy of the same bytes, for
// each implementation the processor can run.
#include "zdr/crypto/aegis256.hpp"
#include "zdr/crypto/aegis256_backend.hpp"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

namespace detail = zdr::crypto::detail;

const std::uint8_t key[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
const std::uint8_t nonce[32] = {42};

void seal(benchmark::State& state, const detail::aegis256_backend* backend)
{
    if (backend == nullptr) {
        state.SkipWithError("not supported by this processor");
        return;
    }
    const auto n = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint8_t> plain(n, 0x33), box(n + 32);
    for (auto _ : state) {
        std::size_t len = 0;
        benchmark::DoNotOptimize(
            detail::aegis256_encrypt(*backend, box.data(), &len, plain.data(), n, nullptr, 0, nonce, key));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void open(benchmark::State& state, const detail::aegis256_backend* backend)
{
    if (backend == nullptr) {
        state.SkipWithError("not supported by this processor");
        return;
    }
    const auto n = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint8_t> plain(n, 0x33), box(n + 32);
    std::size_t len = 0;
    detail::aegis256_encrypt(*backend, box.data(), &len, plain.data(), n, nullptr, 0, nonce, key);
    for (auto _ : state) {
        if (detail::aegis256_decrypt(*backend, plain.data(), &len, box.data(), box.size(), nullptr, 0, nonce, key) != 0)
            state.SkipWithError("authentication failed");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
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

#define ZDR_SIZES ->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20)

BENCHMARK_CAPTURE(seal, aesni, detail::aegis256_aesni_backend()) ZDR_SIZES;
BENCHMARK_CAPTURE(open, aesni, detail::aegis256_aesni_backend()) ZDR_SIZES;
BENCHMARK_CAPTURE(seal, portable, &detail::aegis256_portable_backend()) ZDR_SIZES;
BENCHMARK_CAPTURE(open, portable, &detail::aegis256_portable_backend()) ZDR_SIZES;
BENCHMARK(copy) ZDR_SIZES;

} // namespace
