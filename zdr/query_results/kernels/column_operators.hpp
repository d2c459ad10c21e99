// Column operators: what the expression evaluator calls for an operation
// node over whole result columns (apply_*), and the drivers behind them
// (column_op_*).
//
// A binary driver puts an empty column (type none, no rows) in place of a
// missing operand, picks the row pairing from the row counts (both one row;
// the left one row; the right one row; otherwise the timestamp merge, no
// rows counting as "not one"), computes the result type code from the
// operands' type codes by the operator's rule (executor/result_rules.hpp),
// and runs the operator's kernel entry of that pairing. A unary driver maps
// every row. A refused type pair or storage pair throws zdr::api_exception
// 0xb1000022 (zdr_e_incompatible_type); std::bad_variant_access and
// allocation failures pass through. Operands are never changed; every call
// makes a new result column.
#pragma once

#include <cstdint>
#include <memory>

#include "zdr/query_results/kernels/kernel_entries.hpp"

namespace zdr::query {

using column_ptr = std::shared_ptr<timestamped_column>;

// ---- drivers -------------------------------------------------------------

#define ZDR_QUERY_DECLARE_BINARY_DRIVER(stem, tag)                                                                     \
    void column_op_##stem(column_ptr& out, const tag& op, const column_ptr& left, const column_ptr& right);
#define ZDR_QUERY_DECLARE_UNARY_DRIVER(stem, tag)                                                                      \
    void column_op_##stem(column_ptr& out, const tag& op, const column_ptr& operand);

ZDR_QUERY_BINARY_OPERATORS(ZDR_QUERY_DECLARE_BINARY_DRIVER)
ZDR_QUERY_UNARY_OPERATORS(ZDR_QUERY_DECLARE_UNARY_DRIVER)

#undef ZDR_QUERY_DECLARE_BINARY_DRIVER
#undef ZDR_QUERY_DECLARE_UNARY_DRIVER

// IF/THEN/ELSE row by row, one driver per storage alternative of THEN
// (1: int64, 2: double, 3: handle, 4: timestamp, 5: double array, 6: int64
// array, 7: timestamp array, 8: string array, 9: blob array). The result gets
// the condition's timestamps and, per condition row, the THEN value where
// the condition is non-zero (the int64 null included) and the ELSE value
// where it is 0; a one-row branch is broadcast. `then_values`, `otherwise`
// and `result` must hold the driver's storage (std::bad_variant_access
// otherwise). A branch with rows but fewer than the condition (and more than
// one), or with no rows while the condition has some, is refused with
// 0xc2000018 (invalid argument) before anything is appended. Returns 0 on
// success.
#define ZDR_QUERY_CONDITIONAL_DRIVER(n)                                                                                \
    [[nodiscard]] zdr_error_t column_op_conditional_##n(const column_store& then_values,                               \
                                                        const timestamped_column& otherwise,                           \
                                                        timestamped_column& result, const int64_values& condition)

ZDR_QUERY_CONDITIONAL_DRIVER(1);
ZDR_QUERY_CONDITIONAL_DRIVER(2);
ZDR_QUERY_CONDITIONAL_DRIVER(3);
ZDR_QUERY_CONDITIONAL_DRIVER(4);
ZDR_QUERY_CONDITIONAL_DRIVER(5);
ZDR_QUERY_CONDITIONAL_DRIVER(6);
ZDR_QUERY_CONDITIONAL_DRIVER(7);
ZDR_QUERY_CONDITIONAL_DRIVER(8);
ZDR_QUERY_CONDITIONAL_DRIVER(9);

#undef ZDR_QUERY_CONDITIONAL_DRIVER

// ---- entry points --------------------------------------------------------

void apply_negation(column_ptr& out, const column_ptr& operand);
void apply_logn(column_ptr& out, const column_ptr& operand);
void apply_exponential(column_ptr& out, const column_ptr& operand);
// A non-zero flag runs column_op_has_value, zero column_op_has_value_2.
void apply_has_value(column_ptr& out, const column_ptr& operand, std::uint8_t flag);

// Rounding to `digits` decimal digits (negative: to tens, hundreds...). The
// digits are clamped to [-17, 308]; 0 runs the plain driver of the mode.
void apply_rounding_round(column_ptr& out, const column_ptr& operand, std::int32_t digits);
void apply_rounding_floor(column_ptr& out, const column_ptr& operand, std::int32_t digits);
void apply_rounding_ceil(column_ptr& out, const column_ptr& operand, std::int32_t digits);
void apply_rounding_inward(column_ptr& out, const column_ptr& operand, std::int32_t digits);
void apply_rounding_outward(column_ptr& out, const column_ptr& operand, std::int32_t digits);
// The rounding parameters of a non-zero digit count (clamped as above).
[[nodiscard]] rounding_positive_digits positive_rounding(std::int32_t digits) noexcept;
[[nodiscard]] rounding_negative_digits negative_rounding(std::int32_t digits) noexcept;

void apply_equal(column_ptr& out, const column_ptr& left, const column_ptr& right);
void apply_not_equal(column_ptr& out, const column_ptr& left, const column_ptr& right);
void apply_less(column_ptr& out, const column_ptr& left, const column_ptr& right);
void apply_greater(column_ptr& out, const column_ptr& left, const column_ptr& right);
void apply_less_equal(column_ptr& out, const column_ptr& left, const column_ptr& right);
void apply_greater_equal(column_ptr& out, const column_ptr& left, const column_ptr& right);
void apply_plus(column_ptr& out, const column_ptr& left, const column_ptr& right);
void apply_minus(column_ptr& out, const column_ptr& left, const column_ptr& right);
void apply_times(column_ptr& out, const column_ptr& left, const column_ptr& right);
void apply_divide(column_ptr& out, const column_ptr& left, const column_ptr& right);
void apply_modulus(column_ptr& out, const column_ptr& left, const column_ptr& right);
void apply_bitwise_and(column_ptr& out, const column_ptr& left, const column_ptr& right);
void apply_logarithm(column_ptr& out, const column_ptr& left, const column_ptr& right);
void apply_power(column_ptr& out, const column_ptr& left, const column_ptr& right);
void apply_concat(column_ptr& out, const column_ptr& left, const column_ptr& right);
// A non-zero flag runs column_op_has_null, zero column_op_has_null_2.
void apply_has_null(column_ptr& out, const column_ptr& left, const column_ptr& right, std::uint8_t flag);

// IF condition THEN then ELSE otherwise: the condition must have type code 2
// and THEN and ELSE the same storage alternative (else 0xb1000022); the
// result has THEN's type code and the condition's rows. A missing operand
// counts as an empty column of type -1.
void apply_conditional(column_ptr& out, const column_ptr& condition, const column_ptr& then,
                       const column_ptr& otherwise);

} // namespace zdr::query
