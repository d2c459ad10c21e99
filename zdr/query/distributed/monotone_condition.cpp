/*
 * Works out which part of a condition on aggregates can be tested before all rows are in, and
 * rewrites a group condition for a single table. extract_monotone_condition walks the expression
 * recursively and looks for comparisons that, once true, stay true as rows are added.
 * group_condition_for_table walks it in another way: it succeeds only if the entire condition can
 * be expressed in the table's grouping columns and aggregates. Both return an empty optional when
 * they can't keep anything, and build new nodes instead of changing the condition passed in.
 */
#include "zdr/query/distributed/monotone_condition.hpp"

#include <algorithm>
#include <memory>
#include <type_traits>
#include <variant>

#include "zdr/aggregation/state/kernel_code.hpp"

namespace zdr::query {

namespace {

namespace tag = condition_tag;

// Returns null both for another kind of expression and for an aggregation whose node pointer is
// empty, so callers need a single test.
[[nodiscard]] const aggregation_op* aggregation_of(const conditional_expression& c)
{
    if (c.tag() != tag::aggregation) return nullptr;
    const auto& node = std::get<conditional_alternative<tag::aggregation>>(c.storage());
    return node ? &node->op : nullptr;
}

// A further row can lower a minimum or leave it, never raise it: a min of 5 becomes 3 when a 3
// arrives and stays 5 when a 9 does.
[[nodiscard]] bool only_decreases(const conditional_expression& c)
{
    const aggregation_op* a = aggregation_of(c);
    return a != nullptr && (a->aggregation == aggregation_type::min || a->aggregation == aggregation_type::abs_min);
}

// A plain sum falls under the default because a negative value lowers it: 5 becomes 3 when -2 is
// added. Sums of squares and of absolute values have no such terms.
[[nodiscard]] bool only_increases(const conditional_expression& c)
{
    const aggregation_op* a = aggregation_of(c);
    if (a == nullptr) return false;
    switch (a->aggregation) {
    case aggregation_type::max:
    case aggregation_type::abs_max:
    case aggregation_type::count:
    case aggregation_type::distinct_count:
    case aggregation_type::adjacent_count:
    case aggregation_type::sum_of_squares:
    case aggregation_type::sum_of_abs:
    case aggregation_type::sum_of_abs_changes: return true;
    default: return false;
    }
}

// lower < upper (or <=) stays true as rows are added.
[[nodiscard]] bool monotone_comparison(const conditional_expression& lower, const conditional_expression& upper)
{
    // For count(a) > 5 the caller passes 5 as `lower` and count(a) as `upper`: once the count is
    // 6, more rows only move it further from 5. The extraction of the other side serves as a test
    // here; its result is not used.
    return (only_decreases(lower) && extract_monotone_condition(upper)) ||
           (only_increases(upper) && extract_monotone_condition(lower));
}

// The caller must have checked the tag, since std::get throws on another alternative. The pointer
// returned may still be empty, and the reference is into `c`.
template <std::uint8_t Tag>
[[nodiscard]] const auto& node_of(const conditional_expression& c)
{
    return std::get<conditional_alternative<Tag>>(c.storage());
}

// A copy of a unary node over another operand, with the node's own payload.
template <class Node>
[[nodiscard]] conditional_expression with_operand(const Node& node, conditional_expression operand)
{
    // The node may be shared with other expressions, so the operand is replaced in a copy and the
    // original stays as it is.
    auto copy = std::make_shared<typename Node::element_type>(*node);
    copy->operand = std::move(operand);
    return conditional_expression{Node{std::move(copy)}};
}

// Both operands are replaced, whatever else the node carries is copied along.
template <class Node>
[[nodiscard]] conditional_expression with_operands(const Node& node, conditional_expression left,
                                                   conditional_expression right)
{
    auto copy = std::make_shared<typename Node::element_type>(*node);
    copy->left = std::move(left);
    copy->right = std::move(right);
    return conditional_expression{Node{std::move(copy)}};
}

// Keeps the node around whatever its operand yields; an operand that yields nothing drops the node
// too.
template <std::uint8_t Tag>
[[nodiscard]] std::optional<conditional_expression> extract_unary(const conditional_expression& c)
{
    const auto& node = node_of<Tag>(c);
    if (!node) return std::nullopt;
    std::optional<conditional_expression> operand = extract_monotone_condition(node->operand);
    if (!operand) return std::nullopt;
    return with_operand(node, std::move(*operand));
}

template <std::uint8_t Tag>
[[nodiscard]] std::optional<conditional_expression> extract_comparison(const conditional_expression& c, bool less_form)
{
    const auto& node = node_of<Tag>(c);
    if (!node) return std::nullopt;
    // a > b is tested as b < a, so the greater forms only swap the sides.
    const bool monotone =
        less_form ? monotone_comparison(node->left, node->right) : monotone_comparison(node->right, node->left);
    if (!monotone) return std::nullopt;
    // A comparison is kept whole or not at all; its operands are not rewritten.
    return c;
}

} // namespace

// The result may be narrower than the condition, as parts of an OR can be left out, but not wider:
// where it holds, the condition is meant to hold as well.
std::optional<conditional_expression> extract_monotone_condition(const conditional_expression& condition)
{
    const std::uint8_t t = condition.tag();
    // Relies on the numeric order of the tags: a new tag placed between these two would be
    // accepted unchanged.
    if (t >= tag::null && t <= tag::string_set) return condition;
    switch (t) {
    // Both sides are needed. From count(a) > 5 and sum(a) = 3 nothing is kept, because the first
    // half alone says nothing about the second.
    case tag::and_: {
        const auto& node = node_of<tag::and_>(condition);
        if (!node) return std::nullopt;
        auto left = extract_monotone_condition(node->left);
        if (!left) return std::nullopt;
        auto right = extract_monotone_condition(node->right);
        if (!right) return std::nullopt;
        return with_operands(node, std::move(*left), std::move(*right));
    }
    // One side is enough, as either makes the whole true: count(a) > 5 or sum(a) = 3 yields
    // count(a) > 5. If neither side yields anything, the empty `right` is returned.
    case tag::or_: {
        const auto& node = node_of<tag::or_>(condition);
        if (!node) return std::nullopt;
        auto left = extract_monotone_condition(node->left);
        auto right = extract_monotone_condition(node->right);
        if (!left) return right;
        if (!right) return left;
        return with_operands(node, std::move(*left), std::move(*right));
    }
    case tag::less: return extract_comparison<tag::less>(condition, true);
    case tag::less_equal: return extract_comparison<tag::less_equal>(condition, true);
    case tag::greater: return extract_comparison<tag::greater>(condition, false);
    case tag::greater_equal: return extract_comparison<tag::greater_equal>(condition, false);
    case tag::not_: {
        const auto& node = node_of<tag::not_>(condition);
        // Only NOT over IS NULL is kept, and as a whole. Extracting under a NOT would not do: a
        // narrower operand becomes a wider condition once negated.
        if (node && node->operand.tag() == tag::is_null) return condition;
        return std::nullopt;
    }
    case tag::cast: return extract_unary<tag::cast>(condition);
    case tag::aggregation: return extract_unary<tag::aggregation>(condition);
    case tag::agg_timestamp: return extract_unary<tag::agg_timestamp>(condition);
    case tag::negation: return extract_unary<tag::negation>(condition);
    case tag::at_time_zone: return extract_unary<tag::at_time_zone>(condition);
    default: return std::nullopt; // =, <>, arithmetic, matches, IN, concat, IS NULL, sub-selects
    }
}

// When groups are split, one part of a group can't decide the condition, so `true` lets every
// group through and the real test has to come later.
conditional_expression apply_monotone_condition(bool groups_split, const conditional_expression& condition)
{
    if (groups_split) return conditional_expression{true};
    return condition;
}

namespace {

// Holds references only, so it must not outlive the arguments of group_condition_for_table.
struct table_scope {
    const std::string& table;
    const std::vector<std::string>& columns;
    const std::vector<std::string>& grouping;
};

// Accepts a column without a path that is unqualified or qualified with this table, and returns it
// without the qualifier: for table t, both t.a and a give a, while u.a gives nothing.
[[nodiscard]] std::optional<identifier> plain_column(const conditional_expression& c, const std::string& table)
{
    const auto* id = std::get_if<identifier>(&c.storage());
    if (id == nullptr || !id->path.empty()) return std::nullopt;
    if (!id->table_name.empty() && id->table_name != table) return std::nullopt;
    return identifier{id->column_name};
}

[[nodiscard]] bool holds(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// All or nothing: one part that does not fit the table makes the entire result empty, even under
// an OR.
std::optional<conditional_expression> for_table(const conditional_expression& c, const table_scope& scope)
{
    const std::uint8_t t = c.tag();
    if (t == tag::column) {
        std::optional<identifier> column = plain_column(c, scope.table);
        // Outside an aggregate only grouping columns will do, since another column has no single
        // value per group.
        if (!column || !holds(scope.grouping, column->column_name)) return std::nullopt;
        return conditional_expression{std::move(*column)};
    }
    if (t == tag::aggregation) {
        const auto& node = node_of<tag::aggregation>(c);
        if (!node || !kernel_code_of(node->op.aggregation)) return std::nullopt;
        std::optional<identifier> column = plain_column(node->operand, scope.table);
        // $timestamp is accepted although it need not be in the column list. The operand is
        // replaced by the unqualified column.
        if (!column || (column->column_name != "$timestamp" && !holds(scope.columns, column->column_name)))
            return std::nullopt;
        return with_operand(node, conditional_expression{std::move(*column)});
    }
    if (t == tag::find || t == tag::sub_select || t == tag::agg_timestamp || t == 0) return std::nullopt;
    if (t >= tag::null && t <= tag::string_set) return c;
    std::optional<conditional_expression> out;
    bool failed = false;
    std::visit(
        [&](const auto& held) {
            using T = std::decay_t<decltype(held)>;
            // Operation nodes are recognised by their nested operation_type, so a new operator
            // with the same members is handled without a case of its own; other alternatives fail.
            if constexpr (requires { typename T::element_type::operation_type; }) {
                if (!held) {
                    failed = true;
                    return;
                }
                // Nodes with a `right` member are taken as binary, those with an `operand` as
                // unary. The right side is not visited once the left has failed.
                if constexpr (requires { held->right; }) {
                    auto left = for_table(held->left, scope);
                    auto right = left ? for_table(held->right, scope) : std::nullopt;
                    if (!left || !right) {
                        failed = true;
                        return;
                    }
                    out = with_operands(held, std::move(*left), std::move(*right));
                } else if constexpr (requires { held->operand; }) {
                    auto operand = for_table(held->operand, scope);
                    if (!operand) {
                        failed = true;
                        return;
                    }
                    out = with_operand(held, std::move(*operand));
                } else {
                    failed = true;
                }
            } else {
                failed = true;
            }
        },
        c.storage());
    if (failed) return std::nullopt;
    return out;
}

} // namespace

// With columns a and b and grouping by b, max(t.a) > 5 and b = 1 becomes max(a) > 5 and b = 1 for
// table t. Had it named u.a, the result would be empty.
std::optional<conditional_expression> group_condition_for_table(const conditional_expression& having,
                                                                const std::string& table,
                                                                const std::vector<std::string>& table_columns,
                                                                const std::vector<std::string>& grouping)
{
    return for_table(having, table_scope{table, table_columns, grouping});
}

} // namespace zdr::query
