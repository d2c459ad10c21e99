// Merging the partial aggregation results of several nodes: group maps of
// running sums keyed by bucket and int64 value, reduced pairwise as the
// SELECT executor does; and reading a node's list of partial results.
//
// The reduction reports its time against a copy of the same groups in the
// same run (x_baseline) and the heap allocations it made per merged group
// (operator new is counted; a map that allocated per group shows about 1).
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/counting_new.hpp"
#include "bench/support/same_run_baseline.hpp"
#include "zdr/aggregation/merge/group_maps.hpp"
#include "zdr/aggregation/state/partial_result_wire.hpp"

namespace bench_aggregation_merge {

namespace {

using namespace zdr::aggregation;
using namespace zdr::query;

// `nodes` maps of `groups` groups each, half of the keys shared by all nodes.
std::vector<group_map_variant> node_maps(std::size_t nodes, std::size_t groups)
{
    std::mt19937_64 rng(7);
    std::vector<group_map_variant> maps;
    for (std::size_t n = 0; n < nodes; ++n) {
        std::vector<std::pair<int64_group_key, partial_result>> m;
        for (std::size_t g = 0; g < groups; ++g) {
            const std::int64_t value =
                g % 2 == 0 ? static_cast<std::int64_t>(g) : static_cast<std::int64_t>(rng() >> 1);
            m.emplace_back(int64_group_key{{static_cast<std::int64_t>(g % 24) * 3600, 0}, value},
                           make_partial<alt::count_double>(count_value<double>{1, 1.5}));
        }
        maps.emplace_back(int64_group_map(m.begin(), m.end()));
    }
    return maps;
}

void BM_ReduceGroupMaps(benchmark::State& state)
{
    const auto groups = static_cast<std::size_t>(state.range(0));
    const auto tag = make_kernel_tag(20);
    const auto source = node_maps(8, groups);
    std::vector<group_map_variant> maps;
    std::uint64_t merge_allocations = 0;
    zdr::bench::run_against_baseline(
        state, [&] { maps = source; },
        [&] {
            const auto before = zdr::bench::allocations.load(std::memory_order_relaxed);
            for (std::size_t stride = 1; stride < maps.size(); stride *= 2)
                for (std::size_t i = 0; i + stride < maps.size(); i += 2 * stride)
                    merge_group_maps(tag, maps[i], maps[i + stride]);
            merge_allocations += zdr::bench::allocations.load(std::memory_order_relaxed) - before;
            benchmark::DoNotOptimize(maps.front());
        });
    const auto merged = static_cast<double>(state.iterations() * 8 * groups);
    state.SetItemsProcessed(static_cast<std::int64_t>(merged));
    state.counters["allocs_per_group"] = static_cast<double>(merge_allocations) / merged;
}
BENCHMARK(BM_ReduceGroupMaps)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_ReadPartialResults(benchmark::State& state)
{
    std::vector<std::uint8_t> wire;
    wire.push_back(100);
    for (int i = 0; i < 100; ++i)
        zdr::serialization::write_partial_result(wire, make_partial<alt::variance>(power_sums<2>{5, {9.0, 19.0}}));
    for (auto _ : state) {
        zdr::serialization::input_span in{wire.data() + 1, wire.size() - 1};
        partial_result r;
        for (int i = 0; i < 100; ++i) benchmark::DoNotOptimize(zdr::serialization::read_partial_result(in, r));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * wire.size()));
}
BENCHMARK(BM_ReadPartialResults);

} // namespace

} // namespace bench_aggregation_merge
