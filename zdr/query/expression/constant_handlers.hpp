// The per-operator handlers of constant folding (constant_folding.hpp runs
// the walk and decides which operand kinds reach them).
//
// Each handler overwrites `slot` (the place holding the node) with the
// literal it computes and reports true; it reports false, leaving the slot
// alone, when it has no rule for the operand kinds it was given. Operands are
// read before the slot is written: the slot may hold the last reference to
// the node that owns them.
//
// Each value is the one the client's evaluation gives the same expression
// over rows (evaluation/predicate): an expression has one value whether it
// is folded or evaluated, and tests/query/evaluation/predicate/
// test_folding_agreement.cpp holds the two to it.
//
// Defined results where the arithmetic itself has none (nothing here traps,
// overflows a signed type or reads an out-of-range conversion):
//   a null operand                the int64 null (INT64_MIN), a NaN or the
//                                 null timestamp makes the result the null
//                                 of its kind, as a null row does (INT64_MIN
//                                 % -1, INT64_MIN * 0 and INT64_MIN + 0.5
//                                 are null); only pairs that have a rule
//   int64 + - * and unary minus   wrap modulo 2^64 (INT64_MAX + 1 is
//                                 INT64_MIN, the int64 null)
//   int64 / 0, % 0 (0 or FALSE)   the int64 null
//   double % double               the IEEE remainder: the quotient rounded
//                                 to the nearest, ties to even (7.5 % 2.0 is
//                                 -0.5, 5.0 % 3.0 is -1.0; an infinite
//                                 divisor gives the dividend)
//   double / 0.0, % 0.0           NaN when both operands are doubles (either
//                                 zero); IEEE (an infinity, or NaN for
//                                 0 / 0) when one operand is an int64 or a
//                                 boolean
//   boolean & boolean             the int64 0 or 1 (the other operators of
//                                 two booleans give a boolean)
//   timestamp + timestamp         the exact sum; a sum whose seconds leave
//                                 the int64 range gives the null timestamp
//                                 (the rows wrap them: no literal reaches it)
//   timestamp - timestamp         the zero timestamp when the right operand
//                                 is later than the left, else the exact
//                                 difference (null timestamp when it leaves
//                                 the int64 range)
//   - timestamp                   zero minus the operand under the same rule
//   CAST(timestamp AS EPOCH_*)    total nanoseconds modulo 2^64, divided
//                                 toward zero by the unit
//   timestamp AT TIME ZONE z      seconds plus the zone's offset; the null
//                                 timestamp stays null, and a sum leaving the
//                                 int64 range gives the null timestamp
#pragma once

#include <cstdint>

#include "zdr/query/expression/conditional_expression.hpp"
#include "zdr/query_results/kernels/operation_tags.hpp"

namespace zdr::query::constant_handlers {

// plus, minus, times, divide, modulus, bitwise_and (condition tags 27-32)
// over int64, double and boolean operands, and plus and minus over two
// timestamps.
bool fold_arithmetic(std::uint8_t node_tag, conditional_expression& slot, const conditional_expression& left,
                     const conditional_expression& right);

// negation of an int64, double, boolean or timestamp.
bool fold_negation(conditional_expression& slot, const conditional_expression& operand);

// CAST(timestamp AS EPOCH_NS/US/MS/S); another cast kind throws
// zdr::api_exception 0xb1000022.
bool fold_cast(conditional_expression& slot, const conditional_expression& operand, cast_kind kind);

// The shift of a timestamp literal into the node's zone (resolved_zone must
// be set; a node without a zone is left alone).
bool fold_at_time_zone(conditional_expression& slot, const conditional_expression& operand, const at_time_zone& zone);

// The truth of an operand for the AND and OR pair rules: null never; an
// int64 neither 0 nor the null; a double neither NaN nor zero; a timestamp
// neither zero nor null; a string when not empty.
bool operand_truth(const conditional_expression& operand) noexcept;

// AND / OR of two operands with unknown constant truth.
bool fold_logical(std::uint8_t node_tag, conditional_expression& slot, const conditional_expression& left,
                  const conditional_expression& right);

// NOT of a literal, true where the operand is not (as the rows' NOT takes
// a null for false): an int64 stays an int64, 1 for 0 or the null, else 0;
// the others give a boolean (a double zero or NaN, the zero or null
// timestamp, an empty string or pattern, FALSE are not true).
bool fold_not(conditional_expression& slot, const conditional_expression& operand);
bool fold_is_null(conditional_expression& slot, const conditional_expression& operand);

// concat of int64 and string operands (the int64 null joins as the null
// text: the result is empty), plus of two strings or two patterns, and the
// four match operators (a string against a pattern).
bool fold_text(std::uint8_t node_tag, conditional_expression& slot, const conditional_expression& left,
               const conditional_expression& right);

// IN of a literal against a set of its own kind: membership (a null literal
// belongs to no set).
bool fold_in(conditional_expression& slot, const conditional_expression& left, const conditional_expression& right);

} // namespace zdr::query::constant_handlers
