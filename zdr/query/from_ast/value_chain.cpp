/*
 * Builds value expressions from chains of binary operators, whatever grouping the parse tree gave
 * them along its left side. operator_chain_from_ast flattens the chain into operands and
 * operators, builds each operand with expression_from_ast, then regroups them level by level, with
 * make_binary_expression joining each pair. One empty answer anywhere refuses the whole chain. The
 * operator table decides both what counts as a link and how tightly it binds.
 * transformation_argument_from_ast stands apart and reads single arguments of transformations.
 */
#include <array>
#include <vector>

#include "zdr/query/expression/factories.hpp"
#include "zdr/query/from_ast/expression_from_ast.hpp"
#include "zdr/query/from_ast/normalised_negation.hpp"

namespace zdr::query {

namespace {

struct value_operator {
    std::string_view text;
    int level;
};

// An operator listed here also needs a branch in make_binary_expression, else chains holding it
// are refused, as those with "as" are.
constexpr std::array<value_operator, 17> value_operators{{
    {"*", 50},
    {"/", 50},
    {"%", 50},
    {"+", 40},
    {"-", 40},
    {"||", 40},
    {"at time zone", 40},
    {"=", 30},
    {"==", 30},
    {"!=", 30},
    {"<", 30},
    {"<=", 30},
    {">", 30},
    {">=", 30},
    {"&", 20},
    {"as", 10},
}};

// Highest level first, as the passes run in this order. Each level of the table has to appear, or
// its operators would be left over and the chain refused at the end.
constexpr std::array<int, 5> value_levels{50, 40, 30, 20, 10};

constexpr std::array<std::string_view, 12> condition_only_operators{
    "or", "and", "in", "not in", "like", "not like", "ilike", "not ilike", "~", "!~", "~*", "!~*",
};

bool is_comparison(std::string_view op) noexcept
{
    return op == "=" || op == "==" || op == "!=" || op == "<" || op == "<=" || op == ">" || op == ">=";
}

// A condition-only operator such as "and" has level 0, so it is no link: the walk stops there and
// that whole node becomes one operand.
const ast::binary* as_chain_link(const ast::node& node) noexcept
{
    const auto* held = std::get_if<std::shared_ptr<const ast::binary>>(&node.storage());
    if (held == nullptr || !*held || !is_value_chain_operator((*held)->op)) return nullptr;
    return held->get();
}

// Operands and operators in source order. The walk follows left operands
// in a loop; right operands are never split further.
void flatten(const ast::node& head, std::vector<const ast::node*>& operands, std::vector<std::string>& operators)
{
    std::vector<const ast::binary*> spine;
    const ast::node* node = &head;
    while (const ast::binary* link = as_chain_link(*node)) {
        spine.push_back(link);
        node = &link->left;
    }
    operands.push_back(node);
    // The spine runs from the last operator to the first, so it is read backwards: ((a + b) * c)
    // is collected as * then +, and comes out as operands a, b, c and operators +, *.
    for (auto it = spine.rbegin(); it != spine.rend(); ++it) {
        operators.push_back((*it)->op);
        operands.push_back(&(*it)->right);
    }
}

template <class Node>
std::optional<expression> wrap_value(Node&& node)
{
    return expression(std::forward<Node>(node));
}

} // namespace

bool is_value_chain_operator(std::string_view op) noexcept { return value_operator_precedence(op) != 0; }

int value_operator_precedence(std::string_view op) noexcept
{
    for (const value_operator& candidate : value_operators)
        if (candidate.text == op) return candidate.level;
    return 0;
}

bool is_condition_only_operator(std::string_view op) noexcept
{
    for (std::string_view candidate : condition_only_operators)
        if (candidate == op) return true;
    return false;
}

std::optional<expression> make_binary_expression(std::string op, expression left, expression right)
{
    if (op == "=" || op == "==") return wrap_value(make_expression_equal_node(std::move(left), std::move(right)));
    if (op == "!=") return wrap_value(make_expression_not_equal_node(std::move(left), std::move(right)));
    if (op == "<") return wrap_value(make_expression_less_node(std::move(left), std::move(right)));
    if (op == "<=") return wrap_value(make_expression_less_equal_node(std::move(left), std::move(right)));
    if (op == ">") return wrap_value(make_expression_greater_node(std::move(left), std::move(right)));
    if (op == ">=") return wrap_value(make_expression_greater_equal_node(std::move(left), std::move(right)));
    if (op == "+") return wrap_value(make_expression_plus_node(std::move(left), std::move(right)));
    if (op == "-") return wrap_value(make_expression_minus_node(std::move(left), std::move(right)));
    if (op == "*") return wrap_value(make_expression_times_node(std::move(left), std::move(right)));
    if (op == "/") return wrap_value(make_expression_divide_node(std::move(left), std::move(right)));
    if (op == "%") return wrap_value(make_expression_modulus_node(std::move(left), std::move(right)));
    if (op == "&") return wrap_value(make_expression_bitwise_and_node(std::move(left), std::move(right)));
    if (op == "||") return wrap_value(make_expression_concat_node(std::move(left), std::move(right)));
    if (op == "at time zone") {
        // The zone has to be held as a plain string; a column or a computed zone refuses the
        // chain.
        auto* zone = std::get_if<std::string>(&right.storage());
        if (zone == nullptr) return std::nullopt;
        return wrap_value(make_expression_at_time_zone_node(left, *zone));
    }
    return std::nullopt; // "as" and anything else
}

std::optional<expression> operator_chain_from_ast(const ast::node& node)
{
    std::vector<const ast::node*> nodes;
    std::vector<std::string> operators;
    flatten(node, nodes, operators);

    // Counted over the whole chain before any operand is built, so a = b & c = d is refused as
    // well, although & would part the two comparisons.
    int comparisons = 0;
    for (const std::string& op : operators)
        if (is_comparison(op) && ++comparisons > 1) return std::nullopt;

    std::vector<expression> operands;
    operands.reserve(nodes.size());
    for (const ast::node* operand : nodes) {
        std::optional<expression> built = expression_from_ast(*operand);
        if (!built) return std::nullopt;
        operands.push_back(std::move(*built));
    }

    // One pass per level: combining the operand kept last with the next one
    // groups the operators of a level from the left.
    for (const int level : value_levels) {
        // Worked for a - b * c - d: level 50 leaves the operands a, (b * c), d with the operators
        // -, -; level 40 joins a with (b * c) and then that result with d, giving (a - (b * c)) -
        // d.
        std::vector<expression> kept_operands;
        std::vector<std::string> kept_operators;
        kept_operands.reserve(operands.size());
        // There is one operand more than there are operators at the start of each pass, so front()
        // exists, back() below always has an element and i + 1 stays in range.
        kept_operands.push_back(std::move(operands.front()));
        for (std::size_t i = 0; i < operators.size(); ++i) {
            if (value_operator_precedence(operators[i]) != level) {
                kept_operators.push_back(std::move(operators[i]));
                kept_operands.push_back(std::move(operands[i + 1]));
                continue;
            }
            std::optional<expression> combined = make_binary_expression(
                std::move(operators[i]), std::move(kept_operands.back()), std::move(operands[i + 1]));
            if (!combined) return std::nullopt;
            // The result takes the left operand's place, ready to be the left side of the next
            // operator of this level.
            kept_operands.back() = std::move(*combined);
        }
        operands = std::move(kept_operands);
        operators = std::move(kept_operators);
    }
    if (operands.size() != 1 || !operators.empty()) return std::nullopt;
    return std::move(operands.front());
}

std::optional<transformation_argument> transformation_argument_from_ast(const ast::node& node)
{
    if (const auto* literal = std::get_if<ast::node_literal>(&node.storage())) {
        if (const auto* count = std::get_if<std::uint64_t>(literal)) return transformation_argument(*count);
        if (const auto* span = std::get_if<zdr::time::duration>(literal)) return transformation_argument(*span);
    }
    // Only a duration may carry a minus: -30s becomes the negated span, while -5 falls through to
    // the name test, which an integer fails.
    if (const auto* negated = std::get_if<std::shared_ptr<const ast::unary>>(&node.storage());
        negated != nullptr && *negated && (*negated)->op == "-") {
        if (const auto* literal = std::get_if<ast::node_literal>(&(*negated)->operand.storage()))
            if (const auto* span = std::get_if<zdr::time::duration>(literal))
                return transformation_argument(normalised_negation(*span));
    }
    if (std::optional<std::string> name = bare_name_argument(node)) return transformation_argument(std::move(*name));
    return std::nullopt;
}

} // namespace zdr::query
