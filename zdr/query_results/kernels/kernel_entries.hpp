// Kernel entries of the column operators.
//
// A binary operator has four entries, one per row pairing
// (executor/row_pairing.hpp): <op>_single_single (both operands have one
// row), <op>_single_many (the left has one row, the right none or several),
// <op>_many_single (the reverse) and <op>_many_many (timestamp merge). Each
// takes the result type code, the operator's node tag, the left and the
// right storage; it selects the kernel by the pair of storage alternatives,
// makes the result column from the type code and returns it with code 0. A
// pair without a kernel returns 0xb1000022 without a column; a result type
// code whose storage is not the one the kernel writes throws
// std::bad_variant_access, and a pairing the row counts do not allow an
// internal error.
//
// A unary operator has one entry, <op>_rows, mapping every operand row in
// order.
//
// Which pairs have kernels is the operator's record (ops/<op>.hpp).
#pragma once

#include <cstdint>

#include "zdr/query_results/column/timestamped_column.hpp"
#include "zdr/query_results/kernels/executor/operation_result.hpp"
#include "zdr/query_results/kernels/operation_tags.hpp"
#include "zdr/query_results/kernels/operator_list.hpp"
#include "zdr/query_results/kernels/ops/rounding_parameters.hpp"

namespace zdr::query {

#define ZDR_QUERY_DECLARE_BINARY_ENTRIES(stem, tag)                                                                    \
    [[nodiscard]] operation_result stem##_single_single(std::int32_t type, const tag& op, const column_store& left,    \
                                                        const column_store& right);                                    \
    [[nodiscard]] operation_result stem##_single_many(std::int32_t type, const tag& op, const column_store& left,      \
                                                      const column_store& right);                                      \
    [[nodiscard]] operation_result stem##_many_single(std::int32_t type, const tag& op, const column_store& left,      \
                                                      const column_store& right);                                      \
    [[nodiscard]] operation_result stem##_many_many(std::int32_t type, const tag& op, const column_store& left,        \
                                                    const column_store& right);

#define ZDR_QUERY_DECLARE_UNARY_ENTRY(stem, tag)                                                                       \
    [[nodiscard]] operation_result stem##_rows(std::int32_t type, const tag& op, const column_store& operand);

ZDR_QUERY_BINARY_OPERATORS(ZDR_QUERY_DECLARE_BINARY_ENTRIES)
ZDR_QUERY_UNARY_OPERATORS(ZDR_QUERY_DECLARE_UNARY_ENTRY)

#undef ZDR_QUERY_DECLARE_BINARY_ENTRIES
#undef ZDR_QUERY_DECLARE_UNARY_ENTRY

} // namespace zdr::query
