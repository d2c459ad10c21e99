/*
 * Builds value expressions from a parse tree and reads the plain arguments, such as numbers, names
 * and column types, that calls may carry. One private visitor serves both public entry points,
 * which differ only in whether a bare star is accepted. Nested nodes re-enter through
 * expression_from_ast, and an empty result from any operand makes the whole expression empty.
 * Operators that only make sense in conditions are refused, as are lists, find nodes and IPv4
 * addresses.
 */
#include "zdr/query/from_ast/expression_from_ast.hpp"

#include <limits>
#include <type_traits>

#include "zdr/query/expression/factories.hpp"
#include "zdr/query/expression/makers.hpp"
#include "zdr/query/expression/names.hpp"
#include "zdr/query/from_ast/literal_from_ast.hpp"

namespace zdr::query {

namespace {

// Unsigned, so that adding 1 for the negative limit gives 2^63 without overflow.
constexpr std::uint64_t int64_max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

bool is_bare_star(const identifier& column) noexcept
{
    return column.table_name.empty() && column.path.empty() && column.column_name == "*";
}

// binary(".", x, $timestamp): the .$timestamp form of an aggregation.
std::optional<expression> timestamp_of(const ast::binary& node)
{
    // The name is tested first, so the left side is built only when this really is a timestamp
    // access.
    const std::optional<std::string> name = bare_name_argument(node.right);
    if (!name || *name != timestamp_column().column_name) return std::nullopt;
    const std::optional<expression> left = expression_from_ast(node.left);
    if (!left) return std::nullopt;
    return timestamp_of_aggregation(*left);
}

std::optional<expression> from_binary(const ast::node& whole, const ast::binary& node)
{
    if (node.op == ".") return timestamp_of(node);
    // Has to come before the chain builder is called, so that a condition's operator at the top of
    // the tree yields no value expression.
    if (is_condition_only_operator(node.op)) return std::nullopt;
    return operator_chain_from_ast(whole);
}

std::optional<expression> from_unary(const ast::unary& node)
{
    // The null tests and "not" share this node type and are turned away here; condition_from_ast
    // handles them.
    if (node.op != "-") return std::nullopt;
    const std::optional<expression> operand = expression_from_ast(node.operand);
    if (!operand) return std::nullopt;
    return expression(make_expression_negation_node(*operand));
}

std::optional<expression> from_ternary(const ast::ternary& node)
{
    // BETWEEN is a ternary node too, but it belongs to conditions. The three parts are built in
    // order, and the first failure stops the rest.
    if (node.op != "if") return std::nullopt;
    // The condition is built as a value expression, so it is bound by the same refusals as any
    // other operand here.
    std::optional<expression> condition = expression_from_ast(node.first);
    if (!condition) return std::nullopt;
    std::optional<expression> then_value = expression_from_ast(node.second);
    if (!then_value) return std::nullopt;
    std::optional<expression> else_value = expression_from_ast(node.third);
    if (!else_value) return std::nullopt;
    return expression(
        make_expression_conditional_node(std::move(*condition), std::move(*then_value), std::move(*else_value)));
}

std::optional<expression> from_subquery(const ast::subquery& node)
{
    // A sub-select is accepted only when it leaves its table name empty. The condition builder
    // comes through here as well, so the rule holds for both trees.
    if (!node.table.table_name.empty()) return std::nullopt;
    const std::optional<expression> selected = expression_from_ast(node.expression);
    if (!selected) return std::nullopt;
    return make_sub_select(*selected, node.table, node.range.begin, node.range.end);
}

// The star_is_column flag applies to this node alone. Recursion goes through expression_from_ast,
// which passes false, so operand_from_ast accepts "*" but not "(*)".
std::optional<expression> build(const ast::node& node, bool star_is_column)
{
    return std::visit(
        [&](const auto& held) -> std::optional<expression> {
            using T = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<T, ast::node_literal>) {
                return expression_from_literal(held);
            } else if constexpr (std::is_same_v<T, identifier>) {
                if (!star_is_column && is_bare_star(held)) return std::nullopt;
                return expression(held);
            } else if constexpr (std::is_same_v<T, ast::ipv4_address>) {
                return std::nullopt;
            } else {
                if (!held) return std::nullopt;
                using Kind = typename T::element_type;
                if constexpr (std::is_same_v<Kind, const ast::parenthesized>)
                    return expression_from_ast(held->inner);
                else if constexpr (std::is_same_v<Kind, const ast::call>)
                    return expression_from_call(*held);
                else if constexpr (std::is_same_v<Kind, const ast::unary>)
                    return from_unary(*held);
                else if constexpr (std::is_same_v<Kind, const ast::binary>)
                    return from_binary(node, *held);
                else if constexpr (std::is_same_v<Kind, const ast::ternary>)
                    return from_ternary(*held);
                else if constexpr (std::is_same_v<Kind, const ast::window>)
                    return window_function_from_ast(*held);
                else if constexpr (std::is_same_v<Kind, const ast::subquery>)
                    return from_subquery(*held);
                else
                    return std::nullopt; // list, find
            }
        },
        node.storage());
}

} // namespace

std::optional<expression> expression_from_ast(const ast::node& node) { return build(node, false); }

std::optional<expression> operand_from_ast(const ast::node& node) { return build(node, true); }

std::optional<expression> expression_from_literal(const ast::node_literal& literal)
{
    return tree_from_literal<expression, literal_booleans::refused>(literal);
}

// ---- argument readers ----------------------------------------------------

namespace {

const ast::node_literal* literal_of(const ast::node& node) noexcept
{
    return std::get_if<ast::node_literal>(&node.storage());
}

} // namespace

// Accepts n up to 2^63 - 1, or one minus sign over n up to 2^63. Parentheses, a second minus sign
// and double literals all give an empty result.
std::optional<std::int64_t> integer_argument(const ast::node& node)
{
    if (const ast::node_literal* literal = literal_of(node)) {
        const auto* value = std::get_if<std::uint64_t>(literal);
        if (value == nullptr || *value > int64_max) return std::nullopt;
        return static_cast<std::int64_t>(*value);
    }
    // The pointer inside the variant can itself be empty, so it is tested before the operator is
    // read.
    const auto* negated = std::get_if<std::shared_ptr<const ast::unary>>(&node.storage());
    if (negated == nullptr || !*negated || (*negated)->op != "-") return std::nullopt;
    const ast::node_literal* literal = literal_of((*negated)->operand);
    if (literal == nullptr) return std::nullopt;
    const auto* value = std::get_if<std::uint64_t>(literal);
    if (value == nullptr || *value > int64_max + 1) return std::nullopt;
    // 0 - v in unsigned arithmetic: 2^63 becomes the smallest int64.
    return static_cast<std::int64_t>(std::uint64_t{0} - *value);
}

// Reads an unsigned double literal only: "1.5" gives 1.5, while "3", held as an integer, and
// "-1.5", a unary node, both come back empty.
std::optional<double> double_argument(const ast::node& node)
{
    const ast::node_literal* literal = literal_of(node);
    if (literal == nullptr) return std::nullopt;
    const auto* value = std::get_if<double>(literal);
    if (value == nullptr) return std::nullopt;
    return *value;
}

// A name with a table or path in front is refused, so nothing is silently dropped from it. A bare
// star counts as a name here and returns "*".
std::optional<std::string> bare_name_argument(const ast::node& node)
{
    const auto* column = std::get_if<identifier>(&node.storage());
    if (column == nullptr || !column->table_name.empty() || !column->path.empty()) return std::nullopt;
    return column->column_name;
}

// A type arrives as an ordinary identifier in the tree, so it is read as a bare name first and
// then looked up; the result is empty if either step fails.
std::optional<zdr::kernel::column_type> column_type_argument(const ast::node& node)
{
    const std::optional<std::string> name = bare_name_argument(node);
    if (!name) return std::nullopt;
    return column_type_from_name(*name);
}

} // namespace zdr::query
