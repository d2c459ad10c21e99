// Turning a symbol column into codes: 1,000,000 rows holding 100 distinct
// symbols, the way a batch push resolves them (find each row in the cache,
// send the misses to the cluster once, find each row again), against a ring
// of three node doubles on loopback.
//
//   cold       a client cache that has never seen the table; the symbols
//              exist in the cluster (one lookup batch per node)
//   new_table  a table the cluster does not know yet: the symbols are created
//   warm       every symbol cached: no round trip
//   warm_rows  the warm case looked up row by row (one lock per row) instead
//              of in bulk
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/local_ring.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/client/metadata/symbol_cache.hpp"
#include "zdr/network/endpoint.hpp"

namespace bench_symbol_resolution {

namespace {

using namespace zdr;
using namespace zdr::client;

constexpr std::size_t row_count = 1'000'000;
constexpr int distinct = 100;

struct fixture : zdr::bench::local_ring {
    std::vector<std::string> symbols;
    std::vector<std::string_view> rows;

    fixture()
    {
        for (int i = 0; i < distinct; ++i) symbols.push_back("symbol_" + std::to_string(i));
        std::mt19937_64 gen{42};
        std::uniform_int_distribution<int> pick{0, distinct - 1};
        rows.reserve(row_count);
        for (std::size_t i = 0; i < row_count; ++i) rows.push_back(symbols[static_cast<std::size_t>(pick(gen))]);
    }
};

fixture& shared()
{
    static fixture f;
    return f;
}

// Pass one, the misses to the cluster, pass two.
void resolve(symbol_table_handle& t, std::span<const std::string_view> rows, std::vector<std::int64_t>& codes,
             benchmark::State& state)
{
    symbol_set missing;
    if (t.find_codes(rows, codes, &missing) != 0) {
        if (t.insert_symbols(missing) != zdr_e_ok) state.SkipWithError("resolution failed");
        if (t.find_codes(rows, codes, nullptr) != 0) state.SkipWithError("symbols missing after resolution");
    }
    benchmark::DoNotOptimize(codes.data());
}

void cold(benchmark::State& state)
{
    fixture& f = shared();
    std::vector<std::int64_t> codes(row_count);
    {
        symbol_cache seed{*f.h};
        symbol_table_handle t{seed, "bench_cold"};
        resolve(t, f.rows, codes, state);
    }
    for (auto _ : state) {
        symbol_cache fresh{*f.h};
        symbol_table_handle t{fresh, "bench_cold"};
        resolve(t, f.rows, codes, state);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * row_count));
}

void new_table(benchmark::State& state)
{
    fixture& f = shared();
    std::vector<std::int64_t> codes(row_count);
    int n = 0;
    for (auto _ : state) {
        symbol_cache fresh{*f.h};
        symbol_table_handle t{fresh, "bench_new_" + std::to_string(n++)};
        resolve(t, f.rows, codes, state);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * row_count));
}

void warm(benchmark::State& state)
{
    fixture& f = shared();
    std::vector<std::int64_t> codes(row_count);
    symbol_table_handle t{*f.h, "bench_warm"};
    resolve(t, f.rows, codes, state);
    for (auto _ : state) resolve(t, f.rows, codes, state);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * row_count));
}

void warm_rows(benchmark::State& state)
{
    fixture& f = shared();
    std::vector<std::int64_t> codes(row_count);
    symbol_table_handle t{*f.h, "bench_warm"};
    resolve(t, f.rows, codes, state);
    for (auto _ : state) {
        for (std::size_t i = 0; i < row_count; ++i) {
            const auto code = t.find_code(f.rows[i]);
            codes[i] = code.value_or(-1);
        }
        benchmark::DoNotOptimize(codes.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * row_count));
}

} // namespace

BENCHMARK(cold)->Unit(benchmark::kMillisecond);
BENCHMARK(new_table)->Unit(benchmark::kMillisecond);
BENCHMARK(warm)->Unit(benchmark::kMillisecond);
BENCHMARK(warm_rows)->Unit(benchmark::kMillisecond);

} // namespace bench_symbol_resolution
