/*
 * Binary operators of a condition are ranked by one table, and a flat list of operands and
 * operators is folded into a single tree by that rank. The reduction first checks the whole list
 * (sizes, known operators, chained comparisons), then makes one pass per level, calling
 * make_operator_condition for each pair it joins. The factories and the pattern code do the actual
 * node building. An empty optional from any step ends the reduction with an empty result. No state
 * outlives a call, and the lists are taken by value, so a failed reduction leaves nothing half
 * changed for a caller that passed copies.
 */
#include "zdr/query/expression/operator_chain.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <variant>

#include "zdr/query/expression/factories.hpp"
#include "zdr/query/expression/like_pattern.hpp"

namespace zdr::query {

namespace {

// One row of the table: the exact operator text and its binding level. Level 0 must stay unused,
// since the lookup returns it for an unknown text.
struct chain_operator {
    std::string_view text;
    int level;
};

// The texts are distinct, so row order does not affect the result. A new row needs a level listed
// in `levels` and a branch in make_operator_condition; without either, a chain using the operator
// reduces to an empty result.
constexpr std::array<chain_operator, 27> chain_operators{{
    {"*", 50},         {"/", 50},  {"%", 50},      {"+", 40},   {"-", 40},    {"||", 40},       {"at time zone", 40},
    {"=", 30},         {"==", 30}, {"!=", 30},     {"<", 30},   {"<=", 30},   {">", 30},        {">=", 30},
    {"~", 30},         {"!~", 30}, {"~*", 30},     {"!~*", 30}, {"like", 30}, {"not like", 30}, {"ilike", 30},
    {"not ilike", 30}, {"in", 30}, {"not in", 30}, {"&", 20},   {"and", 15},  {"or", 10},
}};

// The order of the passes, which must run from tightest to loosest: an operator takes its
// neighbours as they are when its level comes up, so tighter ones must already be folded into
// them.
constexpr std::array<int, 6> levels{50, 40, 30, 20, 15, 10};
constexpr int comparison_level = 30;

// Turns a factory's node into the optional result type, so that each branch below stays one line.
template <class Node>
std::optional<conditional_expression> wrap(Node&& node)
{
    return conditional_expression(std::forward<Node>(node));
}

} // namespace

int condition_operator_precedence(std::string_view op) noexcept
{
    // The first byte rules out most rows without a call to compare.
    if (op.empty()) return 0;
    // Comparing the full text after the first byte keeps prefixes apart: "<" does not match the
    // row "<=", nor "!~" the row "!~*".
    for (const chain_operator& candidate : chain_operators)
        if (candidate.text.front() == op.front() && candidate.text == op) return candidate.level;
    return 0;
}

bool is_condition_chain_operator(std::string_view op) noexcept { return condition_operator_precedence(op) != 0; }

bool is_comparison_operator(std::string_view op) noexcept
{
    return op == "=" || op == "==" || op == "!=" || op == "<" || op == "<=" || op == ">" || op == ">=";
}

// One flag is enough because only "and" and "or" clear it. In a < b + 1 < c the "+" leaves it set
// and the second "<" answers true; in a < b and c < d the "and" clears it and the answer is false.
bool has_chained_comparison(std::span<const std::string> operators) noexcept
{
    bool after_comparison = false;
    for (const std::string& op : operators) {
        if (is_comparison_operator(op)) {
            if (after_comparison) return true;
            after_comparison = true;
        } else if (op == "and" || op == "or") {
            after_comparison = false;
        }
    }
    return false;
}

std::optional<conditional_expression> make_operator_condition(std::string_view op, conditional_expression left,
                                                              conditional_expression right)
{
    if (op == "at time zone") {
        // Only the string alternative of the operand is accepted; a column or a computed value as
        // zone gives no node. The pointer refers into the by-value parameter `right`, so the text
        // can be moved out.
        auto* zone = std::get_if<std::string>(&right.storage());
        if (zone == nullptr) return std::nullopt;
        return wrap(make_conditional_at_time_zone_node(left, std::move(*zone)));
    }
    if (is_pattern_operator(op)) return make_pattern_condition(op, std::move(left), std::move(right));

    if (op == "=" || op == "==") return wrap(make_conditional_equal_node(std::move(left), std::move(right)));
    if (op == "!=") return wrap(make_conditional_not_equal_node(std::move(left), std::move(right)));
    if (op == "<") return wrap(make_conditional_less_node(std::move(left), std::move(right)));
    if (op == "<=") return wrap(make_conditional_less_equal_node(std::move(left), std::move(right)));
    if (op == ">") return wrap(make_conditional_greater_node(std::move(left), std::move(right)));
    if (op == ">=") return wrap(make_conditional_greater_equal_node(std::move(left), std::move(right)));
    if (op == "+") return wrap(make_conditional_plus_node(std::move(left), std::move(right)));
    if (op == "-") return wrap(make_conditional_minus_node(std::move(left), std::move(right)));
    if (op == "*") return wrap(make_conditional_times_node(std::move(left), std::move(right)));
    if (op == "/") return wrap(make_conditional_divide_node(std::move(left), std::move(right)));
    if (op == "%") return wrap(make_conditional_modulus_node(std::move(left), std::move(right)));
    if (op == "&") return wrap(make_conditional_bitwise_and_node(std::move(left), std::move(right)));
    if (op == "||") return wrap(make_conditional_concat_node(std::move(left), std::move(right)));
    if (op == "and") return wrap(make_conditional_and_node(std::move(left), std::move(right)));
    if (op == "or") return wrap(make_conditional_or_node(std::move(left), std::move(right)));
    if (op == "in") return wrap(make_conditional_in_node(std::move(left), std::move(right)));
    // Negation has no node of its own for membership: the in_ node is made first and then placed
    // under a not_ node.
    if (op == "not in") {
        const conditional_expression in(make_conditional_in_node(std::move(left), std::move(right)));
        return wrap(make_conditional_not_node(in));
    }
    return std::nullopt;
}

std::optional<conditional_expression> reduce_condition_chain(std::vector<conditional_expression> operands,
                                                             std::vector<std::string> operators)
{
    // This also guarantees at least one operand, and keeps operands[i + 1] in range in the passes
    // below.
    if (operands.size() != operators.size() + 1) return std::nullopt;
    // Each operator's level, looked up once; it travels with its operator.
    std::vector<int> ranks;
    ranks.reserve(operators.size());
    for (const std::string& op : operators) {
        const int rank = condition_operator_precedence(op);
        // Unknown operators are refused here, before any operand has been moved or any node made.
        if (rank == 0) return std::nullopt;
        ranks.push_back(rank);
    }
    // The test needs the full operator list; once a level is folded its operators are gone from
    // the list and a chain could no longer be seen.
    if (has_chained_comparison(operators)) return std::nullopt;

    // One pass per level. Combining the operand kept last with the next one
    // and keeping the result in its place groups the operators of a level
    // from the left, as repeated removal from the list would, in linear time.
    // The lists are compacted in place: `kept` operators (and kept + 1
    // operands) stay in front, never beyond the position being read.
    for (const int level : levels) {
        if (std::find(ranks.begin(), ranks.end(), level) == ranks.end()) continue;
        // For a + b * c = d, level 50 keeps "+", folds b * c into operands[1], then shifts "=" and
        // d down one place, leaving a, (b * c), d with "+" and "=". Level 40 folds the first two
        // operands, and level 30 joins the result with d.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < operators.size(); ++i) {
            conditional_expression& next = operands[i + 1];
            if (ranks[i] != level) {
                // With nothing folded yet, source and target are the same element, and moving a
                // string or an operand onto itself could lose its value.
                if (kept != i) {
                    operators[kept] = std::move(operators[i]);
                    ranks[kept] = ranks[i];
                    operands[kept + 1] = std::move(next);
                }
                ++kept;
                continue;
            }
            // The last kept operand, which is either an original one or the result of the previous
            // fold at this level; that is what makes a - b - c group as (a - b) - c.
            conditional_expression& left = operands[kept];
            std::optional<conditional_expression> combined;
            // NOT binds more loosely than a comparison: NOT a = 1 is the
            // negation of a = 1, so the not_ node moves outside.
            const auto* negated = std::get_if<unary_node<conditional_expression, not_>>(&left.storage());
            // Only the left operand is opened, and only at this level: a = NOT b keeps its not_ on
            // the right, and NOT a and b stays (NOT a) and b.
            if (level == comparison_level && negated != nullptr) {
                // The operand is copied rather than moved out, because the not_ node may be shared
                // with other expressions.
                conditional_expression inner = (*negated)->operand;
                combined = make_operator_condition(operators[i], std::move(inner), std::move(next));
                if (combined) combined = conditional_expression(make_conditional_not_node(*combined));
            } else {
                combined = make_operator_condition(operators[i], std::move(left), std::move(next));
            }
            if (!combined) return std::nullopt;
            // The result overwrites the left operand's slot and `kept` stays as it is, so the next
            // operator of this level finds it as its left side.
            left = std::move(*combined);
        }
        // The tails hold only elements already moved or folded away. The three lists shrink
        // together, which restores one more operand than operators for the next pass.
        operators.erase(operators.begin() + static_cast<std::ptrdiff_t>(kept), operators.end());
        ranks.erase(ranks.begin() + static_cast<std::ptrdiff_t>(kept), ranks.end());
        operands.erase(operands.begin() + static_cast<std::ptrdiff_t>(kept + 1), operands.end());
    }
    // Every level of the table has its pass, so a single operand is left by now; the test catches
    // a table level that `levels` does not list.
    if (operands.size() != 1 || !operators.empty()) return std::nullopt;
    return std::move(operands.front());
}

} // namespace zdr::query
