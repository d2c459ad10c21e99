// The kernels behind "=" and "!=" (one design, the second inverting every
// non-null value). Included only by kernels_equality.cpp and
// kernels_inequality.cpp, each instantiating its own half.
//
// Pairs with a kernel: int64, double, handle and timestamp storages among
// the numeric pairs and with themselves, and every array storage with
// itself. Values: int64 against double compares the integer rounded to a
// double exactly; double against double with the tolerance of
// double_almost_equal; buffers bytewise; arrays by identity of the shared
// array (two separately built arrays with equal elements are different).
// The result is int64 storage of 1, 0 and null.
#pragma once

#include <variant>

#include "zdr/query_results/result_column_operations/kernel_entries.hpp"
#include "zdr/query_results/result_column_operations/row_pairing.hpp"
#include "zdr/query_results/result_column_operations/value_rules.hpp"

namespace zdr::query::detail {

template <bool Differ, typename L, typename R>
[[nodiscard]] inline std::int64_t equality_value(const L& l, const R& r) noexcept
{
    bool same = false;
    if constexpr (std::is_same_v<L, std::int64_t> && std::is_same_v<R, std::int64_t>)
        same = l == r;
    else if constexpr (std::is_same_v<L, std::int64_t> && std::is_same_v<R, double>)
        same = static_cast<double>(l) == r;
    else if constexpr (std::is_same_v<L, double> && std::is_same_v<R, std::int64_t>)
        same = l == static_cast<double>(r);
    else if constexpr (std::is_same_v<L, double> && std::is_same_v<R, double>)
        same = double_almost_equal(l, r);
    else if constexpr (std::is_same_v<L, buffer_handle>)
        same = buffer_equal(l, r);
    else if constexpr (std::is_same_v<L, zdr::timespec>)
        same = l == r;
    else
        same = same_shared_object(l, r);
    return same != Differ ? 1 : 0;
}

template <typename L, typename R>
inline constexpr bool
    has_equality_kernel = (std::is_arithmetic_v<L> && std::is_arithmetic_v<R>) || std::is_same_v<L, R>;

template <bool Differ>
[[nodiscard]] operation_result equality_int64(std::int32_t type, row_pairing pairing, const column_store& left,
                                              const column_store& right)
{
    const auto* l = std::get_if<int64_values>(&left);
    const auto* r = std::get_if<int64_values>(&right);
    if (l == nullptr || r == nullptr) return incompatible_operands(right);
    return run_kernel<std::int64_t>(type, pairing, *l, *r,
                                    [](std::int64_t a, std::int64_t b) { return equality_value<Differ>(a, b); });
}

template <bool Differ>
[[nodiscard]] operation_result equality_rows(std::int32_t type, row_pairing pairing, const column_store& left,
                                             const column_store& right)
{
    return std::visit(
        [&](const auto& l, const auto& r) -> operation_result {
            using L = typename std::decay_t<decltype(l)>::value_type;
            using R = typename std::decay_t<decltype(r)>::value_type;
            if constexpr (has_equality_kernel<L, R>)
                return run_kernel<std::int64_t>(type, pairing, l, r,
                                                [](const L& a, const R& b) { return equality_value<Differ>(a, b); });
            else
                return incompatible_operands(right);
        },
        left, right);
}

} // namespace zdr::query::detail
