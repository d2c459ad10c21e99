#include "zdr/query/analysis/order_by_check.hpp"

#include <algorithm>
#include <optional>
#include <variant>

#include "zdr/query/analysis/aggregation_rules.hpp"
#include "zdr/query/analysis/analysis_report.hpp"
#include "zdr/query/analysis/joined_names.hpp"
#include "zdr/query/analysis/pivot_check.hpp"
#include "zdr/query/analysis/special_column_class.hpp"
#include "zdr/query/expression/clone.hpp"
#include "zdr/query/expression/expression.hpp"

namespace zdr::query {

namespace order_by_check_detail {

// The qualifier of a column key, or of an aggregation's column, when it is
// no table of the statement: taken off the key and given back.
std::optional<std::string> take_pivot_value(expression& key, const analysis_context& context)
{
    identifier* column = std::get_if<identifier>(&key.storage());
    if (column == nullptr) {
        auto* node = std::get_if<expression_alternative<value_tag::aggregation>>(&key.storage());
        if (node == nullptr || !*node) return std::nullopt;
        if (std::get_if<identifier>(&(*node)->operand.storage()) == nullptr) return std::nullopt;
        // The key's node is shared with the statement: rewrite a copy.
        key = clone_expression(key);
        node = std::get_if<expression_alternative<value_tag::aggregation>>(&key.storage());
        column = std::get_if<identifier>(&(*node)->operand.storage());
    }
    if (column->table_name.empty() || names_statement_table(context.tables, column->table_name)) return std::nullopt;
    if (!column->column_name.empty() && column->column_name.front() == '$') return std::nullopt;
    std::optional<std::string> value = std::move(column->table_name);
    column->table_name.clear();
    column->table_id = {};
    return value;
}

bool resolve_entry(const ast::order_by_clause& key, bool pivoting, analysis_context& context)
{
    if (const auto* index = std::get_if<std::int64_t>(&key.expression.storage())) {
        if (pivoting) {
            append_nonempty_message(context.messages, "ORDER BY index is forbidden when pivoting.");
            return false;
        }
        std::uint64_t largest = 0;
        for (const client_function& entry : context.select_list)
            if (entry.output_position) largest = std::max(largest, *entry.output_position);
        // 1 <= N <= largest + 1, without overflow for any N.
        if (*index >= 1 && static_cast<std::uint64_t>(*index - 1) <= largest) {
            context.order_by.push_back({*index - 1, key.order});
            return true;
        }
        append_nonempty_message(context.messages, fmt::format("Invalid column index {} in ORDER BY.", *index));
        return false;
    }
    // After an ASOF JOIN the key names the joined rows' column as the
    // select list does.
    expression wanted = key.expression;
    // Under PIVOT a key written with a name that is no table's (`Q.lk`,
    // `Q.v`, `last(Q.v)`) names one pivot value's output of the entry
    // that provides the key without it.
    std::optional<std::string> pivot_value;
    if (pivoting) pivot_value = take_pivot_value(wanted, context);
    bind_joined_references(wanted, context);
    const auto match =
        std::find_if(context.select_list.begin(), context.select_list.end(),
                     [&wanted](const client_function& entry) { return order_by_matches(wanted, entry); });
    if (match == context.select_list.end()) {
        append_nonempty_message(context.messages, "All expressions in ORDER BY must be present in SELECT.");
        return false;
    }
    if (classify_special_columns(match->expression) == special_class::sub_select) {
        append_nonempty_message(context.messages, "ORDER BY sub-query is not supported.");
        return false;
    }
    if (pivot_value) context.order_by_pivot_values[context.order_by.size()] = std::move(*pivot_value);
    context.order_by.push_back({static_cast<std::int64_t>(match->output_position.value_or(0)), key.order});
    return true;
}

} // namespace order_by_check_detail

bool order_by_matches(const expression& key, const client_function& entry)
{
    if (key == entry.expression) return true;
    const auto wanted = aggregated_column_of(key);
    if (!wanted) return false;
    if (wanted->aggregation == aggregation_none && !entry.alias.empty() && wanted->column.column_name == entry.alias)
        return true;
    if (!wanted->column.table_name.empty()) return false;
    const auto offered = aggregated_column_of(entry.expression);
    return offered && offered->aggregation == wanted->aggregation &&
           offered->column.column_name == wanted->column.column_name;
}

zdr_error_t check_order_by(const std::vector<ast::order_by_clause>& order_by, bool pivoting, analysis_context& context)
{
    context.order_by.reserve(order_by.size());
    for (const ast::order_by_clause& key : order_by)
        if (!order_by_check_detail::resolve_entry(key, pivoting, context)) return zdr_e_invalid_query;
    return zdr_e_ok;
}

} // namespace zdr::query
