#include "zdr/query/analysis/conditions/table_condition_rewrite.hpp"

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

#include "zdr/query/expression/constant_folding.hpp"
#include "zdr/query/expression/factories.hpp"

namespace zdr::query {

namespace table_condition_rewrite_detail {

// What became of one operand: unchanged (no value), or its replacement; and
// whether a part the table cannot decide was replaced by TRUE below it.
struct rewritten {
    std::optional<conditional_expression> value;
    bool loosened = false;
};

rewritten undecided() { return rewritten{make_true_condition(), true}; }

class rewriter {
public:
    rewriter(const named_id& table, const table_column_map& columns, const condition_replacements* replacements)
        : table_(table), name_(client::without_terminator(table.name)), columns_(columns), replacements_(replacements)
    {}

    // `symbol_exact`: a symbol column in this slot is compared as the nodes
    // can (with a text they get as its code, or tested for NULL).
    rewritten rewrite(const conditional_expression& operand, bool symbol_exact = false) const
    {
        if (operand.valueless_by_exception()) return {};
        return std::visit([&](const auto& held) { return rewrite_held(operand, held, symbol_exact); },
                          operand.storage());
    }

private:
    template <class T>
    rewritten rewrite_held(const conditional_expression& slot, const T& held, bool symbol_exact) const
    {
        if constexpr (std::is_same_v<T, identifier>) {
            return rewrite_column(held, symbol_exact);
        } else if constexpr (requires { typename T::element_type::operation_type; }) {
            if (!held) return {};
            if constexpr (requires { held->operand; })
                return rewrite_unary(held);
            else
                return rewrite_binary(held);
        } else if constexpr (std::is_same_v<T, std::shared_ptr<sub_select>>) {
            return undecided(); // a value the client computes after the read
        } else if constexpr (requires { typename T::element_type::value_type; }) {
            return find_replacement(slot);
        } else {
            return {}; // literals and FIND requests
        }
    }

    rewritten rewrite_column(const identifier& column, bool symbol_exact) const
    {
        const bool own_qualifier = column.table_name.empty() || column.table_name == name_;
        if (column.column_name == "$table" && column.path.empty() && own_qualifier)
            return rewritten{conditional_expression(std::string{name_}), false};
        if (!own_qualifier) return undecided();             // another table's column
        if (column.column_name.starts_with('$')) return {}; // the nodes know their special columns
        const auto found = columns_.find(column.column_name);
        if (found == columns_.end()) return column.table_name.empty() ? undecided() : rewritten{};
        // The nodes hold a symbol column's codes and no texts: only the
        // comparisons the read turns into code comparisons are theirs.
        if (is_symbol(found->second) && !symbol_exact) return undecided();
        if (!column.table_name.empty()) return {};
        return rewritten{conditional_expression(qualified_with(column, table_)), false};
    }

    static bool is_symbol(const kernel::column_info& info) noexcept
    {
        return info.type == 5 || info.symbol_table.has_value();
    }

    static bool plain_column(const conditional_expression& c) noexcept
    {
        const auto* id = std::get_if<identifier>(&c.storage());
        return id != nullptr && id->path.empty();
    }

    rewritten find_replacement(const conditional_expression& slot) const
    {
        if (replacements_ == nullptr) return {};
        const auto found = replacements_->find(&slot);
        if (found == replacements_->end()) return {};
        return rewritten{found->second, false};
    }

    template <class Node>
    rewritten rewrite_unary(const std::shared_ptr<Node>& node) const
    {
        // IS NULL of a symbol column tests the code, which is null exactly
        // when the text is.
        constexpr bool null_test = std::is_same_v<typename Node::operation_type, is_null>;
        rewritten operand = rewrite(node->operand, null_test && plain_column(node->operand));
        if (operand.loosened) return undecided();
        if (!operand.value) return {};
        return rewritten{conditional_expression(make_unary_node(*operand.value, node->op)), false};
    }

    // Whether the operand can give a double. Unknown columns, JSON paths,
    // casts and aggregations count as doubles, the safe side.
    bool may_be_double(const conditional_expression& operand) const
    {
        const std::uint8_t tag = operand.tag();
        if (tag == condition_tag::floating || tag == condition_tag::floating_set) return true;
        if (const auto* column = std::get_if<identifier>(&operand.storage())) {
            if (!column->path.empty()) return true;
            if (column->column_name.starts_with('$')) return false;
            if (!column->table_name.empty() && column->table_name != name_) return true;
            const auto found = columns_.find(column->column_name);
            return found == columns_.end() || found->second.type == client::column_types::double_;
        }
        if (tag == condition_tag::negation) {
            const auto& node = std::get<conditional_alternative<condition_tag::negation>>(operand.storage());
            return !node || may_be_double(node->operand);
        }
        if (tag == condition_tag::cast || tag == condition_tag::aggregation || tag == condition_tag::sub_select)
            return true;
        if (tag >= condition_tag::plus && tag <= condition_tag::bitwise_and) {
            bool any = false;
            std::visit(
                [&](const auto& held) {
                    if constexpr (requires { held->left; }) {
                        any = !held || may_be_double(held->left) || may_be_double(held->right);
                    }
                },
                operand.storage());
            return any;
        }
        return false;
    }

    // `column = value` of a double column and a double literal, for nodes
    // that compare exactly: the values near-equal to `value` (relative
    // difference at most one epsilon, magnitudes below the smallest normal
    // raised to it) lie within 4 epsilon of it, or, below twice the smallest
    // normal, between zero and the smallest normal widened the same way;
    // zero meets tiny values of both signs. The range is wider than the
    // near-equality, never narrower: the client decides the rows it returns.
    static conditional_expression near_equal_range(const conditional_expression& column, double value)
    {
        constexpr double eps = std::numeric_limits<double>::epsilon();
        constexpr double smallest = std::numeric_limits<double>::min();
        const double magnitude = std::fabs(value);
        const double upper = std::max(magnitude, smallest) * (1 + 4 * eps);
        const double lower = magnitude > 2 * smallest ? magnitude * (1 - 4 * eps) : 0.0;
        double low = 0;
        double high = 0;
        if (value == 0) {
            low = -upper;
            high = upper;
        } else if (value > 0) {
            low = lower;
            high = upper;
        } else {
            low = -upper;
            high = -lower;
        }
        return conditional_expression(make_conditional_and_node(
            conditional_expression(make_conditional_greater_equal_node(column, conditional_expression(low))),
            conditional_expression(make_conditional_less_equal_node(column, conditional_expression(high)))));
    }

    template <class Node>
    rewritten rewrite_double_equality(const std::shared_ptr<Node>& node) const
    {
        using Op = typename Node::operation_type;
        if constexpr (std::is_same_v<Op, equal>) {
            const bool left_column = plain_column(node->left) && node->right.tag() == condition_tag::floating;
            const bool right_column = plain_column(node->right) && node->left.tag() == condition_tag::floating;
            if (!left_column && !right_column) return undecided();
            const conditional_expression& column_slot = left_column ? node->left : node->right;
            const double value = std::get<double>(left_column ? node->right.storage() : node->left.storage());
            rewritten column = rewrite(column_slot);
            if (column.loosened) return undecided();
            // A NaN is null: the exact and the near test both keep no row.
            if (std::isnan(value)) return rewrite_operands(node);
            return rewritten{near_equal_range(column.value ? *column.value : column_slot, value), true};
        } else {
            // The exact != keeps every row the near one keeps, and the rows
            // exactly equal: looser, so marked, and undecided under NOT.
            rewritten out = rewrite_operands(node);
            if (!out.value) out.value = conditional_expression(node);
            out.loosened = true;
            return out;
        }
    }

    template <class Node>
    rewritten rewrite_binary(const std::shared_ptr<Node>& node) const
    {
        using Op = typename Node::operation_type;
        if constexpr (std::is_same_v<Op, equal> || std::is_same_v<Op, not_equal>) {
            if (may_be_double(node->left) && may_be_double(node->right)) return rewrite_double_equality(node);
        }
        return rewrite_operands(node);
    }

    template <class Node>
    rewritten rewrite_operands(const std::shared_ptr<Node>& node) const
    {
        using Op = typename Node::operation_type;
        constexpr bool absorbs = std::is_same_v<Op, and_> || std::is_same_v<Op, or_>;
        // = and != with a text, IN with a set of texts: the read gives the
        // nodes the column's codes for the texts.
        constexpr bool equality = std::is_same_v<Op, equal> || std::is_same_v<Op, not_equal>;
        constexpr bool membership = std::is_same_v<Op, in_>;
        const bool text_right = node->right.tag() == condition_tag::string;
        const bool text_left = node->left.tag() == condition_tag::string;
        const bool left_exact =
            plain_column(node->left) &&
            ((equality && text_right) || (membership && node->right.tag() == condition_tag::string_set));
        const bool right_exact = equality && text_left && plain_column(node->right);
        rewritten left = rewrite(node->left, left_exact);
        rewritten right = rewrite(node->right, right_exact);
        const bool loosened = left.loosened || right.loosened;
        if (loosened && !absorbs) return undecided();
        if (!left.value && !right.value) return {};
        conditional_expression l = left.value ? std::move(*left.value) : node->left;
        conditional_expression r = right.value ? std::move(*right.value) : node->right;
        return rewritten{conditional_expression(make_binary_node(std::move(l), std::move(r), node->op)), loosened};
    }

    const named_id& table_;
    std::string_view name_;
    const table_column_map& columns_;
    const condition_replacements* replacements_;
};

} // namespace table_condition_rewrite_detail

conditional_expression rewrite_condition_for_table(const named_id& table, const table_column_map& columns,
                                                   const conditional_expression& condition,
                                                   const condition_replacements* replacements, bool* loosened)
{
    const table_condition_rewrite_detail::rewriter r(table, columns, replacements);
    auto out = r.rewrite(condition);
    if (loosened != nullptr) *loosened = out.loosened;
    if (!out.value) return condition;
    // Only new nodes or shared ones the fold copies first are changed here.
    fold_constants_in_place(*out.value);
    return std::move(*out.value);
}

} // namespace zdr::query
