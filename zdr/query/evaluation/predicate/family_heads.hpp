// The operator families of condition evaluation. Each takes its operands by
// reference, leaves them unchanged and returns a new operand; a pair of
// operand kinds the family has no rule for ends in
// throw_invalid_types_for_operation (operand.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "zdr/query/evaluation/predicate/operand.hpp"

namespace zdr::query {
struct at_time_zone;
enum class cast_kind : std::int8_t;
} // namespace zdr::query

namespace zdr::query::kernels {
class row_word_test;
} // namespace zdr::query::kernels

namespace zdr::query::predicate {

// Comparisons: one value against one value gives a bool_value; as soon as
// one side holds a value per row, a bitmap of that side's rows (the left
// one's for two sequences). A null on either side is never selected.
[[nodiscard]] operand_variant equal_operands(const operand_variant& left, const operand_variant& right);
[[nodiscard]] operand_variant not_equal_operands(const operand_variant& left, const operand_variant& right);
[[nodiscard]] operand_variant less_operands(const operand_variant& left, const operand_variant& right);
[[nodiscard]] operand_variant less_equal_operands(const operand_variant& left, const operand_variant& right);
[[nodiscard]] operand_variant greater_operands(const operand_variant& left, const operand_variant& right);
[[nodiscard]] operand_variant greater_equal_operands(const operand_variant& left, const operand_variant& right);

// A comparison as a row test of a chain evaluated in one pass: present when
// at least one side holds rows and the kinds meet (`rows` then holds its row
// count); null otherwise, where the family function above answers. The test
// reads the operands' rows: they must outlive it.
enum class comparison_kind : std::uint8_t { equal, not_equal, less, less_equal, greater, greater_equal };
[[nodiscard]] std::unique_ptr<kernels::row_word_test>
comparison_row_test(comparison_kind kind, const operand_variant& left, const operand_variant& right, std::size_t& rows);
[[nodiscard]] std::unique_ptr<kernels::row_word_test>
equality_row_test(bool negated, const operand_variant& left, const operand_variant& right, std::size_t& rows);

// Arithmetic: a value, or a new vector of one value per row. none on either
// side gives none. A null operand gives the null of the result's kind.
[[nodiscard]] operand_variant plus_operands(const operand_variant& left, const operand_variant& right);
[[nodiscard]] operand_variant minus_operands(const operand_variant& left, const operand_variant& right);
[[nodiscard]] operand_variant times_operands(const operand_variant& left, const operand_variant& right);
[[nodiscard]] operand_variant divide_operands(const operand_variant& left, const operand_variant& right);
[[nodiscard]] operand_variant modulus_operands(const operand_variant& left, const operand_variant& right);
[[nodiscard]] operand_variant bitwise_and_operands(const operand_variant& left, const operand_variant& right);
[[nodiscard]] operand_variant cast_operand(cast_kind kind, const operand_variant& operand);
[[nodiscard]] operand_variant negation_operand(const operand_variant& operand);

// Text and membership.
[[nodiscard]] operand_variant match_operands(const operand_variant& left, const operand_variant& right, bool negated);
[[nodiscard]] operand_variant in_operands(const operand_variant& left, const operand_variant& right);
[[nodiscard]] operand_variant concat_operands(const operand_variant& left, const operand_variant& right);
[[nodiscard]] operand_variant is_null_operand(const operand_variant& operand);
[[nodiscard]] operand_variant at_time_zone_operand(const at_time_zone& op, const operand_variant& operand);

} // namespace zdr::query::predicate
