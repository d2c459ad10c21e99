// Defines the kernel entries and the driver of one operator record, for the
// kernel family source that holds the record's family:
//
//   ZDR_QUERY_BINARY_OPERATOR(stem)  stem_single_single, stem_single_many,
//                                    stem_many_single, stem_many_many and
//                                    column_op_stem, over ops::stem
//   ZDR_QUERY_UNARY_OPERATOR(stem)   stem_rows and column_op_stem
//
// The names are the ones column_operators.hpp and kernel_entries.hpp
// declare from the operator list; the record `ops::stem` gives the node tag
// the entries take (`tag`), the result type rule (`rule`) and the kernels
// (`apply`). A record whose `tag` carries parameters is built from it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "zdr/query_results/kernels/executor/binary_executor.hpp"
#include "zdr/query_results/kernels/executor/result_rules.hpp"
#include "zdr/query_results/kernels/executor/unary_executor.hpp"

namespace zdr::query::kernels {

using column_ptr = std::shared_ptr<timestamped_column>;

template <typename Tag>
using binary_entry = operation_result (*)(std::int32_t, const Tag&, const column_store&, const column_store&);

template <typename Tag>
using unary_entry = operation_result (*)(std::int32_t, const Tag&, const column_store&);

template <typename Op>
[[nodiscard]] Op make_operator(const typename Op::tag& tag)
{
    if constexpr (std::is_constructible_v<Op, const typename Op::tag&>)
        return Op{tag};
    else
        return Op{};
}

// A new empty column of type none, in place of a missing operand.
[[nodiscard]] column_ptr empty_operand();

// Moves the result's column into `out`; a non-zero code is thrown as
// zdr::api_exception.
void take_result(column_ptr& out, operation_result result);

// The binary driver: a missing operand becomes an empty column (left first),
// the pairing comes from the row counts, the rule from the type codes (a
// refusal throws before any column exists), then the entry of the pairing.
template <typename Tag>
void drive_binary(result_rule rule, const std::array<binary_entry<Tag>, row_pairing_count>& entries, column_ptr& out,
                  const Tag& tag, const column_ptr& left, const column_ptr& right)
{
    if (!left) {
        drive_binary(rule, entries, out, tag, empty_operand(), right);
        return;
    }
    if (!right) {
        drive_binary(rule, entries, out, tag, left, empty_operand());
        return;
    }
    const row_pairing pairing = pairing_for(column_values_size(*left), column_values_size(*right));
    const std::int32_t type = result_type_of(rule, left->type, right->type);
    take_result(out, entries[static_cast<std::size_t>(pairing)](type, tag, left->values, right->values));
}

// The unary driver: a missing operand becomes an empty column, the rule runs
// on its type code, then the entry maps every row.
template <typename Tag>
void drive_unary(result_rule rule, unary_entry<Tag> entry, column_ptr& out, const Tag& tag, const column_ptr& operand)
{
    if (!operand) {
        drive_unary(rule, entry, out, tag, empty_operand());
        return;
    }
    const std::int32_t type = result_type_of(rule, operand->type);
    take_result(out, entry(type, tag, operand->values));
}

} // namespace zdr::query::kernels

#define ZDR_QUERY_BINARY_ENTRY(stem, suffix, pairing)                                                                  \
    operation_result stem##_##suffix(std::int32_t type, const ops::stem::tag& tag, const column_store& left,           \
                                     const column_store& right)                                                        \
    {                                                                                                                  \
        return kernels::run_binary(kernels::make_operator<ops::stem>(tag), type, kernels::row_pairing::pairing, left,  \
                                   right);                                                                             \
    }

#define ZDR_QUERY_BINARY_OPERATOR(stem)                                                                                \
    ZDR_QUERY_BINARY_ENTRY(stem, single_single, one_row)                                                               \
    ZDR_QUERY_BINARY_ENTRY(stem, single_many, broadcast_left)                                                          \
    ZDR_QUERY_BINARY_ENTRY(stem, many_single, broadcast_right)                                                         \
    ZDR_QUERY_BINARY_ENTRY(stem, many_many, merge)                                                                     \
    void column_op_##stem(column_ptr& out, const ops::stem::tag& tag, const column_ptr& left, const column_ptr& right) \
    {                                                                                                                  \
        static constexpr std::array<kernels::binary_entry<ops::stem::tag>, kernels::row_pairing_count> entries{        \
            stem##_single_single, stem##_single_many, stem##_many_single, stem##_many_many};                           \
        kernels::drive_binary(ops::stem::rule, entries, out, tag, left, right);                                        \
    }

#define ZDR_QUERY_UNARY_OPERATOR(stem)                                                                                 \
    operation_result stem##_rows(std::int32_t type, const ops::stem::tag& tag, const column_store& operand)            \
    {                                                                                                                  \
        return kernels::run_unary(kernels::make_operator<ops::stem>(tag), type, operand);                              \
    }                                                                                                                  \
    void column_op_##stem(column_ptr& out, const ops::stem::tag& tag, const column_ptr& operand)                       \
    {                                                                                                                  \
        kernels::drive_unary<ops::stem::tag>(ops::stem::rule, stem##_rows, out, tag, operand);                         \
    }
