#include "zdr/query/analysis/pivot_check.hpp"

#include <memory>
#include <variant>

#include "zdr/query/analysis/analysis_report.hpp"
#include "zdr/query/analysis/having_check.hpp"
#include "zdr/query/analysis/joined_names.hpp"
#include "zdr/query/analysis/qualify_expression.hpp"
#include "zdr/query/analysis/select_list_check.hpp"
#include "zdr/query/expression/column_walkers.hpp"
#include "zdr/query/expression/sub_select.hpp"
#include "zdr/util/kernel_types.hpp"

namespace zdr::query {

namespace pivot_check_detail {

bool matches_pivot(const client_function& entry, const expression& pivot)
{
    if (!entry.alias.empty()) {
        const auto* column = std::get_if<identifier>(&pivot.storage());
        return column != nullptr && column->table_name.empty() && column->path.empty() &&
               column->column_name == entry.alias;
    }
    return entry.expression == pivot;
}

// Whether every qualified column of `value` names `table` (the joined
// names' qualifiers are table names): one that names another table is no
// column of this one's, and one this table lacks is reported as
// qualification reports an unqualified one.
bool qualified_within(std::vector<std::string>& messages, const statement_table& table, const expression& value)
{
    bool within = true;
    for_each_column_reference(value, [&](const identifier& column) {
        if (!within || column.table_name.empty()) return;
        if (column.table_name != table.table.name) {
            within = false;
            return;
        }
        const std::string& name = column.column_name;
        if (!name.empty() && name.front() == '$' && name != "$key") return;
        if (table.find_column(name) != nullptr) return;
        messages.push_back(fmt::format("Could not find column '{}' in table '{}'.", name, table.table.name));
        within = false;
    });
    return within;
}

// A join's PIVOT column that the select list lacks: the PIVOT expression
// qualified against the one table of the join that has its columns.
zdr_error_t pivot_from_tables(const client_function& item, const expression& pivot, analysis_context& context,
                              expression& out)
{
    bool found = false;
    for (const auto& [name, table] : context.tables) {
        if ((table.parts & (table_part_from | table_part_join)) == 0) continue;
        if (!qualified_within(context.messages, table, pivot)) continue;
        std::optional<expression> qualified = qualify_expression_for_table(context.messages, table, pivot);
        if (!qualified) continue;
        if (found) {
            append_nonempty_message(context.messages, fmt::format("Ambiguous PIVOT column (see '{}').", item.text));
            return zdr_e_invalid_query;
        }
        found = true;
        out = std::move(*qualified);
    }
    if (!found) {
        append_nonempty_message(context.messages, fmt::format("PIVOT column must be selected (see '{}').", item.text));
        return zdr_e_invalid_query;
    }
    return zdr_e_ok;
}

// HAVING tests the rows after PIVOT: its `value.name` terms are resolved
// against the spread entries, and a table's column left in it is spread
// into a column per pivot value (the pivot column into none), so no column
// of its name is left to test.
zdr_error_t check_having_after_pivot(analysis_context& context,
                                     const std::vector<std::pair<std::string, expression>>& spread_entries,
                                     bool on_table)
{
    if (context.having_truth == condition_truth::always_true) return zdr_e_ok;
    if (const zdr_error_t code = resolve_pivoted_having(context, spread_entries, on_table); is_failure(code))
        return code;
    std::optional<identifier> spread;
    for_each_column_reference(context.having, [&](const identifier& column) {
        if (spread || (!column.column_name.empty() && column.column_name.front() == '$')) return;
        if (references_table_column(context.tables, expression{column}) ||
            names_statement_table(context.tables, column.table_name))
            spread = column;
    });
    if (!spread) return zdr_e_ok;
    if (on_table)
        append_nonempty_message(context.messages,
                                fmt::format("HAVING after PIVOT cannot read '{}': PIVOT spreads it into a column per "
                                            "table, so name one of {}.",
                                            to_text(*spread), pivoted_names_text(context, spread_entries)));
    else
        append_nonempty_message(context.messages,
                                fmt::format("HAVING after PIVOT cannot read '{}': PIVOT spreads it into a column per "
                                            "pivot value, so name one of them as value.column.",
                                            to_text(*spread)));
    return zdr_e_invalid_query;
}

// PIVOT ON $table: its values are the names of the FROM tables.
bool pivots_on_table(const client_function& item)
{
    const auto* column = std::get_if<identifier>(&item.expression.storage());
    return column != nullptr && column->table_name.empty() && column->path.empty() && column->column_name == "$table";
}

// After an ASOF JOIN every row is a joined one, of no single table (its
// $table reads $multitables): a pivot by $table would have one value, or
// name the joined rows' columns after a table they need not come from.
zdr_error_t check_joined_table_pivot(const ast::parsed_select& statement, const client_function& item,
                                     analysis_context& context)
{
    if (statement.from.type == join_type::inner) return zdr_e_ok;
    bool reads_table = false;
    for_each_column_reference(item.expression, [&reads_table](const identifier& column) {
        reads_table = reads_table || column.column_name == "$table";
    });
    if (!reads_table) return zdr_e_ok;
    append_nonempty_message(context.messages,
                            "PIVOT ON $table after an ASOF JOIN is not supported: a joined row belongs to no single "
                            "table (its $table is $multitables).");
    return zdr_e_invalid_query;
}

} // namespace pivot_check_detail

expression bound_pivot_expression(const client_function& item, const analysis_context& context)
{
    expression pivot = item.expression;
    bind_joined_references(pivot, context);
    return pivot;
}

bool references_table_column(const statement_tables& tables, const expression& value)
{
    bool found = false;
    for_each_column_reference(value, [&](const identifier& column) {
        if (found) return;
        if (!column.table_name.empty()) {
            found = tables.find(column.table_name) != tables.end();
            return;
        }
        for (const auto& [name, table] : tables) {
            if (table.find_column(column.column_name) != nullptr) {
                found = true;
                return;
            }
        }
    });
    return found;
}

bool names_statement_table(const statement_tables& tables, const std::string& qualifier)
{
    if (qualifier.empty()) return false;
    for (const auto& [name, table] : tables)
        if (name == qualifier || table.alias.name == qualifier) return true;
    return false;
}

namespace {

// Finds the select-list entry the pivot names; where none does, the pivot
// column is read from the tables for PIVOT alone.
zdr_error_t resolve_pivot_column(const ast::parsed_select& statement, const client_function& item,
                                 const expression& pivot, analysis_context& context, pivot_request& request)
{
    namespace detail = pivot_check_detail;
    for (const client_function& entry : context.select_list) {
        if (!detail::matches_pivot(entry, pivot)) continue;
        request.column = entry.expression;
        return zdr_e_ok;
    }
    if (statement.from.type == join_type::inner) {
        append_nonempty_message(context.messages, fmt::format("PIVOT column must be selected (see '{}').", item.text));
        return zdr_e_invalid_query;
    }
    if (const zdr_error_t code = detail::pivot_from_tables(item, pivot, context, request.column); is_failure(code))
        return code;
    // No entry reads it: the pivot column is read for PIVOT alone.
    return request_hidden_columns(context, request.column, true);
}

// The rows are spread before they are grouped: the spread columns are
// one table's, grouped by time alone. A key column would be spread
// like any other column, and GROUP BY $table has one table left.
zdr_error_t check_pivot_grouping(analysis_context& context)
{
    if (!context.group_by_columns.empty() || context.group_by_table) {
        append_nonempty_message(context.messages,
                                "PIVOT with GROUP BY of a column or of $table is not supported: PIVOT spreads the "
                                "columns, so only a time bucket or $timestamp groups its rows.");
        return zdr_e_not_implemented;
    }
    return zdr_e_ok;
}

// A sub-select's range is built on each row of the result: after PIVOT
// a row is a time of the spread columns, so its $timestamp can bound
// the range; any other column of the table is spread into a column per
// pivot value and bounds nothing.
zdr_error_t check_sub_select_ranges(analysis_context& context)
{
    for (const client_function& entry : context.select_list) {
        const auto* held = std::get_if<std::shared_ptr<sub_select>>(&entry.expression.storage());
        if (held == nullptr || !*held) continue;
        const identifier* bounds[] = {std::get_if<identifier>(&(*held)->range_begin),
                                      std::get_if<identifier>(&(*held)->range_end)};
        for (const identifier* bound : bounds) {
            if (bound == nullptr || bound->column_name == kernel::timestamp_column_name) continue;
            append_nonempty_message(
                context.messages,
                fmt::format("PIVOT with a sub-select whose range follows the column '{}' is not supported: PIVOT "
                            "spreads it into a column per pivot value, so only $timestamp can bound the range of "
                            "each row.",
                            bound->column_name));
            return zdr_e_not_implemented;
        }
    }
    return zdr_e_ok;
}

// The entries that read a table column become the spread values; the
// pivot's own entry and theirs are consumed from the output.
void collect_pivot_values(const analysis_context& context, pivot_request& request)
{
    for (const client_function& entry : context.select_list) {
        const bool is_pivot = entry.expression == request.column;
        if (!is_pivot && !references_table_column(context.tables, entry.expression)) continue;
        if (entry.output_position) request.consumed.push_back(*entry.output_position);
        if (is_pivot) continue;
        request.values.emplace_back(entry.alias, entry.expression);
        request.value_names.push_back(entry.alias.empty() ? entry.text : entry.alias);
    }
}

void collect_pivot_order(const analysis_context& context, pivot_request& request)
{
    for (const order_by_key& key : context.order_by) request.order_keys.emplace_back(key.position, key.direction);
    for (std::size_t i = 0; i < context.order_by.size(); ++i) {
        const order_by_key& key = context.order_by[i];
        for (const client_function& entry : context.select_list) {
            if (!entry.output_position || static_cast<std::int64_t>(*entry.output_position) != key.position) continue;
            std::string name = entry.alias.empty() ? entry.text : entry.alias;
            // A key written with a pivot value orders by that value's output
            // alone; another place of the same entry is another key.
            if (const auto value = context.order_by_pivot_values.find(i); value != context.order_by_pivot_values.end())
                request.value_order_by.push_back({std::move(name), value->second, i, key.direction});
            else
                request.order_by[std::move(name)] = {i, key.direction};
            break;
        }
    }
}

} // namespace

zdr_error_t check_pivot(const ast::parsed_select& statement, analysis_context& context)
{
    if (!statement.pivot) return zdr_e_ok;
    const client_function& item = *statement.pivot;
    if (!item.alias.empty()) {
        append_nonempty_message(context.messages, "Cannot use AS in PIVOT clause.");
        return zdr_e_invalid_query;
    }
    if (const zdr_error_t code = pivot_check_detail::check_joined_table_pivot(statement, item, context);
        is_failure(code))
        return code;
    // Bound as the select list's entries are: after an ASOF JOIN `jl.y`
    // is `y` where no other table has `y`.
    const expression pivot = bound_pivot_expression(item, context);
    pivot_request request;
    request.name = item.text;
    if (const zdr_error_t code = resolve_pivot_column(statement, item, pivot, context, request); is_failure(code))
        return code;
    if (const zdr_error_t code = check_pivot_grouping(context); is_failure(code)) return code;
    if (const zdr_error_t code = check_sub_select_ranges(context); is_failure(code)) return code;
    collect_pivot_values(context, request);
    if (const zdr_error_t code = pivot_check_detail::check_having_after_pivot(
            context, request.values, pivot_check_detail::pivots_on_table(item));
        is_failure(code))
        return code;
    request.output_names = context.column_names;
    collect_pivot_order(context, request);
    context.pivot = request.name;
    context.pivot_plan = std::move(request);
    return zdr_e_ok;
}

} // namespace zdr::query
