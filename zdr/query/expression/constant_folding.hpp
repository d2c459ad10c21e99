// Folding of constant comparisons in condition trees.
//
// The folding walk of statement analysis folds the operands of a comparison
// node first and then calls the fold operation of that comparison with the
// slot that holds the node and the node's two operands. The operation looks
// only at the kinds of the two operands and either overwrites the slot with
// a boolean literal or leaves it alone, to be evaluated row by row.
//
// Decision, by left then right operand kind:
//   column reference, any      true when the column's name is "$table"
//                              (qualifier and JSON path not looked at), else
//                              unchanged
//   FIND request or node, any  unchanged
//   null, null                 equal: true; the other five: false
//   null, literal or set       false
//   literal or set, null       false
//   int64/double/boolean, int64/double/boolean         the pair rule
//   timestamp/string/pattern, the same kind            the pair rule
//   set, set of the same element type                  equal and not_equal:
//                              the pair rule; the four orderings: unchanged
//   anything else              unchanged
// A fold never makes the null literal out of a comparison.
//
// Pair rules (compare_constants): a null operand (the int64 INT64_MIN, a NaN
// double, the null timestamp, an empty string) makes every comparison false.
// Otherwise: int64 against double as doubles; booleans as 0 and 1; two
// doubles equal when their relative difference is at most the double
// epsilon, ordered by plain IEEE comparison (no tolerance); timestamps by
// seconds, then nanoseconds; strings by unsigned bytes, a proper prefix
// first; patterns by the case flag as a number, then the pattern text; sets
// (equality only) by size and element by element.
//
// The outcome is computed before the slot is written: the slot may hold the
// last reference to the node that owns the operands. Only the given slot
// changes; a node other trees still share is left as it was.
#pragma once

#include <cstdint>
#include <optional>

#include "zdr/query/expression/conditional_expression.hpp"

namespace zdr::query {

enum class comparison_kind : std::uint8_t {
    equal,
    not_equal,
    less,
    less_equal,
    greater,
    greater_equal,
};

// The outcome of comparing two constants of kinds that have a pair rule (see
// above), null operands included; empty when the pair has no rule: a column,
// a FIND request or a node on either side, kinds that do not meet (a string
// against a number, sets of two element types), or an ordering of two sets.
// The null literal against a constant is not a pair rule: see the folds.
[[nodiscard]] std::optional<bool> compare_constants(comparison_kind kind, const conditional_expression& left,
                                                    const conditional_expression& right);

void fold_equal_node(conditional_expression& slot, const conditional_expression& left,
                     const conditional_expression& right);
void fold_not_equal_node(conditional_expression& slot, const conditional_expression& left,
                         const conditional_expression& right);
void fold_less_node(conditional_expression& slot, const conditional_expression& left,
                    const conditional_expression& right);
void fold_less_equal_node(conditional_expression& slot, const conditional_expression& left,
                          const conditional_expression& right);
void fold_greater_node(conditional_expression& slot, const conditional_expression& left,
                       const conditional_expression& right);
void fold_greater_equal_node(conditional_expression& slot, const conditional_expression& left,
                             const conditional_expression& right);

// The fold of `kind` (the six above in one entry).
void fold_comparison_node(comparison_kind kind, conditional_expression& slot, const conditional_expression& left,
                          const conditional_expression& right);

// When `slot` holds one of the six comparison nodes, folds it with that
// node's operands as they are (operands are not folded here) and answers
// true when the slot now holds a boolean literal; false otherwise.
bool fold_comparison(conditional_expression& slot);

// The slot becomes the boolean literal true when the column's name is
// exactly "$table"; otherwise nothing changes.
void fold_table_comparison(conditional_expression& slot, const identifier& left);

void fold_to_false(conditional_expression& slot);

// The slot becomes the null literal: NOT NULL and -NULL, and arithmetic with
// a null right operand.
void fold_to_null(conditional_expression& slot);

// ---- the folding walk ----------------------------------------------------
//
// fold_constants_in_place folds a whole condition bottom-up (operands before
// their node, left before right): constant sub-expressions become their
// value (constant_handlers.hpp says what each operator computes and which
// results are defined by rule rather than by the arithmetic), comparisons of
// constants become TRUE or FALSE as above, AND and OR with a side of known
// truth are simplified, NOT and negation of NULL and arithmetic with a NULL
// operand become NULL, IS NULL of a literal NULL, boolean, pattern or set is
// FALSE, and a literal IN a set of its kind becomes its membership.
//
// Not folded: anything with a column on the left, `$table` included (its
// value is only known per table: rewrite_condition_for_table folds it),
// aggregations, and AT TIME ZONE without a resolved zone.
//
// The fold only ever writes into nodes this tree holds alone: a node that
// another holder shares is copied first, so the other holder keeps the
// condition it had, and no holder is ever left with an operand moved out.
// A cast of a kind other than the four epoch units throws
// zdr::api_exception 0xb1000022; a concatenation longer than a string can
// hold throws std::length_error.
void fold_constants_in_place(conditional_expression& slot);

// The same on a condition moved in; `input` is left holding the null literal.
[[nodiscard]] conditional_expression fold_constants(conditional_expression&& input);

// The truth class of a condition: 1 a literal that is always true (an int64
// other than 0 and the null, a double other than 0 and not NaN, TRUE, a
// timestamp other than (0, 0) and the null); 2 the zero or FALSE forms of
// those; 3 anything else, a NaN, the int64 null, the null timestamp and the
// null literal included.
[[nodiscard]] std::uint8_t constant_truth_value(const conditional_expression& value) noexcept;

} // namespace zdr::query
