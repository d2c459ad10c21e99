#include <cmath>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>

#include "zdr/query/expression/constant_folding.hpp"
#include "zdr/query/expression/constant_handlers.hpp"

namespace zdr::query {

namespace constant_folding_walk {

namespace tag = condition_tag;
using namespace constant_handlers;

// Null, the scalar literals, patterns and the four sets.
bool is_literal_tag(std::uint8_t t) noexcept
{
    return (t >= tag::null && t <= tag::pattern) || (t >= tag::integer_set && t <= tag::string_set);
}

void write_bool(conditional_expression& slot, bool value)
{
    slot = conditional_expression(std::in_place_type<bool>, value);
}

// The slot takes one operand of the node it holds; `keep` holds the node
// until the operand has been moved out (the node is this tree's own copy).
void become_operand(conditional_expression& slot, conditional_expression& operand)
{
    conditional_expression taken = std::move(operand);
    slot = std::move(taken);
}

template <class Node>
void fold_and_or(conditional_expression& slot, const std::shared_ptr<Node>& node, bool is_and)
{
    const std::uint8_t c = constant_truth_value(node->left);
    const std::uint8_t e = constant_truth_value(node->right);
    const std::uint8_t decisive = is_and ? 2 : 1; // FALSE decides AND, TRUE decides OR
    const std::uint8_t neutral = is_and ? 1 : 2;
    if (c == decisive || e == decisive) {
        write_bool(slot, !is_and);
        return;
    }
    if (c == neutral && e == neutral) {
        write_bool(slot, is_and);
        return;
    }
    if (c == neutral) {
        become_operand(slot, node->right);
        return;
    }
    if (e == neutral) {
        become_operand(slot, node->left);
        return;
    }
    // Neither side has a known truth: a column or a node stays.
    if (node->left.tag() == tag::column) return;
    (void)fold_logical(is_and ? tag::and_ : tag::or_, slot, node->left, node->right);
}

comparison_kind comparison_of(std::uint8_t t) noexcept
{
    switch (t) {
    case tag::equal: return comparison_kind::equal;
    case tag::not_equal: return comparison_kind::not_equal;
    case tag::less: return comparison_kind::less;
    case tag::less_equal: return comparison_kind::less_equal;
    case tag::greater: return comparison_kind::greater;
    default: return comparison_kind::greater_equal;
    }
}

void fold_binary(std::uint8_t node_tag, conditional_expression& slot, const conditional_expression& left,
                 const conditional_expression& right)
{
    const std::uint8_t lt = left.tag();
    const std::uint8_t rt = right.tag();
    // A column on the left: the node depends on the rows. `$table` is the
    // one column whose value is known per table: the per-table rewrite
    // folds it, the statement-wide fold cannot.
    if (lt == tag::column) return;
    if (node_tag >= tag::equal && node_tag <= tag::greater_equal) {
        fold_comparison_node(comparison_of(node_tag), slot, left, right);
        return;
    }
    switch (node_tag) {
    case tag::plus:
    case tag::minus:
    case tag::times:
    case tag::divide:
    case tag::modulus:
    case tag::bitwise_and:
        if ((lt == tag::null && is_literal_tag(rt)) || (rt == tag::null && is_literal_tag(lt))) {
            fold_to_null(slot);
            return;
        }
        if (fold_arithmetic(node_tag, slot, left, right)) return;
        if (node_tag == tag::plus) (void)fold_text(node_tag, slot, left, right);
        return;
    case tag::match:
    case tag::no_match:
    case tag::insensitive_match:
    case tag::no_insensitive_match:
    case tag::concat: (void)fold_text(node_tag, slot, left, right); return;
    case tag::in_: (void)fold_in(slot, left, right); return;
    default: return;
    }
}

void fold_unary(std::uint8_t node_tag, conditional_expression& slot, const conditional_expression& operand)
{
    const std::uint8_t t = operand.tag();
    switch (node_tag) {
    case tag::not_:
        if (t == tag::null) {
            fold_to_null(slot);
            return;
        }
        (void)fold_not(slot, operand);
        return;
    case tag::negation:
        if (t == tag::null) {
            fold_to_null(slot);
            return;
        }
        (void)fold_negation(slot, operand);
        return;
    case tag::is_null:
        // IS NULL of the null literal is FALSE: a literal is not a missing value.
        if (t == tag::null || t == tag::boolean || t == tag::pattern ||
            (t >= tag::integer_set && t <= tag::string_set)) {
            fold_to_false(slot);
            return;
        }
        (void)fold_is_null(slot, operand);
        return;
    default: return;
    }
}

void visit(conditional_expression& slot);

template <class Node>
void visit_node(conditional_expression& slot, std::shared_ptr<Node>& held)
{
    if (!held) return;
    // Another tree shares this node: fold a private copy, so that no other
    // holder ever sees an operand changed or moved out under it.
    if (held.use_count() > 1) held = std::make_shared<Node>(*held);
    const std::shared_ptr<Node> node = held; // alive while the slot is rewritten
    constexpr std::uint8_t node_tag = conditional_tag_of<std::shared_ptr<Node>>;
    if constexpr (detail::node_traits<Node>::arity == 2) {
        visit(node->left);
        visit(node->right);
        if constexpr (node_tag == tag::and_ || node_tag == tag::or_)
            fold_and_or(slot, node, node_tag == tag::and_);
        else
            fold_binary(node_tag, slot, node->left, node->right);
    } else {
        visit(node->operand);
        if constexpr (node_tag == tag::cast) {
            (void)fold_cast(slot, node->operand, node->op.kind);
        } else if constexpr (node_tag == tag::at_time_zone) {
            (void)fold_at_time_zone(slot, node->operand, node->op);
        } else if constexpr (node_tag == tag::aggregation || node_tag == tag::agg_timestamp) {
            // Only the operand folds: the node stays.
        } else {
            fold_unary(node_tag, slot, node->operand);
        }
    }
}

void visit(conditional_expression& slot)
{
    if (slot.valueless_by_exception()) return;
    std::visit(
        [&slot](auto& held) {
            using T = std::remove_cvref_t<decltype(held)>;
            if constexpr (requires { typename T::element_type::operation_type; }) visit_node(slot, held);
        },
        slot.storage());
}

} // namespace constant_folding_walk

std::uint8_t constant_truth_value(const conditional_expression& value) noexcept
{
    namespace tag = condition_tag;
    switch (value.tag()) {
    case tag::integer: {
        // The null selects no row, as a NaN: left to the evaluation.
        const std::int64_t n = std::get<std::int64_t>(value.storage());
        if (n == std::numeric_limits<std::int64_t>::min()) return 3;
        return n != 0 ? 1 : 2;
    }
    case tag::floating: {
        const double d = std::get<double>(value.storage());
        if (std::isnan(d)) return 3;
        return d == 0.0 ? 2 : 1;
    }
    case tag::boolean: return std::get<bool>(value.storage()) ? 1 : 2;
    case tag::timestamp: {
        const auto& t = std::get<zdr::timespec>(value.storage());
        if (zdr::is_null(t)) return 3;
        return t.tv_sec == 0 && t.tv_nsec == 0 ? 2 : 1;
    }
    default: return 3;
    }
}

void fold_constants_in_place(conditional_expression& slot) { constant_folding_walk::visit(slot); }

conditional_expression fold_constants(conditional_expression&& input)
{
    constant_folding_walk::visit(input);
    conditional_expression out = std::move(input);
    input = conditional_expression{};
    return out;
}

} // namespace zdr::query
