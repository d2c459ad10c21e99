// Runs of binary operators in conditions, and the node each operator makes.
//
// The grammar reads "a + b * c = d AND e" without precedence and keeps it as
// a left-nested chain of binary parse nodes: (((a + b) * c) = d) AND e. Here
// the chain is flattened into operands and operator texts, every operand is
// built on its own, and the operands are combined level by level, tightest
// first, each level grouping from the left.
//
// Binding levels (higher binds tighter):
//   50  *  /  %
//   40  +  -  ||  at time zone
//   30  =  ==  !=  <  <=  >  >=  ~  !~  ~*  !~*  like  not like  ilike
//       not ilike  in  not in
//   20  &            (looser than the comparisons: x & 4 = 4 is x & (4 = 4))
//   15  and
//   10  or
// Operator texts are the grammar's, compared exactly (keywords lower case).
//
// The value side has its own, different table of chain operators and levels
// (it has "as" and none of the logical or pattern operators); the names here
// say "condition" to keep the two apart.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zdr/query/expression/conditional_expression.hpp"

namespace zdr::query {

// True for the 27 operator texts of the table above.
[[nodiscard]] bool is_condition_chain_operator(std::string_view op) noexcept;

// 50, 40, 30, 20, 15 or 10 as in the table above; 0 for any other text.
[[nodiscard]] int condition_operator_precedence(std::string_view op) noexcept;

// The comparisons that may not follow one another in a chain: =, ==, !=, <,
// <=, >, >= (the pattern operators, in and not in are not among them).
[[nodiscard]] bool is_comparison_operator(std::string_view op) noexcept;

// True when a comparison follows another comparison with no "and" or "or"
// between them: a < b < c, a = b + 1 = c. Such a chain is not a condition
// (the meaning the reader expects is not the one the tree would have).
[[nodiscard]] bool has_chained_comparison(std::span<const std::string> operators) noexcept;

// The condition node of one operator over two operands (both consumed):
//   = == != < <= > >=   equal, not_equal, less, less_equal, greater,
//                       greater_equal ("==" is "=")
//   + - * / % & ||      plus, minus, times, divide, modulus, bitwise_and, concat
//   and or              and_, or_
//   in                  in_ (any right operand; normally a set or a FIND)
//   not in              not_(in_(left, right))
//   at time zone        at_time_zone over left, the zone name taken from a
//                       string literal right operand (not checked here)
//   pattern operators   see like_pattern.hpp
// Empty for any other text, or when "at time zone" or a pattern operator has
// a right operand that is not a string literal. A pattern that does not
// compile throws (0xc2000043, see like_pattern.hpp).
[[nodiscard]] std::optional<conditional_expression>
make_operator_condition(std::string_view op, conditional_expression left, conditional_expression right);

// Combines a flattened chain: operands.size() must be operators.size() + 1.
// For each level from 50 down to 10, the operators of that level are applied
// from the left, each result taking the place of its two operands. At level
// 30 a left operand that is a not_ node is opened: NOT a = 1 means
// not_(equal(a, 1)), not equal(not_(a), 1). Empty when the sizes do not fit,
// when an operator is not a condition chain operator, when a comparison
// follows another (has_chained_comparison) or when an operator cannot make
// its node.
[[nodiscard]] std::optional<conditional_expression> reduce_condition_chain(std::vector<conditional_expression> operands,
                                                                           std::vector<std::string> operators);

// One binary parse node seen through the caller's `split` function; `op` may
// point into the node.
template <class NodePtr>
struct chain_link {
    NodePtr left;
    std::string_view op;
    NodePtr right;
};

// Appends the chain headed by `node` to `operands` and `operators`, in source
// order. `split(node)` answers std::optional<chain_link<NodePtr>>: engaged for
// a binary node. The walk follows the left sides while their operator is a
// condition chain operator; every right side is one operand, never split
// further, and the node where the walk stops is the first operand. The walk
// is a loop, not a recursion, so a chain of any length is flattened.
template <class NodePtr, class Split>
void flatten_condition_chain(NodePtr node, const Split& split, std::vector<NodePtr>& operands,
                             std::vector<std::string>& operators)
{
    // (operator, right side) from the top of the chain down. The operator
    // text is copied before the walk lets go of the node that holds it.
    std::vector<std::pair<std::string, NodePtr>> spine;
    for (;;) {
        std::optional<chain_link<NodePtr>> link = split(node);
        if (!link || !is_condition_chain_operator(link->op)) break;
        spine.emplace_back(std::string(link->op), std::move(link->right));
        node = std::move(link->left);
    }
    operands.push_back(std::move(node));
    for (auto it = spine.rbegin(); it != spine.rend(); ++it) {
        operators.push_back(std::move(it->first));
        operands.push_back(std::move(it->second));
    }
}

// The condition of a whole chain: flattens `node` (see flatten_condition_chain),
// refuses chained comparisons before building anything, builds each operand
// from the left with `build(NodePtr)` (answering an optional condition; the
// first empty answer ends the chain) and reduces. A node that is not a binary
// chain node is the chain's only operand.
template <class NodePtr, class Split, class Build>
[[nodiscard]] std::optional<conditional_expression> build_condition_chain(NodePtr node, const Split& split,
                                                                          const Build& build)
{
    std::vector<NodePtr> nodes;
    std::vector<std::string> operators;
    flatten_condition_chain(std::move(node), split, nodes, operators);
    if (has_chained_comparison(operators)) return std::nullopt;
    std::vector<conditional_expression> operands;
    operands.reserve(nodes.size());
    for (const NodePtr& operand : nodes) {
        std::optional<conditional_expression> built = build(operand);
        if (!built) return std::nullopt;
        operands.push_back(std::move(*built));
    }
    return reduce_condition_chain(std::move(operands), std::move(operators));
}

} // namespace zdr::query
