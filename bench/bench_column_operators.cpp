// Costs of the column operators per row: the timestamp merge of two columns
// with mostly shared timestamps, the broadcast of one row, and the tolerant
// double equality against exact int64 arithmetic.
#include <cstdint>
#include <memory>

#include <benchmark/benchmark.h>

#include "zdr/query_results/kernels/column_operators.hpp"

namespace {

using namespace zdr::query;

// n rows at seconds 0, step, 2 * step...; every seventh value null.
template <typename V>
column_ptr make_rows(std::int32_t type, std::int64_t n, std::int64_t step, V (*value)(std::int64_t))
{
    auto c = make_timestamped_column(type);
    auto& store = std::get<timestamped_values<V>>(c->values);
    store.reserve(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i)
        store.push_back({i * step, 0}, i % 7 == 6 ? null_storage_value<V>() : value(i));
    return c;
}

std::int64_t int64_of(std::int64_t i) { return i * 3; }

double double_of(std::int64_t i) { return static_cast<double>(i) * 0.1; }

template <void (*Entry)(column_ptr&, const column_ptr&, const column_ptr&)>
void run(benchmark::State& state, const column_ptr& left, const column_ptr& right)
{
    for (auto _ : state) {
        column_ptr out;
        Entry(out, left, right);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void equal_doubles_merge(benchmark::State& state)
{
    const auto n = state.range(0);
    run<apply_equal>(state, make_rows<double>(0, n, 1, double_of), make_rows<double>(0, n, 1, double_of));
}
BENCHMARK(equal_doubles_merge)->Arg(1 << 16)->Arg(1 << 20);

void plus_int64_merge_half_matched(benchmark::State& state)
{
    const auto n = state.range(0);
    run<apply_plus>(state, make_rows<std::int64_t>(2, n, 1, int64_of), make_rows<std::int64_t>(2, n, 2, int64_of));
}
BENCHMARK(plus_int64_merge_half_matched)->Arg(1 << 16)->Arg(1 << 20);

void minus_int64_broadcast(benchmark::State& state)
{
    const auto n = state.range(0);
    run<apply_minus>(state, make_rows<std::int64_t>(2, n, 1, int64_of), make_rows<std::int64_t>(2, 1, 1, int64_of));
}
BENCHMARK(minus_int64_broadcast)->Arg(1 << 16)->Arg(1 << 20);

} // namespace
