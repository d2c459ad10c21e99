// Kernel entries of the column operators.
//
// A binary operator has four entries, one per row pairing (see
// row_pairing.hpp): <op>_single_single (both operands have one row),
// <op>_single_many (the left has one row, the right none or several),
// <op>_many_single (the reverse) and <op>_many_many (timestamp merge). Each
// takes the result type code, the operator object, the left and the right
// storage; it selects the kernel by the pair of storage alternatives, makes
// the result column from the type code and returns it with code 0. A pair
// without a kernel returns 0xb1000022 without a column, and a result type
// code whose storage is not the one the kernel writes throws
// std::bad_variant_access.
//
// A unary operator has one entry, <op>_rows, mapping every operand row in
// order.
//
// Written: equal, not_equal (kernels_equality.cpp, kernels_inequality.cpp),
// plus, minus (kernels_additive.cpp), has_null (the int64 kernels of
// equality and inequality) and has_value (kernels_null_tests.cpp). The
// operators whose kernels are not written yet (times, divide, modulus,
// bitwise_and, concat, logarithm, power, the ordering comparisons, negation,
// logn, exponential and rounding) answer 0xb1000022 for every storage pair
// from kernels_pending.cpp; a kernel family removes its entries there when
// it lands.
#pragma once

#include <cstdint>
#include <memory>

#include "zdr/query_results/operation_tags.hpp"
#include "zdr/query_results/result_column_operations/operation_result.hpp"
#include "zdr/query_results/timestamped_column.hpp"

namespace zdr::query {

// Operator objects of the rounding kernels, by the sign of the digit count.
struct rounding_zero_digits {};

struct rounding_positive_digits {
    double scale = 1.0;   // 10^digits
    double inverse = 1.0; // 1 / scale
};

struct rounding_negative_digits {
    double scale = 1.0;    // 10^digits (below 1)
    std::int64_t step = 1; // 1 / scale rounded to the nearest integer
};

// Whether both pointers designate the same object (two unset pointers do).
template <typename T, typename U>
[[nodiscard]] bool same_shared_object(std::shared_ptr<T> a, std::shared_ptr<U> b) noexcept
{
    return static_cast<const void*>(a.get()) == static_cast<const void*>(b.get());
}

// The refusal of every kernel entry: 0xb1000022 and no column, whatever the
// storage. Allocates nothing.
[[nodiscard]] operation_result incompatible_operands(const column_store& storage) noexcept;

#define ZDR_QUERY_BINARY_KERNEL_ENTRIES(name, tag)                                                                     \
    [[nodiscard]] operation_result name##_single_single(std::int32_t type, const tag& op, const column_store& left,    \
                                                        const column_store& right);                                    \
    [[nodiscard]] operation_result name##_single_many(std::int32_t type, const tag& op, const column_store& left,      \
                                                      const column_store& right);                                      \
    [[nodiscard]] operation_result name##_many_single(std::int32_t type, const tag& op, const column_store& left,      \
                                                      const column_store& right);                                      \
    [[nodiscard]] operation_result name##_many_many(std::int32_t type, const tag& op, const column_store& left,        \
                                                    const column_store& right)

ZDR_QUERY_BINARY_KERNEL_ENTRIES(equal, equal);
ZDR_QUERY_BINARY_KERNEL_ENTRIES(not_equal, not_equal);
ZDR_QUERY_BINARY_KERNEL_ENTRIES(plus, plus);
ZDR_QUERY_BINARY_KERNEL_ENTRIES(minus, minus);

ZDR_QUERY_BINARY_KERNEL_ENTRIES(less, less);
ZDR_QUERY_BINARY_KERNEL_ENTRIES(greater, greater);
ZDR_QUERY_BINARY_KERNEL_ENTRIES(less_equal, less_equal);
ZDR_QUERY_BINARY_KERNEL_ENTRIES(greater_equal, greater_equal);
ZDR_QUERY_BINARY_KERNEL_ENTRIES(times, times);
ZDR_QUERY_BINARY_KERNEL_ENTRIES(divide, divide);
ZDR_QUERY_BINARY_KERNEL_ENTRIES(modulus, modulus);
ZDR_QUERY_BINARY_KERNEL_ENTRIES(bitwise_and, bitwise_and);
ZDR_QUERY_BINARY_KERNEL_ENTRIES(concat, concat);
ZDR_QUERY_BINARY_KERNEL_ENTRIES(logarithm, logarithm);
ZDR_QUERY_BINARY_KERNEL_ENTRIES(power, power);
// has_null with the node flag set (int64 equality of two count columns) and
// clear (int64 inequality).
ZDR_QUERY_BINARY_KERNEL_ENTRIES(has_null, has_null);
ZDR_QUERY_BINARY_KERNEL_ENTRIES(has_null_2, has_null);

#undef ZDR_QUERY_BINARY_KERNEL_ENTRIES

#define ZDR_QUERY_UNARY_KERNEL_ENTRY(name, tag)                                                                        \
    [[nodiscard]] operation_result name##_rows(std::int32_t type, const tag& op, const column_store& operand)

ZDR_QUERY_UNARY_KERNEL_ENTRY(negation, negation);
ZDR_QUERY_UNARY_KERNEL_ENTRY(logn, logn);
ZDR_QUERY_UNARY_KERNEL_ENTRY(exponential, exponential);
ZDR_QUERY_UNARY_KERNEL_ENTRY(has_value, has_value);
ZDR_QUERY_UNARY_KERNEL_ENTRY(has_value_2, has_value);

#define ZDR_QUERY_ROUNDING_KERNEL_ENTRIES(mode)                                                                        \
    ZDR_QUERY_UNARY_KERNEL_ENTRY(rounding_##mode##_digits0, rounding_zero_digits);                                     \
    ZDR_QUERY_UNARY_KERNEL_ENTRY(rounding_##mode##_posdigits, rounding_positive_digits);                               \
    ZDR_QUERY_UNARY_KERNEL_ENTRY(rounding_##mode##_negdigits, rounding_negative_digits)

ZDR_QUERY_ROUNDING_KERNEL_ENTRIES(round);
ZDR_QUERY_ROUNDING_KERNEL_ENTRIES(floor);
ZDR_QUERY_ROUNDING_KERNEL_ENTRIES(ceil);
ZDR_QUERY_ROUNDING_KERNEL_ENTRIES(inward);
ZDR_QUERY_ROUNDING_KERNEL_ENTRIES(outward);

#undef ZDR_QUERY_ROUNDING_KERNEL_ENTRIES
#undef ZDR_QUERY_UNARY_KERNEL_ENTRY

} // namespace zdr::query
