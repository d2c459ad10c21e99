/*
 * Folds a column into one partial state by cutting its rows into runs without nulls and feeding
 * each run, in row order, to a single kernel instance. The value type selects the typed kernels,
 * and the kernel is converted to a partial result once, after the last run.
 */
#include "zdr/aggregation/executor/column_fold.hpp"

#include <algorithm>

#include "zdr/aggregation/executor/kernel_dispatch.hpp"
#include "zdr/serialization/null_values.hpp"

namespace zdr::aggregation {

namespace {

// Calls f(timestamps, values) for each maximal run of non-null rows.
template <typename T, typename F>
void for_each_non_null_run(std::span<const zdr::timespec> timestamps, std::span<const T> values, F&& f)
{
    const std::size_t n = std::min(timestamps.size(), values.size());
    std::size_t i = 0;
    while (i < n) {
        while (i < n && is_null_value(values[i])) ++i;
        std::size_t j = i;
        while (j < n && !is_null_value(values[j])) ++j;
        // Values 5, null, 7, 8 give the runs [0, 1) and [2, 4). Trailing nulls leave j equal to i,
        // so no empty run is passed on.
        if (j > i) f(timestamps.subspan(i, j - i), values.subspan(i, j - i));
        i = j;
    }
}

template <typename T>
partial_result fold(std::size_t code, std::span<const zdr::timespec> timestamps, std::span<const T> values)
{
    return with_kernel<T>(code, [&]<typename Kernel>() {
        Kernel kernel;
        // Tells a column without non-null rows apart, which returns a default partial_result
        // instead of the untouched kernel's state.
        bool folded = false;
        for_each_non_null_run(timestamps, values, [&](auto ts, auto vs) {
            kernel.update(ts, vs);
            folded = true;
        });
        return folded ? std::move(kernel).to_partial() : partial_result{};
    });
}

} // namespace

partial_result fold_rows(std::size_t code, std::span<const zdr::timespec> timestamps,
                         std::span<const std::int64_t> values)
{
    return fold(code, timestamps, values);
}

partial_result fold_rows(std::size_t code, std::span<const zdr::timespec> timestamps, std::span<const double> values)
{
    return fold(code, timestamps, values);
}

} // namespace zdr::aggregation
