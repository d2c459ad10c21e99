#include "zdr/query/analysis/select_list_check.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "zdr/query/analysis/aggregation_rules.hpp"
#include "zdr/query/analysis/analysis_report.hpp"
#include "zdr/query/analysis/expression_operands.hpp"
#include "zdr/query/analysis/pivot_check.hpp"
#include "zdr/query/analysis/special_column_class.hpp"
#include "zdr/query/analysis/window_references.hpp"
#include "zdr/query/common/aggregation_supported.hpp"
#include "zdr/query/expression/clone.hpp"
#include "zdr/query/expression/contains_aggregation.hpp"
#include "zdr/query/expression/expression.hpp"
#include "zdr/query/expression/print.hpp"
#include "zdr/time/arithmetic.hpp"
#include "zdr/util/kernel_types.hpp"

namespace zdr::query {

namespace select_list_check_detail {

bool reserved(const std::string& name) noexcept { return !name.empty() && name.front() == '$'; }

bool plain_named(const identifier& c, std::string_view name) noexcept
{
    return c.table_name.empty() && c.path.empty() && c.column_name == name;
}

// Aggregations and their `$timestamp` forms, also under a window.
bool has_simple_aggregate(const expression& e)
{
    if (e.tag() == value_tag::aggregation || e.tag() == value_tag::agg_timestamp) return true;
    bool found = false;
    for_each_operand(e, [&found](const expression& operand) { found = found || has_simple_aggregate(operand); });
    return found;
}

// `$table` beside aggregations over several tables names the table of each
// output row: the aggregations are then each table's own, as GROUP BY
// $table makes them, never one row merged over the tables beside names of
// rows read. A join's rows are one timeline and PIVOT spreads one table's
// columns: neither keeps tables apart.
void imply_table_grouping(const ast::parsed_select& statement, analysis_context& context, bool any_aggregate)
{
    if (!any_aggregate || context.group_by_table || context.tables.size() < 2) return;
    if (statement.from.type != join_type::inner || statement.pivot.has_value()) return;
    const bool names_table =
        std::any_of(context.select_list.begin(), context.select_list.end(), [](const client_function& entry) {
            return classify_special_columns(entry.expression) == special_class::table;
        });
    if (names_table) context.group_by_table = true;
}

const statement_table* alias_table(const analysis_context& context, const identifier& column)
{
    if (column.table_name.empty()) return nullptr;
    for (const auto& [name, table] : context.tables)
        if (table.alias.name == column.table_name) return &table;
    return nullptr;
}

// A column whose qualifier is an alias that differs from its table's name.
bool has_alias_column(const expression& e, const analysis_context& context)
{
    if (const auto* column = std::get_if<identifier>(&e.storage())) {
        const statement_table* table = alias_table(context, *column);
        return table != nullptr && table->table.name != column->table_name;
    }
    if (e.tag() == value_tag::sub_select) return false;
    bool found = false;
    for_each_operand(e, [&](const expression& operand) { found = found || has_alias_column(operand, context); });
    return found;
}

void rewrite_alias_columns(expression& e, const analysis_context& context)
{
    if (auto* column = std::get_if<identifier>(&e.storage())) {
        if (const statement_table* table = alias_table(context, *column)) {
            column->table_id = table->table.id;
            column->table_name = table->table.name;
        }
        return;
    }
    if (e.tag() == value_tag::sub_select) return;
    for_each_operand(e, [&context](expression& operand) { rewrite_alias_columns(operand, context); });
}

void insert_selected(selected_columns& out, aggregated_column_key key, std::int64_t position)
{
    const bool present = std::any_of(out.begin(), out.end(), [&key](const auto& entry) { return entry.first == key; });
    if (!present) out.emplace_back(std::move(key), position);
}

void collect_expression(const expression& e, std::int64_t position, selected_columns& out)
{
    if (auto key = aggregated_column_of(e)) {
        const identifier& c = key->column;
        const bool not_asked = key->aggregation == aggregation_none &&
                               (plain_named(c, kernel::timestamp_column_name) || plain_named(c, "$table") ||
                                plain_named(c, "$api_version") || plain_named(c, "$server_version"));
        if (!not_asked) insert_selected(out, std::move(*key), position);
        return;
    }
    if (e.tag() == value_tag::sub_select) return;
    for_each_operand(e, [&](const expression& operand) { collect_expression(operand, position, out); });
}

void collect_condition(const conditional_expression& e, selected_columns& out)
{
    if (const auto* column = std::get_if<identifier>(&e.storage())) {
        if (!reserved(column->column_name)) insert_selected(out, {aggregation_none, *column}, -1);
        return;
    }
    for_each_operand(e, [&out](const conditional_expression& operand) { collect_condition(operand, out); });
}

zdr_error_t request_table_column(analysis_context& context, statement_table& table, aggregated_column_key key,
                                 std::int64_t position, std::uint8_t type, std::int64_t index,
                                 const std::optional<std::string>& symbol_table)
{
    if (!aggregation_supported(key.aggregation, static_cast<std::int8_t>(type)))
        return report_rule(context.messages, zdr_e_incompatible_type, "Unsupported aggregation: {}.",
                           sub_select_column_to_string(key));
    const bool present = std::any_of(table.requested_columns.begin(), table.requested_columns.end(),
                                     [&key](const requested_column_entry& e) { return e.key == key; });
    if (!present)
        table.requested_columns.push_back({std::move(key), requested_column{position, type, index, symbol_table}});
    return zdr_e_ok;
}

zdr_error_t request_unqualified(analysis_context& context, const aggregated_column_key& key, std::int64_t position)
{
    const identifier& c = key.column;
    bool contributed = false;
    for (auto& [name, table] : context.tables) {
        if ((table.parts & (table_part_from | table_part_join)) == 0) continue;
        aggregated_column_key qualified{key.aggregation, c};
        qualified.column.table_id = table.table.id;
        qualified.column.table_name = table.table.name;
        zdr_error_t code = zdr_e_ok;
        if (c.column_name == kernel::timestamp_column_name) {
            code = request_table_column(context, table, std::move(qualified), position, 3, -1, std::nullopt);
        } else if (c.column_name == "$rowid") {
            code = request_table_column(context, table, std::move(qualified), position, 2, -2, std::nullopt);
        } else if (const kernel::column_info* info = table.find_column(c.column_name)) {
            code = request_table_column(context, table, std::move(qualified), position,
                                        static_cast<std::uint8_t>(info->type), static_cast<std::int64_t>(info->index),
                                        info->symbol_table);
        } else {
            continue;
        }
        if (is_failure(code)) return code;
        contributed = true;
    }
    if (contributed) return zdr_e_ok;
    if (reserved(c.column_name))
        return report_rule(context.messages, zdr_e_reserved_alias, "Got unknown reserved column '{}'.", c.column_name);
    return report_rule(context.messages, zdr_e_column_not_found, "Could not find column '{}'.", c.column_name);
}

// A column of one table, named with its qualifier (an ASOF JOIN's).
zdr_error_t request_qualified(analysis_context& context, const aggregated_column_key& key, std::int64_t position)
{
    const identifier& c = key.column;
    const auto found = context.tables.find(c.table_name);
    if (found == context.tables.end() || (found->second.parts & (table_part_from | table_part_join)) == 0)
        return report_rule(context.messages, zdr_e_alias_not_found,
                           "Could not find table '{}' (looking for qualified column '{}').", c.table_name,
                           c.column_name);
    statement_table& table = found->second;
    aggregated_column_key qualified{key.aggregation, c};
    qualified.column.table_id = table.table.id;
    if (c.column_name == kernel::timestamp_column_name)
        return request_table_column(context, table, std::move(qualified), position, 3, -1, std::nullopt);
    if (c.column_name == "$rowid")
        return request_table_column(context, table, std::move(qualified), position, 2, -2, std::nullopt);
    const kernel::column_info* info = table.find_column(c.column_name);
    if (info == nullptr)
        return report_rule(context.messages, zdr_e_column_not_found, "Could not find column '{}' in table '{}'.",
                           c.column_name, c.table_name);
    return request_table_column(context, table, std::move(qualified), position, static_cast<std::uint8_t>(info->type),
                                static_cast<std::int64_t>(info->index), info->symbol_table);
}

// Every declared column of the join table `name`, qualified with it, as a
// column the statement needs without showing it: with a condition on the
// rows, the side's timeline is made of the rows that hold a value in some
// column of its table, not only in the selected ones.
zdr_error_t request_join_table_columns(analysis_context& context, selected_columns& out, const std::string& name)
{
    const auto found = context.tables.find(name);
    if (found == context.tables.end() || !found->second.columns)
        return report_rule(context.messages, zdr_e_internal_local, "Cannot find table information for {}", name);
    const statement_table& table = found->second;
    for (const auto& [column_name, info] : table.columns->columns) {
        identifier column(table.table.name, column_name);
        column.table_id = table.table.id;
        insert_selected(out, {aggregation_none, std::move(column)}, -1);
    }
    return zdr_e_ok;
}

// The table a qualified reference names: by its alias, else by its name.
const statement_table* qualified_table(const analysis_context& context, const identifier& column)
{
    if (const statement_table* table = alias_table(context, column)) return table;
    const auto found = context.tables.find(column.table_name);
    return found == context.tables.end() ? nullptr : &found->second;
}

// A qualified special column in the WHERE after a join is a column of that
// table, as in the select list: only `$timestamp` and `$rowid` are read per
// table; any other (`t.$table`) is no column of it and is refused rather
// than read as a value no row has.
zdr_error_t check_qualified_special_columns(const conditional_expression& e, const analysis_context& context,
                                            std::vector<std::string>& messages)
{
    if (const auto* column = std::get_if<identifier>(&e.storage())) {
        if (column->table_name.empty() || !reserved(column->column_name) ||
            column->column_name == kernel::timestamp_column_name || column->column_name == "$rowid")
            return zdr_e_ok;
        const statement_table* table = qualified_table(context, *column);
        if (table == nullptr) return zdr_e_ok;
        return report_rule(messages, zdr_e_column_not_found, "Could not find column '{}' in table '{}'.",
                           column->column_name, table->table.name);
    }
    zdr_error_t code = zdr_e_ok;
    for_each_operand(e, [&](const conditional_expression& operand) {
        if (!is_failure(code)) code = check_qualified_special_columns(operand, context, messages);
    });
    return code;
}

// Where the aggregations run: on the nodes (GROUP BY or an aggregation of a
// column), or on the client (after a join or under PIVOT, for groups
// without any aggregation, for month and year buckets from an origin the
// nodes' calendar buckets do not keep). Whether any item aggregates.
bool choose_aggregation_side(const ast::parsed_select& statement, analysis_context& context)
{
    const bool join = statement.from.type != join_type::inner;
    bool any_aggregate = false;
    bool any_simple_aggregate = false;
    for (const client_function& entry : context.select_list) {
        any_aggregate = any_aggregate || contains_aggregation(entry.expression);
        any_simple_aggregate = any_simple_aggregate || has_simple_aggregate(entry.expression);
    }
    const bool grouped = !statement.group_by.empty();
    context.aggregate_on_nodes = grouped || any_simple_aggregate;
    // Groups without any aggregation (the GROUP BY keys alone) are grouped by
    // the client: the nodes answer groups per aggregation asked, and with
    // none asked they would answer no group at all.
    context.aggregate_on_client =
        (grouped || any_aggregate) && (join || statement.pivot.has_value() || (grouped && !any_aggregate));
    return any_aggregate;
}

// Month and year buckets from an origin off the first of a month at 00:00
// (WITH_START(AS RANGE, 1month) from the 15th at 10:00): the nodes' calendar
// buckets begin on the first of a month, so the client groups the rows on
// the origin's grid, where the empty buckets are filled too.
bool month_buckets_off_calendar(const ast::parsed_select& statement, const analysis_context& context)
{
    if (statement.group_by.empty() || (context.group_by_duration.years == 0 && context.group_by_duration.months == 0) ||
        !context.group_by_start)
        return false;
    const std::int64_t origin = *context.group_by_start;
    const std::int64_t second = origin / 1'000'000'000 - (origin % 1'000'000'000 < 0 ? 1 : 0);
    const zdr::timespec at{second, origin - second * 1'000'000'000};
    const std::int64_t of_day = second % 86'400 + (second % 86'400 < 0 ? 86'400 : 0);
    return at.tv_nsec != 0 || of_day != 0 || zdr::time::day_of_month(at) != 1;
}

// Each item's table aliases resolved and its aggregations checked (the
// PIVOT's own expression is not an item to check). Whether an item names
// `$timestamp` or `$table`.
zdr_error_t check_items(const ast::parsed_select& statement, analysis_context& context, bool any_aggregate,
                        bool& special_only)
{
    special_only = false;
    aggregation_rule_context rules{statement, context, any_aggregate};
    // The entries are bound as joined names already: so is the PIVOT ON one.
    const std::optional<expression> pivot =
        statement.pivot ? std::optional<expression>{bound_pivot_expression(*statement.pivot, context)} : std::nullopt;
    for (client_function& entry : context.select_list) {
        resolve_table_aliases(entry.expression, context);
        const special_class cls = classify_special_columns(entry.expression);
        special_only = special_only || cls == special_class::timestamp || cls == special_class::table;
        if (pivot && *pivot == entry.expression) continue;
        const zdr_error_t code = check_aggregation_rules(rules, entry.expression);
        if (is_failure(code)) return code;
    }
    return zdr_e_ok;
}

// Whether some item asks no column and is still a value of its own: a
// sub-select (its own table's), or an aggregate or window function of
// constants alone, which is no special column: its value is its group's or
// its window's (count('x') the group's rows, sum(2) twice that,
// count('x') OVER () the table's rows on each row). Beside such an item
// `$timestamp` and `$table` are not alone. An aggregate of an expression of
// a special column stays special (count($timestamp) itself is asked as a
// column).
bool any_value_of_its_own(const analysis_context& context)
{
    return std::any_of(context.select_list.begin(), context.select_list.end(), [](const client_function& entry) {
        const expression& e = entry.expression;
        return e.tag() == value_tag::sub_select || (classify_special_columns(e) == special_class::constant &&
                                                    (contains_aggregation(e) || has_window_function(e)));
    });
}

// The columns a join needs from its kept sides when a condition is tested
// on the client.
zdr_error_t request_join_sides(analysis_context& context, selected_columns& selected)
{
    const join_type kind = context.join_kind;
    if (kind == join_type::asof_left || kind == join_type::asof_full) {
        const zdr_error_t code = request_join_table_columns(context, selected, context.asof_left_table);
        if (is_failure(code)) return code;
    }
    if (kind == join_type::asof_right || kind == join_type::asof_full) {
        const zdr_error_t code = request_join_table_columns(context, selected, context.asof_right_table);
        if (is_failure(code)) return code;
    }
    return zdr_e_ok;
}

// Every selected column requested from its table(s); a qualified one only
// after an ASOF JOIN.
zdr_error_t request_selected(analysis_context& context, const selected_columns& selected, bool join)
{
    for (const auto& [key, position] : selected) {
        const identifier& c = key.column;
        if (c.table_name.empty() && c.column_name == "*")
            return report_rule(context.messages, zdr_e_internal_local, "Unexpanded '*' function. Please report a bug.");
        if (key.aggregation == zdr::aggregation_type::adjacent_count && context.tables.size() > 1)
            return report_rule(context.messages, zdr_e_not_implemented,
                               "Unsupported adjacent_count aggregation across multiple tables.");
        if (!c.table_name.empty()) {
            if (!join)
                return report_rule(context.messages, zdr_e_invalid_query,
                                   "Cannot qualify column '{}' without ASOF JOIN.", c.column_name);
            const zdr_error_t code = request_qualified(context, key, position);
            if (is_failure(code)) return code;
            continue;
        }
        const zdr_error_t code = request_unqualified(context, key, position);
        if (is_failure(code)) return code;
    }
    return zdr_e_ok;
}

} // namespace select_list_check_detail

void resolve_table_aliases(expression& e, const analysis_context& context)
{
    if (!select_list_check_detail::has_alias_column(e, context)) return;
    if (std::holds_alternative<identifier>(e.storage())) {
        select_list_check_detail::rewrite_alias_columns(e, context);
        return;
    }
    expression copy = clone_expression(e);
    select_list_check_detail::rewrite_alias_columns(copy, context);
    e = std::move(copy);
}

zdr_error_t request_hidden_column(analysis_context& context, const std::string& name)
{
    return select_list_check_detail::request_unqualified(context, {aggregation_none, identifier(name)}, -1);
}

zdr_error_t request_hidden_columns(analysis_context& context, const expression& value, bool join)
{
    selected_columns wanted;
    select_list_check_detail::collect_expression(value, -1, wanted);
    return select_list_check_detail::request_selected(context, wanted, join);
}

selected_columns collect_selected_columns(const analysis_context& context)
{
    selected_columns out;
    for (const client_function& entry : context.select_list)
        select_list_check_detail::collect_expression(entry.expression,
                                                     static_cast<std::int64_t>(entry.output_position.value_or(0)), out);
    select_list_check_detail::collect_condition(context.client_where, out);
    return out;
}

zdr_error_t check_select_list(const ast::parsed_select& statement, analysis_context& context)
{
    namespace detail = select_list_check_detail;
    const bool join = statement.from.type != join_type::inner;

    const bool any_aggregate = detail::choose_aggregation_side(statement, context);
    bool special_only = false;
    if (const zdr_error_t code = detail::check_items(statement, context, any_aggregate, special_only); is_failure(code))
        return code;
    if (detail::month_buckets_off_calendar(statement, context)) context.aggregate_on_client = true;
    if (context.aggregate_on_client) context.aggregate_on_nodes = false;
    detail::imply_table_grouping(statement, context, any_aggregate);

    selected_columns selected = collect_selected_columns(context);
    if (special_only && selected.empty() && !detail::any_value_of_its_own(context))
        return report_rule(context.messages, zdr_e_invalid_query, "Cannot select only special columns.");

    if (join &&
        (context.prewhere_truth == condition_truth::evaluate || context.where_truth == condition_truth::evaluate)) {
        if (const zdr_error_t code = detail::request_join_sides(context, selected); is_failure(code)) return code;
    }
    if (const zdr_error_t code = detail::request_selected(context, selected, join); is_failure(code)) return code;
    if (join && context.client_where_truth == condition_truth::evaluate)
        return detail::check_qualified_special_columns(context.client_where, context, context.messages);
    return zdr_e_ok;
}

} // namespace zdr::query
