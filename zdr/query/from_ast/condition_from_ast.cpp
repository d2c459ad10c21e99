/*
 * Turns a parse tree into a conditional_expression by dispatching on the kind of node and
 * recursing into its operands. Operands are built before the node that holds them, and an empty
 * result at any depth travels straight up, so a caller gets a whole condition or nothing. Binary
 * nodes leave this recursion for the chain builder, which calls back into condition_from_ast for
 * single operands. IS NULL and BETWEEN share one step that decides which part of their operand
 * they test. Sub-selects are delegated to the value-expression builder. No state is kept between
 * calls.
 */
#include "zdr/query/from_ast/condition_from_ast.hpp"

#include <limits>
#include <type_traits>
#include <vector>

#include "zdr/query/expression/factories.hpp"
#include "zdr/query/expression/makers.hpp"
#include "zdr/query/expression/names.hpp"
#include "zdr/query/expression/operator_chain.hpp"
#include "zdr/query/from_ast/expression_from_ast.hpp"
#include "zdr/query/from_ast/literal_from_ast.hpp"

namespace zdr::query {

namespace {

// Held as uint64 so that literals compare without a sign conversion, and so that int64_max + 1 is
// exactly 2^63 instead of a signed overflow.
constexpr std::uint64_t int64_max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Gives null both when the node holds another kind and when it holds an empty pointer, so callers
// need one check only. The result is borrowed from the node's shared_ptr and must not outlive it.
template <class Kind>
const Kind* kind_of(const ast::node& node) noexcept
{
    const auto* held = std::get_if<std::shared_ptr<const Kind>>(&node.storage());
    return held != nullptr ? held->get() : nullptr;
}

const ast::node_literal* literal_of(const ast::node& node) noexcept
{
    return std::get_if<ast::node_literal>(&node.storage());
}

// Booleans are kept here because a bare true or false can stand as a condition; the value
// expressions use the same template with booleans refused.
std::optional<conditional_expression> from_literal(const ast::node_literal& literal)
{
    return tree_from_literal<conditional_expression, literal_booleans::kept>(literal);
}

// The two null tests go first because they need the raw operand: it may be a whole AND/OR chain
// that has to be split before anything is built. For "-" and "not" the operand is built as one
// unit.
std::optional<conditional_expression> from_unary(const ast::unary& node)
{
    if (node.op == "is null") return condition_from_is_null(false, node.operand);
    if (node.op == "is not null") return condition_from_is_null(true, node.operand);
    if (node.op != "-" && node.op != "not") return std::nullopt;
    const std::optional<conditional_expression> operand = condition_from_ast(node.operand);
    if (!operand) return std::nullopt;
    if (node.op == "-") return conditional_expression(make_conditional_negation_node(*operand));
    return conditional_expression(make_conditional_not_node(*operand));
}

// Takes the node twice: the "." case reads the two sides, while the chain builder needs the
// enclosing ast::node to start splitting from.
std::optional<conditional_expression> from_binary(const ast::node& whole, const ast::binary& node)
{
    if (node.op == ".") {
        // The right side must be exactly the timestamp column's name. It is checked before the
        // left side is built, so any other member access ends here cheaply.
        const std::optional<std::string> name = bare_column_name(node.right);
        if (!name || *name != timestamp_column().column_name) return std::nullopt;
        const std::optional<conditional_expression> left = condition_from_ast(node.left);
        if (!left) return std::nullopt;
        return to_timestamp_aggregation(*left);
    }
    if (is_condition_chain_operator(node.op)) return condition_from_operator_chain(whole);
    return std::nullopt;
}

std::optional<conditional_expression> from_ternary(const ast::ternary& node)
{
    if (node.op == "between") return condition_from_between(false, node.first, node.second, node.third);
    if (node.op == "not between") return condition_from_between(true, node.first, node.second, node.third);
    return std::nullopt;
}

// The shared step of IS NULL and BETWEEN: the test applies to the right
// operand of a top-level AND or OR, the left side keeps its chain.
template <class Test>
std::optional<conditional_expression> reassociate(const ast::node& operand, const Test& test)
{
    // Only a bare AND/OR is split. In "(a AND b) IS NULL" the operand is a parenthesized node, so
    // top is null and the test covers the whole group.
    const ast::binary* top = kind_of<ast::binary>(operand);
    if (top == nullptr || (top->op != "and" && top->op != "or")) return test(operand);
    // The left side goes through the chain builder so its own operators are still regrouped by
    // priority. For "a = 1 AND b IS NULL" this yields a = 1, the test yields is_null(b), and the
    // result is and_(a = 1, is_null(b)).
    std::optional<conditional_expression> left = condition_from_operator_chain(top->left);
    if (!left) return std::nullopt;
    std::optional<conditional_expression> right = test(top->right);
    if (!right) return std::nullopt;
    if (top->op == "and") return conditional_expression(make_conditional_and_node(std::move(*left), std::move(*right)));
    return conditional_expression(make_conditional_or_node(std::move(*left), std::move(*right)));
}

// ---- IN lists ----------------------------------------------------------

// An integer item: n (up to 2^63 - 1) or -n (n up to 2^63).
std::optional<std::int64_t> integer_item(const ast::node& item)
{
    if (const ast::node_literal* literal = literal_of(item)) {
        const auto* value = std::get_if<std::uint64_t>(literal);
        // A positive literal above 2^63 - 1 is refused, not wrapped to a negative number. It holds
        // no double either, so double_item refuses it too and the whole list becomes empty.
        if (value == nullptr || *value > int64_max) return std::nullopt;
        return static_cast<std::int64_t>(*value);
    }
    const ast::unary* minus = kind_of<ast::unary>(item);
    if (minus == nullptr || minus->op != "-") return std::nullopt;
    const ast::node_literal* literal = literal_of(minus->operand);
    const auto* value = literal != nullptr ? std::get_if<std::uint64_t>(literal) : nullptr;
    // The limit is one higher than for positive items because int64 reaches down to -2^63.
    if (value == nullptr || *value > int64_max + 1) return std::nullopt;
    // Negating in unsigned arithmetic avoids signed overflow: 5 becomes 2^64 - 5, which converts
    // to -5, and 2^63 stays 2^63, which converts to the smallest int64.
    return static_cast<std::int64_t>(std::uint64_t{0} - *value);
}

// A double item: d, -d, or - -n for an integer n up to 2^63.
std::optional<double> double_item(const ast::node& item)
{
    if (const ast::node_literal* literal = literal_of(item)) {
        const auto* value = std::get_if<double>(literal);
        if (value == nullptr) return std::nullopt;
        return *value;
    }
    const ast::unary* minus = kind_of<ast::unary>(item);
    if (minus == nullptr || minus->op != "-") return std::nullopt;
    if (const ast::node_literal* literal = literal_of(minus->operand)) {
        const auto* value = std::get_if<double>(literal);
        if (value == nullptr) return std::nullopt;
        return -*value;
    }
    // Only an integer literal is accepted under two minus signs, and it comes back as a double: "-
    // -5" gives 5.0, which turns the whole list into a set of doubles.
    const ast::unary* inner = kind_of<ast::unary>(minus->operand);
    if (inner == nullptr || inner->op != "-") return std::nullopt;
    const ast::node_literal* literal = literal_of(inner->operand);
    const auto* value = literal != nullptr ? std::get_if<std::uint64_t>(literal) : nullptr;
    if (value == nullptr || *value > int64_max + 1) return std::nullopt;
    return static_cast<double>(*value);
}

// Succeeds only if each item is a literal holding exactly T; the first other item discards what
// was collected. An empty input would count as a match, so the caller rules that out beforehand.
template <class T>
std::optional<std::vector<T>> all_literals_of(const std::vector<ast::node>& items)
{
    std::vector<T> values;
    values.reserve(items.size());
    for (const ast::node& item : items) {
        const ast::node_literal* literal = literal_of(item);
        const T* value = literal != nullptr ? std::get_if<T>(literal) : nullptr;
        if (value == nullptr) return std::nullopt;
        values.push_back(*value);
    }
    return values;
}

// The sub-select as the value expressions build it: the same node in both
// trees, so analysis checks it once, whichever clause holds it.
std::optional<conditional_expression> from_subquery(const ast::node& node)
{
    // Whatever expression_from_ast refuses is refused here as well, such as a sub-select that
    // names a table. The storage check then makes sure that the built expression really is a
    // sub-select before its pointer is moved into the condition.
    std::optional<expression> built = expression_from_ast(node);
    if (!built) return std::nullopt;
    auto* held = std::get_if<std::shared_ptr<sub_select>>(&built->storage());
    if (held == nullptr || !*held) return std::nullopt;
    return conditional_expression(std::move(*held));
}

} // namespace

// Each alternative of the node's variant is resolved at compile time. Parentheses leave no node of
// their own: the inner tree is returned directly, so "(max(x)).$timestamp" works like
// "max(x).$timestamp".
std::optional<conditional_expression> condition_from_ast(const ast::node& node)
{
    return std::visit(
        [&](const auto& held) -> std::optional<conditional_expression> {
            using T = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<T, ast::node_literal>) {
                return from_literal(held);
            } else if constexpr (std::is_same_v<T, identifier>) {
                // A bare star is no operand, which also means that a call over "*" gives no
                // condition. A star qualified by a table or path passes this check.
                if (held.table_name.empty() && held.path.empty() && held.column_name == "*") return std::nullopt;
                return conditional_expression(held);
            } else if constexpr (std::is_same_v<T, ast::ipv4_address>) {
                // The address becomes its number as an int64, whereas the value-expression builder
                // refuses an address outright.
                return conditional_expression(static_cast<std::int64_t>(held.value));
            } else {
                // The remaining alternatives are shared pointers; an empty one counts as no
                // condition and must be caught before it is dereferenced below.
                if (!held) return std::nullopt;
                using Kind = typename T::element_type;
                if constexpr (std::is_same_v<Kind, const ast::parenthesized>)
                    return condition_from_ast(held->inner);
                else if constexpr (std::is_same_v<Kind, const ast::call>)
                    return condition_from_call(*held);
                else if constexpr (std::is_same_v<Kind, const ast::list>)
                    return condition_from_list(*held);
                else if constexpr (std::is_same_v<Kind, const ast::find>)
                    return conditional_expression(held->request);
                else if constexpr (std::is_same_v<Kind, const ast::unary>)
                    return from_unary(*held);
                else if constexpr (std::is_same_v<Kind, const ast::binary>)
                    return from_binary(node, *held);
                else if constexpr (std::is_same_v<Kind, const ast::ternary>)
                    return from_ternary(*held);
                else if constexpr (std::is_same_v<Kind, const ast::subquery>)
                    return from_subquery(node);
                else
                    return std::nullopt; // window
            }
        },
        node.storage());
}

// Works on pointers into the parse tree, so no subtree is copied while the chain is regrouped. The
// tree has to stay alive for the duration of the call only, since build turns each operand into an
// expression of its own.
std::optional<conditional_expression> condition_from_operator_chain(const ast::node& node)
{
    const auto split = [](const ast::node* candidate) -> std::optional<chain_link<const ast::node*>> {
        const ast::binary* link = kind_of<ast::binary>(*candidate);
        if (link == nullptr) return std::nullopt;
        return chain_link<const ast::node*>{&link->left, link->op, &link->right};
    };
    const auto build = [](const ast::node* operand) { return condition_from_ast(*operand); };
    return build_condition_chain(&node, split, build);
}

std::optional<conditional_expression> condition_from_list(const ast::list& list)
{
    const std::vector<ast::node>& items = list.items;
    // Needed before the typed attempts: with no items, the string attempt would succeed and
    // produce an empty string set.
    if (items.empty()) return std::nullopt;
    if (std::optional<std::vector<std::string>> strings = all_literals_of<std::string>(items))
        return make_ordered_set(std::move(*strings));
    if (std::optional<std::vector<zdr::timespec>> times = all_literals_of<zdr::timespec>(items))
        return make_ordered_set(std::move(*times));

    // Both vectors are filled side by side, because a fractional item may come after any number of
    // integers. (1, 2.5) collects integers {1} and doubles {1.0, 2.5} and returns the doubles; (1,
    // -2) returns the integers {1, -2}.
    std::vector<std::int64_t> integers;
    std::vector<double> doubles;
    integers.reserve(items.size());
    doubles.reserve(items.size());
    bool fractional = false;
    for (const ast::node& item : items) {
        // The integer reading is tried first, so a whole number sets no flag; an item that is
        // neither, such as a string after a number, empties the result.
        if (const std::optional<std::int64_t> integer = integer_item(item)) {
            integers.push_back(*integer);
            doubles.push_back(static_cast<double>(*integer));
        } else if (const std::optional<double> real = double_item(item)) {
            fractional = true;
            doubles.push_back(*real);
        } else {
            return std::nullopt;
        }
    }
    if (fractional) return make_ordered_set(std::move(doubles));
    return make_ordered_set(std::move(integers));
}

std::optional<conditional_expression> condition_from_call(const ast::call& call)
{
    // Handled ahead of the aggregation lookup, as its single argument is not a plain operand but a
    // binary "as" node: the value on the left and the target name on the right.
    if (call.name == "cast") {
        if (call.arguments.size() != 1) return std::nullopt;
        const ast::binary* as = kind_of<ast::binary>(call.arguments[0]);
        if (as == nullptr || as->op != "as") return std::nullopt;
        const std::optional<conditional_expression> operand = condition_from_ast(as->left);
        if (!operand) return std::nullopt;
        const std::optional<std::string> target = bare_column_name(as->right);
        if (!target) return std::nullopt;
        const std::optional<cast_kind> kind = cast_kind_from_name(*target);
        if (!kind) return std::nullopt;
        return conditional_expression(make_conditional_cast_node(*operand, *kind));
    }
    const std::optional<aggregation_code> kind = aggregation_from_name(call.name);
    if (!kind || call.arguments.size() != 1 || *kind == zdr::aggregation_type::row_number) return std::nullopt;
    const std::optional<conditional_expression> operand = condition_from_ast(call.arguments[0]);
    if (!operand) return std::nullopt;
    return conditional_expression(make_conditional_aggregation_node(*operand, *kind));
}

// The negation is applied inside the test, so it covers only the operand that is tested: "a = 1
// AND b IS NOT NULL" gives and_(a = 1, not_(is_null(b))). Wrapping the finished result would
// negate a = 1 too.
std::optional<conditional_expression> condition_from_is_null(bool negated, const ast::node& operand)
{
    return reassociate(operand, [negated](const ast::node& x) -> std::optional<conditional_expression> {
        const std::optional<conditional_expression> built = condition_from_ast(x);
        if (!built) return std::nullopt;
        conditional_expression test(make_conditional_is_null_node(*built));
        if (!negated) return test;
        return conditional_expression(make_conditional_not_node(test));
    });
}

// The bounds are captured by reference, which holds because reassociate runs the test before it
// returns. Only the tested operand is moved; low and high are built as they stand.
std::optional<conditional_expression> condition_from_between(bool negated, const ast::node& operand,
                                                             const ast::node& low, const ast::node& high)
{
    return reassociate(operand, [&](const ast::node& x) -> std::optional<conditional_expression> {
        const std::optional<conditional_expression> value = condition_from_ast(x);
        if (!value) return std::nullopt;
        const std::optional<conditional_expression> lower = condition_from_ast(low);
        if (!lower) return std::nullopt;
        const std::optional<conditional_expression> upper = condition_from_ast(high);
        if (!upper) return std::nullopt;
        return make_between_condition(*value, *lower, *upper, negated);
    });
}

// Builds a new node around the same operand and leaves the input as it was. The result is empty if
// the value is not an aggregation, or if its kind has no timestamp form.
std::optional<conditional_expression> to_timestamp_aggregation(const conditional_expression& value)
{
    const auto* node = std::get_if<unary_node<conditional_expression, aggregation_op>>(&value.storage());
    if (node == nullptr || !*node) return std::nullopt;
    const auto rewritten = timestamp_form_of((*node)->op.aggregation);
    if (!rewritten) return std::nullopt;
    return conditional_expression(make_conditional_aggregation_node((*node)->operand, *rewritten));
}

// Both bounds are inclusive, so the negated form uses strict comparisons. For x = 10 with bounds 1
// and 10, the plain form holds (10 >= 1, 10 <= 10) and the negated one does not (10 < 1 and 10 >
// 10 both fail).
conditional_expression make_between_condition(const conditional_expression& x, const conditional_expression& low,
                                              const conditional_expression& high, bool negated)
{
    if (negated)
        return conditional_expression(
            make_conditional_or_node(conditional_expression(make_conditional_less_node(x, low)),
                                     conditional_expression(make_conditional_greater_node(x, high))));
    return conditional_expression(
        make_conditional_and_node(conditional_expression(make_conditional_greater_equal_node(x, low)),
                                  conditional_expression(make_conditional_less_equal_node(x, high))));
}

} // namespace zdr::query
