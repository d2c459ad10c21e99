// Client GROUP BY over 10,000,000 rows already in result columns, one
// thread: count(price), sum(size), min(price), max(price), avg(price) per
// group, grouped by a one-minute bucket, by a 100-value symbol column, by
// both, and by an int64 column of 1,000,000 distinct values (the hash map of
// the grouping step, not a dense array).
//
// Data as support/anchor_rows.hpp makes it: times evenly over one
// day from 2016-03-12, symbol 'S0'..'S99' by a hash of the row number, price
// uniform in [100, 200), size uniform in [0, 10), key k a hash of the row
// number modulo 1,000,000. Each iteration groups the rows, folds the five
// aggregations and extracts every output column (one row per group).
//
// Figures: items_per_second is rows/s (the grouping over rows in memory:
// a kernel figure, not a ratio to DuckDB; the whole statements are
// bench_statements', timed against DuckDB); heap_bytes_per_row and
// allocations_per_row count operator new (the grouping's tables and maps,
// the states). Vectors of the scalable allocator are not seen by the hook:
// the group of each row (4 bytes a row, and as much again for each key
// column and the bucket numbers while grouping), and the output columns,
// one row per group (output_bytes_per_row estimates them).
//
// group_by_jobs: the fold alone of the same five aggregations, as the GROUP
// BY stage spreads a large run over threads (three, as the port's workers
// take jobs), by minute and by symbol, in two layouts over the same rows in
// the same run: /0 every store a job of its own, /1 the jobs of
// update_in_jobs (the stores one pass over a column takes in one job).
// items_per_second is rows/s; run it pinned to three cores and compare /1
// with /0.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/anchor_rows.hpp"
#include "bench/support/counting_new.hpp"
#include "bench/support/five_aggregations.hpp"
#include "zdr/query_results/grouping/group_by.hpp"

namespace bench_group_by {

namespace {

using namespace zdr::query;
namespace g = zdr::query::grouping;
using zdr::aggregation_type;

constexpr std::int64_t rows = 10'000'000;
using trades = zdr::bench::anchor_trades;

const trades& data()
{
    static const trades t = zdr::bench::make_anchor_trades(rows, {.size = true, .key = true});
    return t;
}

// The five aggregations of the statements, over their columns.
std::size_t aggregate_groups(const g::row_groups& groups, const std::vector<zdr::timespec>& times)
{
    const trades& t = data();
    zdr::bench::five_aggregations a = zdr::bench::five_aggregations_of(*t.price, *t.size);
    g::update_together(a.stores, a.values, groups.rows());
    std::size_t cells = 0;
    for (auto& column : a.columns) {
        const auto out = g::result_column(column, groups.size(), times);
        benchmark::DoNotOptimize(out.get());
        cells += out->size();
    }
    return cells;
}

enum class grouping { minute, symbol, minute_symbol, int64_key };

void group_by(benchmark::State& state, grouping how)
{
    const trades& t = data();
    const auto& times = std::get<double_values>(t.price->values).timestamps;
    const std::span<const zdr::timespec> row_times{times.begin(), times.size()};
    const g::time_grouping minute{{0, 0, 0, {60, 0}}, 0};
    const g::time_grouping none{};
    const g::time_grouping& time = how == grouping::minute || how == grouping::minute_symbol ? minute : none;
    std::vector<const timestamped_column*> keys;
    if (how == grouping::symbol || how == grouping::minute_symbol) keys.push_back(t.symbol.get());
    if (how == grouping::int64_key) keys.push_back(t.key.get());

    std::uint64_t allocations = 0;
    std::uint64_t bytes = 0;
    std::size_t groups_made = 0;
    for (auto _ : state) {
        const std::uint64_t a0 = zdr::bench::allocations.load();
        const std::uint64_t b0 = zdr::bench::allocated_bytes.load();
        const g::row_groups groups = g::group_rows(time, row_times, keys);
        const auto out_times = g::bucket_times(groups, time);
        if (!zdr::time::is_zero(time.width)) benchmark::DoNotOptimize(g::bucket_column(groups, out_times).get());
        for (const timestamped_column* key : keys)
            benchmark::DoNotOptimize(g::key_column(groups, *key, out_times).get());
        benchmark::DoNotOptimize(aggregate_groups(groups, out_times));
        groups_made = groups.size();
        allocations += zdr::bench::allocations.load() - a0;
        bytes += zdr::bench::allocated_bytes.load() - b0;
    }
    const double processed = static_cast<double>(state.iterations()) * static_cast<double>(rows);
    state.SetItemsProcessed(state.iterations() * rows);
    state.counters["groups"] = static_cast<double>(groups_made);
    state.counters["allocations_per_row"] = static_cast<double>(allocations) / processed;
    state.counters["heap_bytes_per_row"] = static_cast<double>(bytes) / processed;
    // Five result columns and the key and bucket columns: 24 bytes a cell.
    state.counters["output_bytes_per_row"] =
        static_cast<double>(groups_made) * 24.0 * static_cast<double>(5 + keys.size() + 1) / static_cast<double>(rows);
}

// Jobs taken from one counter by three threads, as the port's workers
// take them.
void on_three_threads(std::size_t count, const std::function<void(std::size_t)>& job)
{
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t j = next++; j < count; j = next++) job(j);
    };
    std::vector<std::thread> threads;
    for (std::size_t t = 1; t < std::min<std::size_t>(count, 3); ++t) threads.emplace_back(work);
    work();
    for (std::thread& t : threads) t.join();
}

void group_by_jobs(benchmark::State& state, grouping how)
{
    const trades& t = data();
    const auto& times = std::get<double_values>(t.price->values).timestamps;
    const std::span<const zdr::timespec> row_times{times.begin(), times.size()};
    const g::time_grouping minute{{0, 0, 0, {60, 0}}, 0};
    std::vector<const timestamped_column*> keys;
    if (how == grouping::symbol) keys.push_back(t.symbol.get());
    const g::row_groups groups = g::group_rows(how == grouping::minute ? minute : g::time_grouping{}, row_times, keys);
    const aggregation_type kinds[] = {aggregation_type::count, aggregation_type::sum, aggregation_type::min,
                                      aggregation_type::max, aggregation_type::arithmetic_mean};
    const timestamped_column* const of[] = {t.price.get(), t.size.get(), t.price.get(), t.price.get(), t.price.get()};
    const bool shared_pass = state.range(0) == 1;
    std::size_t jobs = 0;
    for (auto _ : state) {
        std::vector<g::grouped_column> columns;
        std::vector<g::grouped_column*> stores;
        std::vector<const timestamped_column*> values;
        columns.reserve(std::size(kinds));
        for (std::size_t i = 0; i < std::size(kinds); ++i) {
            columns.emplace_back(kinds[i], of[i]->type);
            values.push_back(of[i]);
        }
        for (auto& c : columns) {
            c.size_for(groups);
            stores.push_back(&c);
        }
        if (shared_pass) {
            jobs = g::update_jobs(stores, values, groups.rows()).size();
            g::update_in_jobs(stores, values, groups.rows(), on_three_threads);
        } else {
            jobs = stores.size();
            on_three_threads(stores.size(), [&](std::size_t i) { stores[i]->update(groups.rows(), *values[i]); });
        }
        benchmark::DoNotOptimize(columns.data());
    }
    state.SetItemsProcessed(state.iterations() * rows);
    state.counters["jobs"] = static_cast<double>(jobs);
}

BENCHMARK_CAPTURE(group_by_jobs, minute, grouping::minute)
    ->DenseRange(0, 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(group_by_jobs, symbol, grouping::symbol)
    ->DenseRange(0, 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_CAPTURE(group_by, minute, grouping::minute)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(group_by, symbol, grouping::symbol)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(group_by, minute_symbol, grouping::minute_symbol)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(group_by, int_1m_keys, grouping::int64_key)->Unit(benchmark::kMillisecond);

} // namespace

} // namespace bench_group_by
