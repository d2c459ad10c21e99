// Cost of turning an entry name into its identifier: every name of every
// request pays it.
#include "zdr/crypto/skein.hpp"
#include "zdr/util/id.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace bench_skein {

namespace {

std::vector<std::string> names(std::size_t length)
{
    std::vector<std::string> out;
    for (int i = 0; i < 256; ++i) {
        std::string name = "coinbase/btc_usd/orders_buy/" + std::to_string(i);
        // Cuts or pads to exactly `length`: the prefix alone is 28 characters, so at 32 the name
        // for 7 gains three x's, while at 8 only "coinbase" is left.
        name.resize(length, 'x');
        out.push_back(name);
    }
    return out;
}

void id_of_name(benchmark::State& state)
{
    const auto list = names(static_cast<std::size_t>(state.range(0)));
    std::size_t i = 0;
    for (auto _ : state) {
        // The mask wraps the index over the 256 entries names() makes; it must stay that count
        // less one, and the count a power of two.
        const zdr::id value = zdr::id_of_name(list[i++ & 255]);
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(id_of_name)->Arg(32)->Arg(8)->Arg(100);

void skein256_digest(benchmark::State& state)
{
    const std::vector<std::uint8_t> data(static_cast<std::size_t>(state.range(0)), 0x5a);
    std::uint8_t out[32];
    for (auto _ : state) {
        zdr::skein256_digest(data.data(), data.size(), out);
        // Nothing else reads the digest, so without this the compiler could drop the hashing being
        // timed.
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(skein256_digest)->Arg(4096)->Arg(1 << 20);

} // namespace

} // namespace bench_skein
