// Window kernels over 1,000,000 and 10,000,000 rows already in result
// columns, one thread: a moving average of 10 rows (rows 9 preceding to the
// current one), and windows partitioned by a 100-value symbol column (the
// grouping step's row-to-group index, the stable partition order, the run
// per partition and the scatter back to row order).
//
// Data as support/anchor_rows.hpp makes it: times evenly over one day from
// 2016-03-12, symbol 'S0'..'S99' by a hash of the row number, price uniform
// in [100, 200). These are kernel figures over rows in memory, not ratios
// to DuckDB: the whole statements are bench_statements', timed against
// DuckDB in the same minutes. The 1,000,000 rows fit the last-level cache
// and the larger sizes do not: 10,000,000 beside 30,000,000 rows shows
// whether the cost grows linearly once the rows come from memory.
//
// Figures: items_per_second is input rows/s.
//
// lag_partitioned is price - lag(price) OVER (PARTITION BY symbol), summed,
// and row_number_partitioned row_number() OVER (PARTITION BY symbol), its
// maximum taken; both partition the rows by the symbol column first (the
// grouping step and the stable partition order). row_number_by_group_index
// is the same numbering from the row-to-partition index alone
// (number_partitions), as the statement runs it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/anchor_rows.hpp"
#include "zdr/query_results/windows/partition_rows.hpp"
#include "zdr/query_results/windows/shift_rows.hpp"
#include "zdr/query_results/windows/window_kernels.hpp"

namespace bench_windows {

namespace {

using namespace zdr::query;
using namespace zdr::query::windows;
using zdr::aggregation_type;

using trades = zdr::bench::anchor_trades;

// Each size is made once, on first use, and kept for the other kernels.
const trades& data(std::int64_t rows)
{
    static std::map<std::int64_t, std::unique_ptr<const trades>> made;
    auto& slot = made[rows];
    if (!slot) slot = std::make_unique<const trades>(zdr::bench::make_anchor_trades(rows));
    return *slot;
}

void moving_average_10(benchmark::State& state)
{
    const std::int64_t rows = state.range(0);
    const trades& t = data(rows);
    for (auto _ : state) {
        timestamped_column out(result_type::double_value, aggregation_type::arithmetic_mean);
        run_window(rows_frame{9, 0}, nullptr, *t.price, out);
        benchmark::DoNotOptimize(std::get<double_values>(out.values).values.data());
    }
    state.SetItemsProcessed(state.iterations() * rows);
}

void row_number_partitioned(benchmark::State& state)
{
    const std::int64_t rows = state.range(0);
    const trades& t = data(rows);
    const timestamped_column* keys[] = {t.symbol.get()};
    const auto& times = std::get<double_values>(t.price->values).timestamps;
    const std::span<const zdr::timespec> row_times{times.begin(), times.size()};
    for (auto _ : state) {
        const windows::row_partitions parts = windows::partition_rows(keys, row_times);
        const window_partitions view = parts.view();
        const auto numbers = windows::number_rows(*t.price, &view);
        std::int64_t top = 0;
        for (const std::int64_t n : std::get<int64_values>(numbers->values).values) top = std::max(top, n);
        benchmark::DoNotOptimize(top);
    }
    state.SetItemsProcessed(state.iterations() * rows);
}

// What the statement runs for ROW_NUMBER partitioned by key columns: the
// row-to-partition index alone, no partition order.
void row_number_by_group_index(benchmark::State& state)
{
    const std::int64_t rows = state.range(0);
    const trades& t = data(rows);
    const timestamped_column* keys[] = {t.symbol.get()};
    const auto& times = std::get<double_values>(t.price->values).timestamps;
    const std::span<const zdr::timespec> row_times{times.begin(), times.size()};
    for (auto _ : state) {
        const windows::partition_numbers parts = windows::number_partitions(keys, row_times);
        const auto numbers = windows::number_rows_in_groups(*t.price, parts.rows(), parts.count());
        std::int64_t top = 0;
        for (const std::int64_t n : std::get<int64_values>(numbers->values).values) top = std::max(top, n);
        benchmark::DoNotOptimize(top);
    }
    state.SetItemsProcessed(state.iterations() * rows);
}

void lag_partitioned(benchmark::State& state)
{
    const std::int64_t rows = state.range(0);
    const trades& t = data(rows);
    const timestamped_column* keys[] = {t.symbol.get()};
    const auto& times = std::get<double_values>(t.price->values).timestamps;
    const std::span<const zdr::timespec> row_times{times.begin(), times.size()};
    const timestamped_column no_default(result_type::double_value);
    for (auto _ : state) {
        const windows::row_partitions parts = windows::partition_rows(keys, row_times);
        const window_partitions view = parts.view();
        const auto lagged = windows::shift_rows(*t.price, no_default, 1, windows::shift_direction::lag, &view);
        const auto& now = std::get<double_values>(t.price->values).values;
        const auto& before = std::get<double_values>(lagged->values).values;
        double sum = 0;
        for (std::size_t i = 0; i < now.size(); ++i)
            if (!std::isnan(before[i])) sum += now[i] - before[i];
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * rows);
}

BENCHMARK(moving_average_10)->Arg(1'000'000)->Arg(10'000'000)->Arg(30'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(lag_partitioned)->Arg(1'000'000)->Arg(10'000'000)->Arg(30'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(row_number_partitioned)->Arg(1'000'000)->Arg(10'000'000)->Arg(30'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(row_number_by_group_index)->Arg(1'000'000)->Arg(10'000'000)->Arg(30'000'000)->Unit(benchmark::kMillisecond);

} // namespace

} // namespace bench_windows
