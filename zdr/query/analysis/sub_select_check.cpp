/*
 * Checks the sub-selects of the select list against the tables registered in the context.
 * check_sub_selects sends an entry that is itself a sub-select to check_sub_select, which passes
 * range bounds that are columns to check_sub_select_bound; an entry that holds one deeper down is
 * refused as arithmetic. The first broken rule ends the check with its message. Names are looked
 * up in the context and not in the cluster, so the tables have to be registered, and their columns
 * listed, before.
 */
#include "zdr/query/analysis/sub_select_check.hpp"

#include <memory>
#include <variant>

#include "zdr/query/analysis/analysis_report.hpp"
#include "zdr/query/analysis/expression_operands.hpp"
#include "zdr/query/common/aggregation_supported.hpp"
#include "zdr/query/expression/expression.hpp"
#include "zdr/query/expression/print.hpp"
#include "zdr/util/kernel_types.hpp"

namespace zdr::query {

namespace sub_select_check_detail {

// The empty test comes first because front() on an empty string is undefined.
bool reserved(const std::string& name) noexcept { return !name.empty() && name.front() == '$'; }

// Looks up by the table's own name, not by its alias; null when it is not registered. The pointer
// refers into the context's map.
const statement_table* table_named(const analysis_context& context, const std::string& name)
{
    const auto found = context.tables.find(name);
    return found == context.tables.end() ? nullptr : &found->second;
}

} // namespace sub_select_check_detail

// Looks only below `e`: an expression that is itself a sub-select does not count for that reason,
// and check_sub_selects handles that case first.
bool contains_sub_select(const expression& e)
{
    bool found = false;
    for_each_operand(e, [&found](const expression& operand) {
        found = found || operand.tag() == value_tag::sub_select || contains_sub_select(operand);
    });
    return found;
}

// `bound` is taken by value because an alias in it is replaced by the table's name below; the
// statement's own identifier keeps what was written.
zdr_error_t check_sub_select_bound(analysis_context& context, identifier bound)
{
    namespace detail = sub_select_check_detail;
    if (bound.table_name.empty())
        return report_rule(context.messages, zdr_e_invalid_query, "Expected qualified column '{}'.", to_text(bound));
    for (const auto& [name, table] : context.tables) {
        // With `trades AS t`, the bound t.start becomes trades.start, which the lookup by name
        // then finds. A qualifier that is no alias goes to the lookup unchanged, so the table's
        // own name works too.
        if (table.alias.name == bound.table_name) {
            bound.table_id = table.table.id;
            bound.table_name = table.table.name;
            break;
        }
    }
    const statement_table* table = detail::table_named(context, bound.table_name);
    if (table == nullptr)
        return report_rule(context.messages, zdr_e_alias_not_found, "Could not find table '{}'.", bound.table_name);
    // Must precede the test for reserved names, which would refuse `$timestamp` for its leading
    // '$'.
    if (bound.column_name == kernel::timestamp_column_name) return zdr_e_ok;
    if (detail::reserved(bound.column_name))
        return report_rule(context.messages, zdr_e_invalid_query, "Special column '{}' in subquery is not supported.",
                           bound.column_name);
    const kernel::column_info* column = table->find_column(bound.column_name);
    if (column == nullptr)
        return report_rule(context.messages, zdr_e_column_not_found, "Could not find column '{}'.", bound.column_name);
    if (column->type != 3)
        return report_rule(context.messages, zdr_e_invalid_query, "Incompatible type {}, expected TIMESTAMP.",
                           column_type_upper_name(column->type));
    return zdr_e_ok;
}

zdr_error_t check_sub_select(analysis_context& context, const sub_select& selection)
{
    namespace detail = sub_select_check_detail;
    // The selected column follows the opposite rule to a bound: it must be unqualified, and
    // `$timestamp` is refused here like other names that begin with '$'.
    const identifier& column = selection.column.column;
    const std::string printed = sub_select_column_to_string(selection.column);
    // A selection of another shape keeps its own text: the refusal names
    // what was written, never an empty column.
    if (selection.column.aggregation == aggregation_none)
        return report_rule(context.messages, zdr_e_invalid_query, "Invalid selection '{}', expected an aggregation.",
                           selection.selection_text.empty() ? printed : selection.selection_text);
    if (!column.table_name.empty())
        return report_rule(context.messages, zdr_e_invalid_query, "Cannot qualify column '{}' without ASOF JOIN.",
                           column.column_name);
    if (detail::reserved(column.column_name))
        return report_rule(context.messages, zdr_e_invalid_query, "Special column '{}' in subquery is not supported.",
                           column.column_name);
    const statement_table* table = detail::table_named(context, selection.table);
    if (table == nullptr)
        return report_rule(context.messages, zdr_e_alias_not_found, "Could not find table '{}'.", selection.table);
    const kernel::column_info* info = table->find_column(column.column_name);
    if (info == nullptr)
        return report_rule(context.messages, zdr_e_column_not_found, "Could not find column '{}'.", column.column_name);
    if (!aggregation_supported(selection.column.aggregation, info->type))
        return report_rule(context.messages, zdr_e_incompatible_type, "'{}' is not supported for type {}.", printed,
                           column_type_upper_name(info->type));
    // Reached only when the aggregation is supported for the type in general. The text equals that
    // of the refusal above, but the code says not implemented instead of incompatible.
    if (info->type == 5)
        return report_rule(context.messages, zdr_e_not_implemented, "'{}' is not supported for type {}.", printed,
                           column_type_upper_name(info->type));
    // A bound that is not a column is not examined here.
    if (const auto* begin = std::get_if<identifier>(&selection.range_begin)) {
        const zdr_error_t code = check_sub_select_bound(context, *begin);
        if (is_failure(code)) return code;
    }
    if (const auto* end = std::get_if<identifier>(&selection.range_end)) {
        const zdr_error_t code = check_sub_select_bound(context, *end);
        if (is_failure(code)) return code;
    }
    return zdr_e_ok;
}

zdr_error_t check_sub_selects(analysis_context& context)
{
    for (const client_function& entry : context.select_list) {
        if (const auto* held = std::get_if<std::shared_ptr<sub_select>>(&entry.expression.storage())) {
            // An empty pointer is passed over without a message.
            if (!*held) continue;
            const zdr_error_t code = check_sub_select(context, **held);
            if (is_failure(code)) return code;
        } else if (contains_sub_select(entry.expression)) {
            // So a sub-select may stand alone as an entry, but not as an operand: one with 1 added
            // to it ends here before its own selection is checked.
            return report_rule(context.messages, zdr_e_not_implemented,
                               "Arithmetics are not supported with subqueries.");
        }
    }
    return zdr_e_ok;
}

} // namespace zdr::query
