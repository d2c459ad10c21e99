// PIVOT of 100 symbols by one-minute buckets over rows already in result
// columns, one thread: the last price of each (minute, symbol), spread into
// one column per symbol on the minutes' time axis.
//
// Data: a `small` table of the trades of support/anchor_rows.hpp, about
// 1,000,000 rows (every tenth of 10,000,000 trades), times evenly over one
// day from 2016-03-12, symbol 'S0'..'S99' by a hash of the row number, price
// uniform in [100, 200).
//
//   BM_PivotSymbolsMinute  the rows grouped by minute and symbol (the
//                          GROUP BY grouping step, last(price) per group),
//                          then the PIVOT stage over the grouped columns;
//                          rows/s over the 1,000,000 input rows.
//   BM_PivotStage          the PIVOT stage alone over the grouped columns
//                          (144,000 rows: 1,440 minutes by 100 symbols);
//                          rows/s over those rows.
//
//   BM_PivotOneStatement   the same rows stored in three node doubles (in a
//                          child process, on loopback) and the one
//                          statement SELECT $timestamp, last(p), k FROM
//                          small GROUP BY 1min PIVOT ON k through zdr_query:
//                          the read, the grouping and the spread; rows/s
//                          over the 1,000,000 stored rows ("rows/s"), and
//                          the wall seconds of one statement ("s").
//
// Counters: columns (the pivoted columns made, 100 and "$timestamp").
//
// The first two are kernel figures over rows in memory, not ratios to
// DuckDB; the whole statement against DuckDB in the same minutes is
// bench_statements' pivot_symbols_minute.
#include <algorithm>
#include <cstdint>
#include <list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/anchor_rows.hpp"
#include "bench/support/ring_client.hpp"
#include "zdr/query/cluster_operations.hpp"
#include "zdr/query/execution/select_stages.hpp"
#include "zdr/query_results/grouping/group_by.hpp"

namespace bench_pivot {

namespace {

using namespace zdr::query;
namespace g = zdr::query::grouping;

constexpr std::int64_t trades = 10'000'000;

struct price_symbol {
    std::shared_ptr<timestamped_column> price;
    std::shared_ptr<timestamped_column> symbol;
};

// Every tenth trade by a hash of its time, as `small` keeps them.
const price_symbol& small()
{
    static const price_symbol t = [] {
        std::mt19937_64 rng{42};
        std::uniform_real_distribution<double> price(100.0, 200.0);
        const std::vector<buffer_handle> names = zdr::bench::anchor_symbols();
        price_symbol out;
        out.price = make_timestamped_column(result_type::double_value);
        out.symbol = make_timestamped_column(result_type::string);
        for (std::int64_t i = 0; i < trades; ++i) {
            const double p = price(rng);
            const std::int64_t us = zdr::bench::anchor_micros(i, trades);
            if (zdr::bench::anchor_mix(static_cast<std::uint64_t>(us) + 7) % 10 != 0) continue;
            const zdr::timespec at = zdr::bench::anchor_time(us);
            out.price->append_value_at_end(at, value_cell::of_double(p));
            const buffer_handle& name = names[zdr::bench::anchor_mix(static_cast<std::uint64_t>(i)) % 100];
            out.symbol->append_value_at_end(at, value_cell::of_bytes(name->data(), name->size()));
        }
        return out;
    }();
    return t;
}

// last(price) and the symbol per (minute, symbol) group, at the minute.
price_symbol group_by_minute_symbol(const price_symbol& rows)
{
    const auto& times = std::get<double_values>(rows.price->values).timestamps;
    const timestamped_column* const keys[] = {rows.symbol.get()};
    const g::time_grouping minute{zdr::time::duration{0, 0, 0, {60, 0}}, 0};
    const g::row_groups groups = g::group_rows(minute, {times.begin(), times.size()}, keys);
    g::grouped_column last{zdr::aggregation_type::last, rows.price->type};
    last.update(groups.rows(), *rows.price);
    const std::vector<zdr::timespec> at = g::bucket_times(groups, minute);
    return {g::result_column(last, groups.size(), at), g::key_column(groups, *rows.symbol, at)};
}

class no_cluster final : public cluster_operations {
public:
    zdr_error_t create_table(const table_creation&) override { return zdr_e_ok; }
    zdr_error_t begin_transaction(std::unique_ptr<cluster_transaction>&) override { return zdr_e_not_implemented; }
};

// SELECT last(price) AS price, symbol FROM small ... PIVOT ON symbol, as
// analysis leaves it: price spread, symbol the pivot column.
struct pivot_statement {
    pivot_request request;
    std::list<client_function> outputs;
    select_plan plan;

    pivot_statement()
    {
        client_function price;
        price.expression = expression{identifier("small", "price")};
        price.text = "price";
        price.output_position = 0;
        client_function symbol;
        symbol.expression = expression{identifier("small", "symbol")};
        symbol.text = "symbol";
        symbol.output_position = 1;
        request.name = "symbol";
        request.column = symbol.expression;
        request.values.emplace_back("", price.expression);
        request.value_names = {"price"};
        request.consumed = {0, 1};
        request.output_names = {"price", "symbol"};
        outputs = {price, symbol};
        plan.outputs = &outputs;
        plan.pivot = &request;
        plan.clauses.pivot = true;
    }
};

std::size_t spread(const pivot_statement& statement, const price_symbol& grouped, benchmark::State& state)
{
    no_cluster cluster;
    result_map output;
    std::uint64_t points = 0;
    select_run run{cluster, statement.plan, nullptr, nullptr, nullptr, output, points};
    run.tables = {"small"};
    run.columns.emplace(bare_column_key("small", "price"), grouped.price);
    run.columns.emplace(bare_column_key("small", "symbol"), grouped.symbol);
    if (spread_pivot(run) != zdr_e_ok) state.SkipWithError("PIVOT failed");
    return run.columns.size();
}

void BM_PivotSymbolsMinute(benchmark::State& state)
{
    const price_symbol& rows = small();
    const pivot_statement statement;
    std::size_t columns = 0;
    for (auto _ : state) {
        const price_symbol grouped = group_by_minute_symbol(rows);
        columns = spread(statement, grouped, state);
        benchmark::DoNotOptimize(columns);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(rows.price->size()));
    state.counters["columns"] = static_cast<double>(columns);
}
BENCHMARK(BM_PivotSymbolsMinute)->Unit(benchmark::kMillisecond);

void BM_PivotStage(benchmark::State& state)
{
    const price_symbol grouped = group_by_minute_symbol(small());
    const pivot_statement statement;
    for (auto _ : state) benchmark::DoNotOptimize(spread(statement, grouped, state));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(grouped.price->size()));
}
BENCHMARK(BM_PivotStage)->Unit(benchmark::kMillisecond);

// The rows of `small` stored as the ring client's table shape: p the
// price, n the row, k the symbol.
bool store_small(zdr::bench::ring_client& client)
{
    if (!client.create_table("small")) return false;
    const price_symbol& rows = small();
    const auto& price = std::get<double_values>(rows.price->values);
    const auto& symbol = std::get<buffer_values>(rows.symbol->values);
    constexpr std::size_t per_push = 100'000;
    for (std::size_t first = 0; first < price.size(); first += per_push) {
        const std::size_t count = std::min(per_push, price.size() - first);
        zdr::bench::trade_rows chunk{0, count};
        for (std::size_t i = 0; i < count; ++i) {
            const zdr::timespec& t = price.timestamps[first + i];
            chunk.ts[i] = {t.tv_sec, t.tv_nsec};
            chunk.p[i] = price.values[first + i];
            chunk.n[i] = static_cast<std::int64_t>(first + i);
            const buffer_handle& name = symbol.values[first + i];
            chunk.k[i] = {reinterpret_cast<const char*>(name->data()), name->size()};
        }
        if (!client.push("small", chunk, zdr_exp_batch_push_fast)) return false;
    }
    return true;
}

void BM_PivotOneStatement(benchmark::State& state)
{
    zdr::bench::ring_client client;
    if (!client.error().empty()) return state.SkipWithError(client.error().c_str());
    if (!store_small(client)) return state.SkipWithError(client.error().c_str());
    const std::string statement = "SELECT $timestamp, last(p), k FROM small GROUP BY 1min PIVOT ON k";
    // The node doubles lay a table's rows out at its first read.
    if (client.run(statement) < 0) return state.SkipWithError(client.error().c_str());
    double total = 0;
    for (auto _ : state) {
        const double seconds = client.run(statement);
        if (seconds < 0) return state.SkipWithError(client.error().c_str());
        state.SetIterationTime(seconds);
        total += seconds;
    }
    const double rows = static_cast<double>(small().price->size());
    const double each = total / static_cast<double>(state.iterations());
    state.counters["s"] = each;
    state.counters["rows/s"] = rows / each;
}
BENCHMARK(BM_PivotOneStatement)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

} // namespace bench_pivot
