// Partitioned LAG and ROW_NUMBER over rows already in result columns, one
// thread, at 1,000,000 rows (the `small` table of
// ../shared/bench/duckdb/anchors.js) and 10,000,000 rows (to show the cost
// grows linearly with the rows):
//
//   lag_partitioned         price - lag(price) OVER (PARTITION BY symbol),
//                           then summed (DuckDB: lag_partitioned)
//   row_number_partitioned  row_number() OVER (PARTITION BY symbol), then
//                           its maximum (DuckDB: row_number_partitioned)
//
// Data as anchors.js makes it: times evenly over one day from 2016-03-12,
// symbol 'S0'..'S99' by a hash of the row number, price uniform in
// [100, 200). Each iteration partitions the rows by the symbol column and
// runs the function, as a SELECT's window node does.
//
// Figures: items_per_second is rows/s (compare with the same names of
// ../shared/bench/duckdb/run --rows 10000000 for 1M, --rows 100000000 for
// 10M, in the same minutes); heap_bytes_per_row counts operator new (the
// grouping's tables); the permutation and the result columns come from
// the scalable allocator, 8 + 8 bytes a row, and are not seen by the hook.
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/counting_new.hpp"
#include "zdr/query_results/windows/partition_rows.hpp"
#include "zdr/query_results/windows/shift_rows.hpp"

namespace bench_windows {

namespace {

using namespace zdr::query;
namespace w = zdr::query::windows;

constexpr std::int64_t day_start = 1457740800; // 2016-03-12T00:00:00Z

std::uint64_t mix(std::uint64_t x) noexcept
{
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

struct trades {
    std::shared_ptr<timestamped_column> price;
    std::shared_ptr<timestamped_column> symbol;
};

const trades& data(std::int64_t rows)
{
    static std::map<std::int64_t, trades> made;
    auto found = made.find(rows);
    if (found != made.end()) return found->second;
    trades out;
    column_vector<zdr::timespec> times(rows);
    for (std::int64_t i = 0; i < rows; ++i) {
        const std::int64_t us = i * 86'400'000'000 / rows;
        times[i] = {day_start + us / 1'000'000, (us % 1'000'000) * 1000};
    }
    const row_times shared{std::move(times)};
    std::mt19937_64 rng{42};
    std::uniform_real_distribution<double> price(100.0, 200.0);
    std::vector<buffer_handle> names;
    for (int s = 0; s < 100; ++s) {
        const std::string name = "S" + std::to_string(s);
        names.push_back(make_buffer_from_bytes(name.data(), name.size()));
    }
    out.price = make_timestamped_column(result_type::double_value);
    out.symbol = make_timestamped_column(result_type::string);
    auto& p = std::get<double_values>(out.price->values);
    auto& s = std::get<buffer_values>(out.symbol->values);
    p.timestamps = shared;
    s.timestamps = shared;
    p.values.resize(rows);
    s.values.reserve(rows);
    for (std::int64_t i = 0; i < rows; ++i) {
        p.values[i] = price(rng);
        s.values.push_back(names[mix(static_cast<std::uint64_t>(i)) % 100]);
    }
    return made.emplace(rows, std::move(out)).first->second;
}

enum class function { lag, row_number };

void window(benchmark::State& state, function f)
{
    const std::int64_t rows = state.range(0);
    const trades& t = data(rows);
    const timestamped_column* keys[] = {t.symbol.get()};
    const timestamped_column no_default(result_type::double_value);
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        const std::uint64_t b0 = zdr::bench::allocated_bytes.load();
        const w::row_partitions partitions = w::partition_rows(keys, static_cast<std::size_t>(rows));
        if (f == function::lag) {
            const auto lagged = w::shift_rows(*t.price, no_default, 1, w::shift_direction::lag, &partitions);
            const auto& now = std::get<double_values>(t.price->values).values;
            const auto& before = std::get<double_values>(lagged->values).values;
            double sum = 0;
            for (std::int64_t i = 0; i < rows; ++i)
                if (!std::isnan(before[i])) sum += now[i] - before[i];
            benchmark::DoNotOptimize(sum);
        } else {
            const auto numbers = w::number_rows(*t.price, &partitions);
            std::int64_t top = 0;
            for (const std::int64_t n : std::get<int64_values>(numbers->values).values) top = std::max(top, n);
            benchmark::DoNotOptimize(top);
        }
        bytes += zdr::bench::allocated_bytes.load() - b0;
    }
    const double processed = static_cast<double>(state.iterations()) * static_cast<double>(rows);
    state.SetItemsProcessed(state.iterations() * rows);
    state.counters["heap_bytes_per_row"] = static_cast<double>(bytes) / processed;
}

BENCHMARK_CAPTURE(window, lag_partitioned, function::lag)
    ->Arg(1'000'000)
    ->Arg(10'000'000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(window, row_number_partitioned, function::row_number)
    ->Arg(1'000'000)
    ->Arg(10'000'000)
    ->Unit(benchmark::kMillisecond);

} // namespace

} // namespace bench_windows
