// Whole-column aggregation (count, sum, min, max) over 10,000,000 double
// rows, one NaN (null) row in 97. Each reports its time against a copy of
// the same bytes in the same run (x_baseline) and the heap allocations it
// made per row (operator new is counted; a fold that allocated per row would
// show 1 or more).
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/counting_new.hpp"
#include "bench/support/same_run_baseline.hpp"
#include "zdr/aggregation/state/aggregation_type.hpp"
#include "zdr/query_results/operations/column_aggregation.hpp"

namespace bench_column_aggregation {

namespace {

using namespace zdr::query;
using zdr::aggregation_type;

constexpr std::int64_t rows = 10'000'000;

const timestamped_column& doubles()
{
    static const timestamped_column column = [] {
        timestamped_column c{result_type::double_value};
        auto& store = std::get<double_values>(c.values);
        store.reserve(rows);
        for (std::int64_t i = 0; i < rows; ++i)
            store.push_back({i, 0}, i % 97 == 96 ? null_storage_value<double>() : static_cast<double>(i % 1000) * 0.25);
        return c;
    }();
    return column;
}

// The bytes of the rows (timestamps and values), copied once: the baseline.
struct row_copy {
    std::vector<zdr::timespec> timestamps;
    std::vector<double> values;

    row_copy()
        : timestamps(std::get<double_values>(doubles().values).timestamps.size()),
          values(std::get<double_values>(doubles().values).values.size())
    {}

    void operator()()
    {
        const auto& store = std::get<double_values>(doubles().values);
        std::memcpy(timestamps.data(), store.timestamps.data(), timestamps.size() * sizeof(zdr::timespec));
        std::memcpy(values.data(), store.values.data(), values.size() * sizeof(double));
    }
};

void aggregate(benchmark::State& state, aggregation_type kind)
{
    const auto& column = doubles();
    row_copy copy;
    std::uint64_t allocated = 0;
    zdr::bench::run_against_baseline(state, copy, [&] {
        const std::uint64_t before = zdr::bench::allocations.load();
        std::shared_ptr<timestamped_column> out;
        apply_aggregation(out, column, static_cast<std::uint8_t>(kind));
        benchmark::DoNotOptimize(out);
        out.reset();
        allocated += zdr::bench::allocations.load() - before;
    });
    state.SetItemsProcessed(state.iterations() * rows);
    state.counters["allocations_per_row"] =
        static_cast<double>(allocated) / static_cast<double>(state.iterations() * rows);
}

BENCHMARK_CAPTURE(aggregate, count, aggregation_type::count)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(aggregate, sum, aggregation_type::sum)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(aggregate, min, aggregation_type::min)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(aggregate, max, aggregation_type::max)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

} // namespace bench_column_aggregation
