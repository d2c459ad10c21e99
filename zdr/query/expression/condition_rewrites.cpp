/*
 * Rebuilds trees recursively in two ways: `convert` turns a value tree into a condition tree, and
 * `substitute` replaces matching parts of a condition. Both visit the held alternative, process
 * the operands and make a new node with the same operation type and `op` payload. Conversion gives
 * up as soon as one part has no counterpart, whereas substitution always yields a condition. The
 * public functions handle a valueless top before entering the recursion, since std::visit would
 * throw on it.
 */
#include "zdr/query/expression/condition_rewrites.hpp"

#include <type_traits>
#include <variant>

#include "zdr/query/expression/factories.hpp"

namespace zdr::query {

namespace condition_rewrites_detail {

// Declared without a body, so using it with something other than a std::variant fails to compile.
template <class T, class Variant>
struct holds_type;

template <class T, class... Ts>
struct holds_type<T, std::variant<Ts...>> : std::bool_constant<(std::is_same_v<T, Ts> || ...)> {};

// A value node has a condition counterpart when the condition variant holds
// the node of the same operation.
template <class Node>
inline constexpr bool has_condition_form = false;
// The match is by operation type and not by tag, since the two variants number the same operation
// differently. An operation added to conditional_storage in the same unary or binary shape becomes
// convertible without a change here.
template <class Op>
inline constexpr bool has_condition_form<unary_node<expression, Op>> =
    holds_type<unary_node<conditional_expression, Op>, conditional_storage>::value;
template <class Op>
inline constexpr bool has_condition_form<binary_node<expression, Op>> =
    holds_type<binary_node<conditional_expression, Op>, conditional_storage>::value;

// Recovers the operation type from a node pointer, because the factories need it named when the
// operand type changes from expression to conditional_expression.
template <class T>
struct node_operation;
template <class E, class Op>
struct node_operation<std::shared_ptr<unary_operation<E, Op>>> {
    using type = Op;
};
template <class E, class Op>
struct node_operation<std::shared_ptr<binary_operation<E, Op>>> {
    using type = Op;
};

std::optional<conditional_expression> convert(const expression& value)
{
    return std::visit(
        [](const auto& held) -> std::optional<conditional_expression> {
            using held_type = std::remove_cvref_t<decltype(held)>;
            if constexpr (std::is_same_v<held_type, null_value> || std::is_same_v<held_type, std::int64_t> ||
                          std::is_same_v<held_type, double> || std::is_same_v<held_type, zdr::timespec> ||
                          std::is_same_v<held_type, std::string> || std::is_same_v<held_type, identifier>) {
                return conditional_expression{held};
            } else if constexpr (has_condition_form<held_type>) {
                using op_type = typename node_operation<held_type>::type;
                // A null node has no operands to convert, so it makes the whole conversion fail
                // instead of giving an empty condition.
                if (!held) return std::nullopt;
                if constexpr (requires { held->right; }) {
                    auto left = convert(held->left);
                    // A failure travels up through every level: in `(a + f) > 1`, if f has no
                    // condition form, the plus fails, then the comparison, and the right side is
                    // not tried.
                    if (!left) return std::nullopt;
                    auto right = convert(held->right);
                    if (!right) return std::nullopt;
                    return conditional_expression{make_binary_node<conditional_expression, op_type>(
                        std::move(*left), std::move(*right), held->op)};
                } else {
                    auto operand = convert(held->operand);
                    if (!operand) return std::nullopt;
                    return conditional_expression{make_unary_node<conditional_expression, op_type>(*operand, held->op)};
                }
            } else {
                // Reached by every alternative not listed above and without a matching condition
                // node; it is the source of most refusals.
                return std::nullopt;
            }
        },
        value.storage());
}

conditional_expression substitute(const conditional_expression& input, const conditional_expression& target,
                                  const conditional_expression& replacement)
{
    // Compared by content before descending, so the outermost match wins and its inside is not
    // searched. With target `a` and replacement `a + 1`, `a > 2` becomes `a + 1 > 2` and stops
    // there. Every match receives a copy that shares the replacement's nodes, so a later in-place
    // walk over one occurrence shows in the others.
    if (input == target) return replacement;
    return std::visit(
        [&](const auto& held) -> conditional_expression {
            using held_type = std::remove_cvref_t<decltype(held)>;
            if constexpr (requires { held->right; }) {
                if (!held) return conditional_expression{held};
                using op_type = typename node_operation<held_type>::type;
                conditional_expression right = substitute(held->right, target, replacement);
                conditional_expression left = substitute(held->left, target, replacement);
                // The node is made anew even when nothing below it matched, and its `columns` list
                // starts empty; refresh the result before collecting references from it.
                return conditional_expression{
                    make_binary_node<conditional_expression, op_type>(std::move(left), std::move(right), held->op)};
            } else if constexpr (requires { held->operand; }) {
                if (!held) return conditional_expression{held};
                using op_type = typename node_operation<held_type>::type;
                return conditional_expression{make_unary_node<conditional_expression, op_type>(
                    substitute(held->operand, target, replacement), held->op)};
            } else {
                // Alternatives without operands are copied as they are; for a value set that
                // copies the pointer, so elements are not searched for the target.
                return conditional_expression{held};
            }
        },
        input.storage());
}

} // namespace condition_rewrites_detail

std::optional<conditional_expression> to_conditional_expression(const expression& value)
{
    if (value.valueless_by_exception()) return std::nullopt;
    return condition_rewrites_detail::convert(value);
}

conditional_expression substitute_condition(const conditional_expression& input, const conditional_expression& target,
                                            const conditional_expression& replacement)
{
    // Only the top is tested here; a valueless operand deeper in the tree would still make
    // std::visit throw.
    if (input.valueless_by_exception()) return input;
    return condition_rewrites_detail::substitute(input, target, replacement);
}

} // namespace zdr::query
