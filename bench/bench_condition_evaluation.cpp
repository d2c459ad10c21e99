// Rows per second of condition evaluation into a row bitmap over 10,000,000
// rows: one comparison (price > 400.5) and three comparisons under AND
// (price > 400.5 AND size < 800 AND price <= 900.5). Each case runs beside a
// copy of the same column bytes in the same run (x_baseline).
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/same_run_baseline.hpp"
#include "zdr/query/evaluation/predicate/evaluate.hpp"
#include "zdr/query/expression/conditional_expression.hpp"
#include "zdr/query/expression/factories.hpp"

namespace bench_condition_evaluation {

namespace {

using namespace zdr::query;

constexpr std::size_t rows = 10'000'000;

// The operands are spans over this object's own vectors, so a copied table would refer to the
// source's rows; fixture() therefore hands out a reference.
struct table {
    std::vector<double> price;
    std::vector<std::int64_t> size;
    operand_map operands;

    table() : price(rows), size(rows)
    {
        // Each test holds on about half of the rows, in no regular pattern.
        for (std::size_t i = 0; i < rows; ++i) {
            // Both columns run through all 1000 residues once per 1000 rows. Prices are 0.5 to
            // 999.5 (row 1 gives 919.5), so 400.5 and 900.5 do occur: the first fails price >
            // 400.5, the second passes price <= 900.5. That leaves 599 and 901 matches per 1000.
            price[i] = static_cast<double>(i * 7919 % 1000) + 0.5;
            size[i] = static_cast<std::int64_t>(i * 2654435761u % 1000);
        }
        operands[0] = std::span<const double>(price);
        operands[1] = std::span<const std::int64_t>(size);
    }
};

const table& fixture()
{
    // Built at the first call and then shared by both cases; run() calls it before any timing.
    static const table t;
    return t;
}

conditional_expression column(const char* name) { return conditional_expression(identifier(name)); }

// Binds the leaves named price and size to keys 0 and 1.
void bind_leaves(const conditional_expression& e, const conditional_expression* slot, std::vector<leaf_binding>& out)
{
    // Walks the tree left to right and records each identifier with its address inside the parent
    // node; the root has no parent, so its slot is null. Literals match neither branch and add
    // nothing. The three-comparison tree gives keys 0, 1, 0, as price appears twice.
    std::visit(
        [&](const auto& v) {
            using T = std::remove_cvref_t<decltype(v)>;
            if constexpr (std::is_same_v<T, identifier>) {
                // Any name other than price gets key 1, so a third column would need its own key
                // here and in table's operands.
                out.push_back({v.column_name == "price" ? 0u : 1u, slot, std::nullopt, nullptr});
            } else if constexpr (requires {
                                     v->left;
                                     v->right;
                                 }) {
                bind_leaves(v->left, &v->left, out);
                bind_leaves(v->right, &v->right, out);
            }
        },
        e.storage());
}

// The bindings hold addresses inside the condition's nodes, so the condition must stay alive and
// unchanged until the runs end.
void run(benchmark::State& state, const conditional_expression& condition, bool both_columns)
{
    const table& t = fixture();
    std::vector<leaf_binding> bindings;
    bind_leaves(condition, nullptr, bindings);
    // Creating the vectors zero-fills them, so their pages are already written before the baseline
    // copies into them.
    std::vector<double> price_copy(rows);
    std::vector<std::int64_t> size_copy(rows);
    zdr::bench::run_against_baseline(
        state,
        [&] {
            std::memcpy(price_copy.data(), t.price.data(), rows * sizeof(double));
            // The baseline copies each column once, however often the condition reads it: 80 MB
            // for price alone, 160 MB with size.
            if (both_columns) std::memcpy(size_copy.data(), t.size.data(), rows * sizeof(std::int64_t));
            benchmark::DoNotOptimize(price_copy.data());
            benchmark::DoNotOptimize(size_copy.data());
        },
        [&] {
            auto result = evaluate(condition, bindings, t.operands);
            if (!result) state.SkipWithError("evaluation failed");
            benchmark::DoNotOptimize(result);
        });
    // An item is a row, not a comparison, so both cases report on the same scale.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows));
}

void one_comparison(benchmark::State& state)
{
    const conditional_expression c(make_conditional_greater_node(column("price"), conditional_expression(400.5)));
    run(state, c, false);
}

void three_comparisons(benchmark::State& state)
{
    // Nested as (price > 400.5 AND size < 800) AND price <= 900.5. The literal is spelled
    // std::int64_t{800} to match the size column's type, as a plain 800 would be an int.
    const conditional_expression c(make_conditional_and_node(
        conditional_expression(make_conditional_and_node(
            conditional_expression(make_conditional_greater_node(column("price"), conditional_expression(400.5))),
            conditional_expression(
                make_conditional_less_node(column("size"), conditional_expression(std::int64_t{800}))))),
        conditional_expression(make_conditional_less_equal_node(column("price"), conditional_expression(900.5)))));
    run(state, c, true);
}

} // namespace

// Manual time makes the benchmark report the seconds handed to it per iteration instead of its own
// clock around the loop, which would include the baseline copy.
BENCHMARK(one_comparison)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(three_comparisons)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace bench_condition_evaluation
