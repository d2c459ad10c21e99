// ASOF JOIN by time of 10,000,000 trades with 10,000,000 quotes, the rows
// already in result columns: the quotes' bid column laid on the trades'
// times (each trade takes the bid of the last quote at or before it), then
// summed: the join step of "SELECT count(bid), sum(bid) FROM trades LEFT
// ASOF JOIN quotes", without the reads. Trades evenly over one day, each
// quote 7 microseconds after its trade. The counter "rows_per_s" is the
// trades joined per second, a kernel figure and not a ratio to DuckDB: the
// whole statement is bench_statements', timed against DuckDB in the same
// minutes.
#include "zdr/query_results/operations/asof_fill.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

namespace bench_asof {

namespace {

using zdr::query::timestamped_column;

constexpr std::int64_t day_us = 86'400'000'000;

zdr::timespec at_microseconds(std::int64_t us)
{
    const std::int64_t base = 1'457'740'800; // 2016-03-12T00:00:00Z
    return zdr::timespec{base + us / 1'000'000, (us % 1'000'000) * 1'000};
}

struct tables {
    zdr::query::row_times trades;
    timestamped_column bids{zdr::query::result_type::double_value};

    explicit tables(std::int64_t n)
    {
        zdr::query::row_times::vector_type times(static_cast<std::size_t>(n));
        auto& store = std::get<zdr::query::double_values>(bids.values);
        zdr::query::row_times::vector_type quote_times(static_cast<std::size_t>(n));
        store.values.resize(static_cast<std::size_t>(n));
        std::uint64_t x = 42;
        for (std::int64_t i = 0; i < n; ++i) {
            const std::int64_t us = static_cast<std::int64_t>((static_cast<__int128>(i) * day_us) / n);
            times[static_cast<std::size_t>(i)] = at_microseconds(us);
            quote_times[static_cast<std::size_t>(i)] = at_microseconds(us + 7);
            x = x * 6364136223846793005u + 1442695040888963407u;
            store.values[static_cast<std::size_t>(i)] = 100.0 + static_cast<double>(x >> 11) * 0x1p-53 * 100.0;
        }
        trades = zdr::query::row_times(std::move(times));
        store.timestamps = zdr::query::row_times(std::move(quote_times));
    }
};

void asof_join(benchmark::State& state)
{
    const std::int64_t n = state.range(0);
    const tables data(n);
    double sum = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto column = std::make_shared<timestamped_column>(data.bids);
        state.ResumeTiming();
        zdr::query::resample_column(*column, data.trades, zdr::query::asof_fill_rule{0, 1});
        const auto& joined = std::get<zdr::query::double_values>(column->values);
        double s = 0;
        for (const double v : joined.values)
            if (v == v) s += v;
        sum += s;
        benchmark::DoNotOptimize(sum);
        state.PauseTiming();
        column.reset();
        state.ResumeTiming();
    }
    state.counters["rows_per_s"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
}

} // namespace

BENCHMARK(asof_join)->Arg(10'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace bench_asof
