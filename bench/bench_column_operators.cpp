// Costs of the column operators per row, one or more cases per kernel family:
// the timestamp merge of two columns with mostly shared timestamps, the
// broadcast of one row, the tolerant double equality against exact int64
// arithmetic, the null tests of count columns and IF/THEN/ELSE; and, over
// 10,000,000 rows, the select-list shapes price > 400.5 (a column against a
// literal), price * size (two columns of shared timestamps) and a string
// column joined with a literal.
//
// Each case reports its time against a copy of the same rows in the same run
// (x_baseline): every operand's timestamps and values copied into new
// vectors, as the operator reads them and allocates its result. Both sides
// allocate fresh each iteration and free after the clock stops; the page
// faults each takes are reported beside the ratio.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <benchmark/benchmark.h>
#include <tbb/scalable_allocator.h>

#include "bench/support/same_run_baseline.hpp"
#include "zdr/query_results/kernels/column_operators.hpp"
#include "zdr/serialization/buffer_copy.hpp"

namespace bench_column_operators {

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

zdr::timespec timestamp_of(std::int64_t i) { return {i, static_cast<long>(i % 1'000'000'000)}; }

// Counts as a count column holds them: no nulls, some zeros.
std::int64_t count_of(std::int64_t i) { return i % 5; }

// Conditions: non-zero on about half of the rows, in no regular pattern.
std::int64_t condition_of(std::int64_t i) { return static_cast<std::int64_t>((i * 2654435761u >> 7) & 1); }

// A copy of one operand's rows: its times and values written into new
// vectors of the column allocator, sized once, as a kernel writes its
// result. (Copying the column itself would share its times, not copy them.)
template <typename V>
timestamped_values<V> copy_rows(const timestamped_values<V>& from)
{
    const std::size_t n = from.size();
    column_vector<zdr::timespec> times(n);
    column_vector<V> values(n);
    if (n > 0) {
        std::memcpy(times.data(), from.timestamps.data(), n * sizeof(zdr::timespec));
        if constexpr (std::is_trivially_copyable_v<V>)
            std::memcpy(values.data(), from.values.data(), n * sizeof(V));
        else
            std::copy(from.values.begin(), from.values.end(), values.begin());
    }
    timestamped_values<V> to;
    to.timestamps = std::move(times);
    to.values = std::move(values);
    return to;
}

// Every operand's rows copied.
std::vector<column_store> copy_operands(const std::vector<column_ptr>& operands)
{
    std::vector<column_store> copies;
    copies.reserve(operands.size());
    for (const auto& c : operands)
        std::visit([&](const auto& rows) { copies.emplace_back(copy_rows(rows)); }, c->values);
    return copies;
}

// The scalable allocator returns the memory of very large blocks to the
// system when they are freed, so each iteration over 10,000,000 rows would
// write into fresh pages: the kernel of the system zeroing them would cost
// more than the copy or the kernel. Keeping such blocks cached puts both
// sides on warm memory at every size (faults_baseline and faults_body near
// 0), where the ratio shows the row loops.
const int keep_large_blocks = scalable_allocation_mode(TBBMALLOC_SET_HUGE_SIZE_THRESHOLD, 1 << 20);

template <typename Op>
void against_copy(benchmark::State& state, std::vector<column_ptr> operands, Op&& op)
{
    std::int64_t rows = 0;
    for (const auto& c : operands)
        rows = std::max<std::int64_t>(
            rows, static_cast<std::int64_t>(std::visit([](const auto& s) { return s.size(); }, c->values)));
    const double copy_seconds = zdr::bench::run_against_kept_baseline(
        state, [&] { return copy_operands(operands); },
        [&] {
            column_ptr out;
            op(out);
            return out;
        });
    state.SetItemsProcessed(state.iterations() * rows);
    // The copy's own speed, to compare baselines across builds.
    if (copy_seconds > 0)
        state.counters["copy_rows_per_s"] = static_cast<double>(state.iterations() * rows) / copy_seconds;
}

template <void (*Entry)(column_ptr&, const column_ptr&, const column_ptr&)>
void binary(benchmark::State& state, const column_ptr& left, const column_ptr& right)
{
    against_copy(state, {left, right}, [&](column_ptr& out) { Entry(out, left, right); });
}

// ---- equality --------------------------------------------------------------

void equal_doubles_merge(benchmark::State& state)
{
    const auto n = state.range(0);
    binary<apply_equal>(state, make_rows<double>(0, n, 1, double_of), make_rows<double>(0, n, 1, double_of));
}

void not_equal_int64_broadcast(benchmark::State& state)
{
    const auto n = state.range(0);
    binary<apply_not_equal>(state, make_rows<std::int64_t>(2, n, 1, int64_of),
                            make_rows<std::int64_t>(2, 1, 1, int64_of));
}

// ---- additive --------------------------------------------------------------

void plus_int64_merge_half_matched(benchmark::State& state)
{
    const auto n = state.range(0);
    binary<apply_plus>(state, make_rows<std::int64_t>(2, n, 1, int64_of), make_rows<std::int64_t>(2, n, 2, int64_of));
}

void minus_int64_broadcast(benchmark::State& state)
{
    const auto n = state.range(0);
    binary<apply_minus>(state, make_rows<std::int64_t>(2, n, 1, int64_of), make_rows<std::int64_t>(2, 1, 1, int64_of));
}

void plus_timestamps_merge(benchmark::State& state)
{
    const auto n = state.range(0);
    binary<apply_plus>(state, make_rows<zdr::timespec>(3, n, 1, timestamp_of),
                       make_rows<zdr::timespec>(3, n, 1, timestamp_of));
}

// ---- null tests ------------------------------------------------------------

void has_value_counts(benchmark::State& state)
{
    const auto n = state.range(0);
    const auto counts = make_rows<std::int64_t>(4, n, 1, count_of);
    against_copy(state, {counts}, [&](column_ptr& out) { apply_has_value(out, counts, 1); });
}

void has_null_counts_merge(benchmark::State& state)
{
    const auto n = state.range(0);
    const auto left = make_rows<std::int64_t>(4, n, 1, count_of);
    const auto right = make_rows<std::int64_t>(4, n, 1, count_of);
    against_copy(state, {left, right}, [&](column_ptr& out) { apply_has_null(out, left, right, 1); });
}

// ---- select-list shapes ----------------------------------------------------

// Prices around 400, a few of them null.
double price_of(std::int64_t i) { return 395.0 + static_cast<double>((i * 2654435761u >> 5) % 1000) * 0.01; }

column_ptr one_double(double v)
{
    auto c = make_timestamped_column(0);
    std::get<double_values>(c->values).push_back(zdr::null_timespec, v);
    return c;
}

void price_greater_literal(benchmark::State& state)
{
    const auto n = state.range(0);
    binary<apply_greater>(state, make_rows<double>(0, n, 1, price_of), one_double(400.5));
}

void price_times_size(benchmark::State& state)
{
    const auto n = state.range(0);
    binary<apply_times>(state, make_rows<double>(0, n, 1, price_of), make_rows<std::int64_t>(2, n, 1, int64_of));
}

// price * size as a table read gives them: both columns share one copy of
// the row times.
void price_times_size_one_read(benchmark::State& state)
{
    const auto n = state.range(0);
    const auto price = make_rows<double>(0, n, 1, price_of);
    const auto size = make_rows<std::int64_t>(2, n, 1, int64_of);
    std::get<int64_values>(size->values).timestamps = std::get<double_values>(price->values).timestamps;
    binary<apply_times>(state, price, size);
}

void concat_string_literal(benchmark::State& state)
{
    const auto n = state.range(0);
    auto names = make_timestamped_column(5);
    auto& store = std::get<buffer_values>(names->values);
    store.reserve(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        const std::string text = "sym" + std::to_string(i % 100000);
        store.push_back({i, 0}, zdr::make_shared_buffer_copy(text.data(), text.size()));
    }
    auto suffix = make_timestamped_column(5);
    std::get<buffer_values>(suffix->values).push_back(zdr::null_timespec, zdr::make_shared_buffer_copy("-usd", 4));
    binary<apply_concat>(state, names, suffix);
}

// ---- conditional -----------------------------------------------------------

void conditional_doubles(benchmark::State& state)
{
    const auto n = state.range(0);
    const auto condition = make_rows<std::int64_t>(2, n, 1, condition_of);
    const auto then = make_rows<double>(0, n, 1, double_of);
    const auto otherwise = make_rows<double>(0, 1, 1, double_of);
    against_copy(state, {condition, then},
                 [&](column_ptr& out) { apply_conditional(out, condition, then, otherwise); });
}

#define ZDR_ROWS ->Arg(1 << 16)->Arg(1 << 20)->UseManualTime()

BENCHMARK(equal_doubles_merge) ZDR_ROWS;
BENCHMARK(not_equal_int64_broadcast) ZDR_ROWS;
BENCHMARK(plus_int64_merge_half_matched) ZDR_ROWS;
BENCHMARK(minus_int64_broadcast) ZDR_ROWS;
BENCHMARK(plus_timestamps_merge) ZDR_ROWS;
BENCHMARK(has_value_counts) ZDR_ROWS;
BENCHMARK(has_null_counts_merge) ZDR_ROWS;
BENCHMARK(conditional_doubles) ZDR_ROWS;
#undef ZDR_ROWS
BENCHMARK(price_greater_literal)->Arg(10'000'000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(price_times_size)->Arg(10'000'000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(price_times_size_one_read)->Arg(10'000'000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(concat_string_literal)->Arg(10'000'000)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

} // namespace bench_column_operators
