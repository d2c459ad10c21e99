// The shape every aggregation kernel has: a typed state of one aggregation
// kind over one value type T (std::int64_t or double), updated over spans of
// rows and turned into a partial result once.
//
//   struct <kernel> {
//       static constexpr std::size_t alternative;        // of partial_result
//       <kernel>();                                      // no row yet
//       explicit <kernel>(const payload&);               // resume a held state
//       void update(std::span<const zdr::timespec>,      // rows in row order,
//                   std::span<const T>);                 // none of them null
//       partial_result to_partial() &&;
//   };
//
// A kernel folds a row exactly as the combine rule of its kind joins a held
// state with the state of that one row: a held state that counts nothing
// yields to the row, ties keep the earlier row, integer counts and sums wrap,
// doubles are rounded operation by operation in row order. So a column
// folded in one call, or row by row through accumulate_row, gives the same
// state. A kernel chooses its code path once per span and allocates nothing
// per row (its containers grow geometrically).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>

#include "zdr/aggregation/state/partial_result.hpp"
#include "zdr/time/wrapping.hpp"

namespace zdr::aggregation::kernels {

using time::detail::wrapping_add;
using time::detail::wrapping_mul;
using time::detail::wrapping_sub;

template <std::size_t I>
using payload_t = std::variant_alternative_t<I, partial_result_variant>;

template <typename T>
inline constexpr bool is_int64 = std::is_same_v<T, std::int64_t>;

// The alternative of a kind that has one per value type.
template <typename T>
[[nodiscard]] constexpr std::size_t by_type(std::size_t int64_alternative, std::size_t double_alternative) noexcept
{
    return is_int64<T> ? int64_alternative : double_alternative;
}

// |v| without overflow: the smallest int64 stays itself.
[[nodiscard]] constexpr std::int64_t abs_wrapping(std::int64_t v) noexcept
{
    return v < 0 ? static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(v)) : v;
}

[[nodiscard]] inline double abs_wrapping(double v) noexcept { return std::fabs(v); }

// |a - b| as the larger minus the smaller in 64-bit two's complement: a
// distance past the largest int64 wraps, as the sums it joins do (the
// magnitude of the wrapped difference would fold it back below 2^63).
[[nodiscard]] constexpr std::int64_t distance_wrapping(std::int64_t a, std::int64_t b) noexcept
{
    return a < b ? wrapping_sub(b, a) : wrapping_sub(a, b);
}

// The magnitude compared by abs_min and abs_max (unsigned for int64).
[[nodiscard]] constexpr std::uint64_t magnitude(std::int64_t v) noexcept
{
    return v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
}

[[nodiscard]] inline double magnitude(double v) noexcept { return std::fabs(v); }

// A kernel whose state is one payload record, wrapped as its alternative.
template <std::size_t Alternative>
struct payload_kernel {
    static constexpr std::size_t alternative = Alternative;
    using payload = payload_t<Alternative>;

    payload state{};

    payload_kernel() = default;
    explicit payload_kernel(const payload& held) : state{held} {}

    [[nodiscard]] partial_result to_partial() &&
    {
        return partial_result{std::in_place_index<Alternative>, std::move(state)};
    }
};

} // namespace zdr::aggregation::kernels
