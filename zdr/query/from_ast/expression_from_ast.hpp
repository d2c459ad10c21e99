// Value expressions from the parse tree.
//
// The statement grammar's "expression" rule hands its parse tree here. The
// answer is a complete expression or nothing: a tree with no value form (a
// condition-only operator, a literal kind values do not have, an unknown
// function or a wrong argument count, ...) answers nothing and makes the
// rule fail like any mismatch. Nothing is reported and nothing is thrown for
// malformed trees.
//
// Operator chains are regrouped here with the value side's binding levels
// (higher binds tighter):
//   50  *  /  %
//   40  +  -  ||  at time zone
//   30  =  ==  !=  <  <=  >  >=     (at most one per chain: a < b < c is refused)
//   20  &                           (looser than comparisons: a & b = c is a & (b = c))
//   10  as                          (never a value: CAST takes "x AS type" apart itself)
// Operators of one level group from the left. A unary minus is a negation
// node: -5 is negation(5), not the integer -5. Function names arrive lower
// case from the grammar; the call table is in the source.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zdr/query/ast/node.hpp"
#include "zdr/query/expression/expression.hpp"
#include "zdr/util/kernel_types.hpp"

namespace zdr::query {

[[nodiscard]] std::optional<expression> expression_from_ast(const ast::node& node);

// As expression_from_ast, but a bare "*" is the column named "*" (the
// operand of count(*) and of the other aggregations and transformations).
[[nodiscard]] std::optional<expression> operand_from_ast(const ast::node& node);

[[nodiscard]] std::optional<expression> expression_from_call(const ast::call& call);

// Whether some expression form (a value function, an aggregation, a
// transformation, a window function, a cast) takes calls of `name`.
[[nodiscard]] bool is_known_function(std::string_view name);

// The name of the first call in the tree (operands before the operator's
// later ones) that no expression form takes, for the message of a refused
// statement; empty when every call names a known function.
[[nodiscard]] std::string first_unknown_function(const ast::node& node);

// A call of a known function refused for how it is written: the function's
// name (where a message puts its caret) and what was expected instead.
struct refused_call {
    std::string name;
    std::string expected;
};

// The first window function of the tree (inner ones first) refused for its
// OVER clause, which does not read as a window, or, for LEAD and LAG, for an
// offset that is no integer literal; none when every one reads.
[[nodiscard]] std::optional<refused_call> first_refused_window(const ast::node& node);

// The regrouped chain headed by a binary node.
[[nodiscard]] std::optional<expression> operator_chain_from_ast(const ast::node& node);

// The node of one chain operator over two operands, all three consumed.
[[nodiscard]] std::optional<expression> make_binary_expression(std::string op, expression left, expression right);

// null, int64 (up to 2^63 - 1), double, timestamp and string; nothing for
// booleans, durations and larger integers.
[[nodiscard]] std::optional<expression> expression_from_literal(const ast::node_literal& literal);

// An unsigned integer literal, a duration literal, a negated duration
// literal (every field negated) or a bare column name.
[[nodiscard]] std::optional<transformation_argument> transformation_argument_from_ast(const ast::node& node);

// An aggregation, LEAD or LAG over an OVER clause.
[[nodiscard]] std::optional<expression> window_function_from_ast(const ast::window& window);

// The value side's chain operators: the table above.
[[nodiscard]] bool is_value_chain_operator(std::string_view op) noexcept;
// 50, 40, 30, 20 or 10; 0 for other texts.
[[nodiscard]] int value_operator_precedence(std::string_view op) noexcept;
// or, and, in, not in, like, not like, ilike, not ilike, ~, !~, ~*, !~*.
[[nodiscard]] bool is_condition_only_operator(std::string_view op) noexcept;

// ---- argument readers ----------------------------------------------------

// An integer literal up to 2^63 - 1, or "-" over one up to 2^63.
[[nodiscard]] std::optional<std::int64_t> integer_argument(const ast::node& node);
// A double literal (an integer literal is not one).
[[nodiscard]] std::optional<double> double_argument(const ast::node& node);
// The name of a column with no qualifier and no JSON path.
[[nodiscard]] std::optional<std::string> bare_name_argument(const ast::node& node);
[[nodiscard]] std::optional<zdr::kernel::column_type> column_type_argument(const ast::node& node);

[[nodiscard]] inline std::optional<std::string> bare_column_name(const ast::node& node)
{
    return bare_name_argument(node);
}

} // namespace zdr::query
