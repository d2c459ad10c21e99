// The result type of every column operator, in one table: an operator record
// names its rule, the driver applies it to the operands' type codes once per
// call, before any kernel runs.
//
//   rule                operands                           result
//   comparison          equal types, or either none        int64
//                       double/int64/count in any mix,
//                       blob with string                   int64
//   arithmetic          equal types                        that type
//                       either none                        none
//                       double with int64 or count         double
//                       int64 with count                   int64
//   concat              either none                        none
//                       blob/string with blob/string       the common type, else string
//                       blob/string with int64             string
//   unary_math          double, int64, count               double; none gives none
//   negation            none, double, int64; count         the same; count gives int64
//   logarithm           either none                        none
//                       both double, int64 or count        double
//   count_pair          both count                         int64
//   count               count                              int64
//   rounding_to_double  double, int64, count               double; none gives none
//   rounding_to_int64   double, int64, count, none         int64
//
// Every pair or type a rule does not list is refused: the rule throws
// zdr::api_exception 0xb1000022 (incompatible type).
#pragma once

#include <cstdint>

namespace zdr::query {

enum class result_rule : std::uint8_t {
    comparison,
    arithmetic,
    concat,
    unary_math,
    negation,
    logarithm,
    count_pair,
    count,
    rounding_to_double,
    rounding_to_int64,
};

// The result type code of a binary rule (comparison, arithmetic, concat,
// logarithm, count_pair) or of a unary rule (the others). A rule of the
// other arity refuses every operand.
[[nodiscard]] std::int32_t result_type_of(result_rule rule, std::int32_t left, std::int32_t right);
[[nodiscard]] std::int32_t result_type_of(result_rule rule, std::int32_t operand);

// The rules by the names the value rules have always had.
[[nodiscard]] std::int32_t arithmetic_result_type(std::int32_t left, std::int32_t right);
[[nodiscard]] std::int32_t comparison_result_type(std::int32_t left, std::int32_t right);
[[nodiscard]] std::int32_t unary_math_result_type(std::int32_t type);
[[nodiscard]] std::int32_t concat_result_type(std::int32_t left, std::int32_t right);

} // namespace zdr::query
