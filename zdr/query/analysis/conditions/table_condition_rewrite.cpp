#include "zdr/query/analysis/conditions/table_condition_rewrite.hpp"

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

    rewritten rewrite(const conditional_expression& operand) const
    {
        if (operand.valueless_by_exception()) return {};
        return std::visit([&](const auto& held) { return rewrite_held(operand, held); }, operand.storage());
    }

private:
    template <class T>
    rewritten rewrite_held(const conditional_expression& slot, const T& held) const
    {
        if constexpr (std::is_same_v<T, identifier>) {
            return rewrite_column(held);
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

    rewritten rewrite_column(const identifier& column) const
    {
        const bool own_qualifier = column.table_name.empty() || column.table_name == name_;
        if (column.column_name == "$table" && column.path.empty() && own_qualifier)
            return rewritten{conditional_expression(std::string{name_}), false};
        if (!column.table_name.empty()) {
            if (own_qualifier) return {};
            return undecided(); // another table's column
        }
        if (column.column_name.starts_with('$')) return {}; // the nodes know their special columns
        if (columns_.find(column.column_name) == columns_.end()) return undecided();
        return rewritten{conditional_expression(qualified_with(column, table_)), false};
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
        rewritten operand = rewrite(node->operand);
        if (operand.loosened) return undecided();
        if (!operand.value) return {};
        return rewritten{conditional_expression(make_unary_node(*operand.value, node->op)), false};
    }

    template <class Node>
    rewritten rewrite_binary(const std::shared_ptr<Node>& node) const
    {
        using Op = typename Node::operation_type;
        constexpr bool absorbs = std::is_same_v<Op, and_> || std::is_same_v<Op, or_>;
        rewritten left = rewrite(node->left);
        rewritten right = rewrite(node->right);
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
                                                   const condition_replacements* replacements)
{
    const table_condition_rewrite_detail::rewriter r(table, columns, replacements);
    auto out = r.rewrite(condition);
    if (!out.value) return condition;
    // Only new nodes or shared ones the fold copies first are changed here.
    fold_constants_in_place(*out.value);
    return std::move(*out.value);
}

} // namespace zdr::query
