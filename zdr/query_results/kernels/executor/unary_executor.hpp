// The one unary executor of the column operators: every row of the operand
// mapped, in order, by an operator record.
//
// The storage is chosen once per call; a storage has a kernel exactly when
// the record has an `apply` for its value type, and every other storage
// answers 0xb1000022 without a column. A null row gives the null of the
// result's storage without calling `apply`; no row is dropped.
//
// Included by the kernel family sources only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <variant>

#include "zdr/query_results/column/timestamped_column.hpp"
#include "zdr/query_results/kernels/executor/operation_result.hpp"

namespace zdr::query::kernels {

template <typename Op, typename V>
concept unary_kernel = requires(const Op& op, const V& v)
{
    op.apply(v);
};

template <typename Op, typename V>
using unary_output = std::remove_cvref_t<decltype(std::declval<const Op&>().apply(std::declval<const V&>()))>;

template <typename Op, typename V>
[[nodiscard]] operation_result run_unary_kernel(const Op& op, std::int32_t type, const timestamped_values<V>& operand)
{
    using Out = unary_output<Op, V>;
    operation_result result{zdr_e_ok, make_timestamped_column(type)};
    auto& out = std::get<timestamped_values<Out>>(result.column->values);
    const std::size_t n = operand.size();
    // Every row is kept at its time: the result shares the operand's times.
    out.timestamps = operand.timestamps;
    out.values.resize(n);
    Out* o = out.values.data();
    const V* in = operand.values.data();
    const Out null = null_storage_value<Out>();
    for (std::size_t i = 0; i < n; ++i) o[i] = is_null_value(in[i]) ? null : op.apply(in[i]);
    return result;
}

template <typename Op>
[[nodiscard]] operation_result run_unary(const Op& op, std::int32_t type, const column_store& operand)
{
    return std::visit(
        [&](const auto& rows) -> operation_result {
            using V = typename std::remove_cvref_t<decltype(rows)>::value_type;
            if constexpr (unary_kernel<Op, V>)
                return run_unary_kernel(op, type, rows);
            else
                return incompatible_operands(operand);
        },
        operand);
}

} // namespace zdr::query::kernels
