/*
 * Maps a moving-window request onto the shared window kernel: the function becomes an aggregation
 * kind, the input is copied, and the kernel reads the copy while it writes results over the
 * caller's span. Row-count and duration windows differ only in the frame they pass and in whether
 * timestamps go with it. The templates are instantiated here for int64 and double alone.
 */
#include "zdr/query_results/operations/moving_windows.hpp"

#include <vector>

#include "zdr/query_results/windows/window_values.hpp"

namespace zdr::query {

namespace {

zdr::aggregation_type kind_of(window_function f) noexcept
{
    switch (f) {
    case window_function::average: return zdr::aggregation_type::arithmetic_mean;
    case window_function::sum: return zdr::aggregation_type::sum;
    case window_function::min: return zdr::aggregation_type::min;
    case window_function::max: break;
    }
    // Reached for max, and keeps the function returning a value for an enum value outside the
    // list.
    return zdr::aggregation_type::max;
}

} // namespace

// The moving transformations are window kernels over trailing frames; the
// windows read the original values, so they run over a copy.
template <typename T>
void moving_window_rows(window_function f, std::span<T> values, std::uint64_t n)
{
    // n is unsigned, so n - 1 would wrap to a huge frame for n == 0. A window of 3 rows becomes 2
    // preceding rows plus the current one.
    if (values.empty() || n == 0) return;
    const std::vector<T> original(values.begin(), values.end());
    windows::window_values<T>(kind_of(f), windows::rows_frame{n - 1, 0}, {}, original, values);
}

template <typename T>
void moving_window_duration(window_function f, std::span<const zdr::timespec> timestamps, std::span<T> values,
                            const zdr::timespec& length)
{
    if (values.empty()) return;
    const std::vector<T> original(values.begin(), values.end());
    windows::window_values<T>(kind_of(f), windows::trailing_frame{length}, timestamps, original, values);
}

template void moving_window_rows(window_function, std::span<std::int64_t>, std::uint64_t);
template void moving_window_rows(window_function, std::span<double>, std::uint64_t);
template void moving_window_duration(window_function, std::span<const zdr::timespec>, std::span<std::int64_t>,
                                     const zdr::timespec&);
template void moving_window_duration(window_function, std::span<const zdr::timespec>, std::span<double>,
                                     const zdr::timespec&);

} // namespace zdr::query
