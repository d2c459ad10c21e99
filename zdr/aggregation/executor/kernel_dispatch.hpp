// Kernel code -> the typed kernel of one value type, chosen once per call.
// `f.template operator()<Kernel>()` runs with the kernel of `code`; a code
// above 24 runs with the two_columns kernel, whose state is invalid once a
// row arrives.
#pragma once

#include <cstddef>

#include "zdr/aggregation/kernels/counting.hpp"
#include "zdr/aggregation/kernels/digests.hpp"
#include "zdr/aggregation/kernels/moments.hpp"
#include "zdr/aggregation/kernels/placeholders.hpp"
#include "zdr/aggregation/kernels/selection.hpp"
#include "zdr/aggregation/kernels/sequences.hpp"
#include "zdr/aggregation/kernels/sums.hpp"
#include "zdr/aggregation/state/kernel_code.hpp"

namespace zdr::aggregation {

// The return type is deduced from one body with many returns, so f must return the same type for
// each kernel it is instantiated with. All kernels are instantiated for T, whichever code arrives
// at run time.
template <typename T, typename F>
decltype(auto) with_kernel(std::size_t code, F&& f)
{
    namespace k = kernels;
    // There is no default label: a value that matches no case leaves the switch and reaches the
    // return below it.
    switch (static_cast<aggregation_kernel>(code)) {
    // Leaves the switch as well, so this code and the unmatched ones share one kernel.
    case aggregation_kernel::two_columns: break;
    // Six codes share point_kernel (abs_min, abs_max, first, last, max, min) and differ only in
    // the policy that chooses which row to keep.
    case aggregation_kernel::abs_min: return f.template operator()<k::point_kernel<T, k::smallest_magnitude>>();
    case aggregation_kernel::abs_max: return f.template operator()<k::point_kernel<T, k::largest_magnitude>>();
    case aggregation_kernel::adjacent_count: return f.template operator()<k::adjacency_kernel<T>>();
    case aggregation_kernel::array_accum: return f.template operator()<k::array_kernel<T>>();
    case aggregation_kernel::count: return f.template operator()<k::count_kernel<T>>();
    case aggregation_kernel::first: return f.template operator()<k::point_kernel<T, k::earliest>>();
    case aggregation_kernel::geometric_mean: return f.template operator()<k::geometric_kernel<T>>();
    case aggregation_kernel::harmonic_mean: return f.template operator()<k::harmonic_kernel<T>>();
    case aggregation_kernel::value_counts: return f.template operator()<k::value_counts_kernel<T>>();
    // The number tells how many power sums are kept. The finalisers rely on it: kurtosis reads
    // sums[0] to sums[3], skewness the first three and variance the first two.
    case aggregation_kernel::kurtosis: return f.template operator()<k::power_sums_kernel<T, 4>>();
    case aggregation_kernel::last: return f.template operator()<k::point_kernel<T, k::latest>>();
    case aggregation_kernel::max: return f.template operator()<k::point_kernel<T, k::largest>>();
    case aggregation_kernel::min: return f.template operator()<k::point_kernel<T, k::smallest>>();
    case aggregation_kernel::none: return f.template operator()<k::bare_kernel<T>>();
    // The product runs on the same kernel as the sums, and is the only code to pass true as the
    // last argument. The three sums pass false and differ in the transform applied to the value:
    // plain, squared or absolute.
    case aggregation_kernel::product: return f.template operator()<k::sum_kernel<T, k::plain, true>>();
    case aggregation_kernel::qdigest: return f.template operator()<k::qdigest_kernel<T>>();
    case aggregation_kernel::skewness: return f.template operator()<k::power_sums_kernel<T, 3>>();
    case aggregation_kernel::spread: return f.template operator()<k::spread_kernel<T>>();
    case aggregation_kernel::sum_of_squares: return f.template operator()<k::sum_kernel<T, k::squared, false>>();
    case aggregation_kernel::sum: return f.template operator()<k::sum_kernel<T, k::plain, false>>();
    case aggregation_kernel::sum_of_abs: return f.template operator()<k::sum_kernel<T, k::absolute, false>>();
    case aggregation_kernel::sum_of_abs_changes: return f.template operator()<k::abs_changes_kernel<T>>();
    case aggregation_kernel::tdigest: return f.template operator()<k::tdigest_kernel<T>>();
    case aggregation_kernel::variance: return f.template operator()<k::power_sums_kernel<T, 2>>();
    }
    return f.template operator()<k::two_columns_kernel<T>>();
}

} // namespace zdr::aggregation
