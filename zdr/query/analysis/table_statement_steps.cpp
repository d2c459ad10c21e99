/*
 * Registers the tables of a table statement and checks its values, SET targets, duplicate columns
 * and WHERE against them. The registration steps fill context.tables, which the UPDATE, WHERE
 * DUPLICATE and condition steps read, so registration has to come first; the INSERT value check
 * needs only the parsed statement. Two recursive walkers, one for INSERT values and one for UPDATE
 * values, judge a node by its tag and then descend through a shared operand visitor. A step stops
 * at its first error and returns that code, with the text for the rule checks made here going to
 * context.messages.
 */
#include "zdr/query/analysis/table_statement_steps.hpp"

#include <algorithm>
#include <set>
#include <variant>

#include <fmt/format.h>

#include "zdr/query/analysis/analysis_report.hpp"
#include "zdr/query/analysis/conditions/condition_clauses.hpp"
#include "zdr/query/analysis/conditions/condition_folding.hpp"
#include "zdr/query/analysis/conditions/condition_intake.hpp"
#include "zdr/query/analysis/conditions/statement_time_ranges.hpp"
#include "zdr/query/analysis/statement_tables.hpp"
#include "zdr/query/expression/print.hpp"
#include "zdr/util/kernel_types.hpp"

namespace zdr::query {

namespace {

namespace tags {
// These numbers must equal what conditional_expression::tag() returns for the node kinds. Their
// order matters too: check_update_value tests and_ to greater_equal (14 to 21) and match to in (33
// to 37) as ranges, so the unnamed tags 15 to 20 and 34 to 36 are refused with them.
constexpr std::uint8_t column = 8, and_ = 14, greater_equal = 21, not_ = 22, cast = 23, aggregation = 24,
                       agg_timestamp = 25, negation = 26, match = 33, in = 37, is_null = 39, at_time_zone = 40,
                       sub_select = 41;
} // namespace tags

// Calls `f` on each operand of a node (none for a leaf).
template <typename F>
void each_operand(const conditional_expression& c, F&& f)
{
    // The node's shape is found at compile time: one with a `right` member is binary, one with
    // only `operand` is unary, and anything else gets no call. Testing held first keeps an empty
    // node from being dereferenced.
    std::visit(
        [&](const auto& held) {
            if constexpr (requires { held->right; }) {
                if (!held) return;
                f(held->left);
                f(held->right);
            } else if constexpr (requires { held->operand; }) {
                if (held) f(held->operand);
            }
        },
        c.storage());
}

// INSERT: no column, no aggregation, no sub-select anywhere in a value.
zdr_error_t check_insert_value(const conditional_expression& value, std::string_view column,
                               std::vector<std::string>& messages)
{
    // The node is judged before its operands. For `1 + price` the sum itself passes, then the
    // literal 1 passes, then `price` is a column and ends the check with the identifier message.
    const std::uint8_t tag = value.tag();
    if (tag == tags::column)
        return report_rule(messages, zdr_e_invalid_query, "Got unsupported identifier '{}' for column {}.",
                           to_text(std::get<identifier>(value.storage())), column);
    // An aggregation is refused here as a whole, so `sum(price)` is reported as an unsupported
    // function and not as the identifier `price` inside it.
    if (tag == tags::aggregation || tag == tags::agg_timestamp || tag == tags::sub_select)
        return report_rule(messages, zdr_e_invalid_query, "Got unsupported function '{}' for column {}.",
                           conditional_expression_to_string(value), column);
    zdr_error_t code = zdr_e_ok;
    each_operand(value, [&](const conditional_expression& operand) {
        // each_operand cannot be stopped half way, so this test keeps the right operand from being
        // checked, and from adding a second message, once the left one has failed.
        if (code == zdr_e_ok) code = check_insert_value(operand, column, messages);
    });
    return code;
}

// UPDATE: a value computed from the row's own columns by arithmetic.
zdr_error_t check_update_value(const conditional_expression& value, const statement_table& table,
                               std::string_view column, std::vector<std::string>& messages)
{
    // Same walk as check_insert_value, but columns are allowed if they belong to `table`. The
    // caller therefore repeats it for each table an assignment applies to.
    const std::uint8_t tag = value.tag();
    if (tag == tags::column) {
        const identifier& r = std::get<identifier>(value.storage());
        // The reserved test comes before the table lookup, so `$timestamp` gets the reserved
        // message whatever the table holds. The empty() test must stay first, since front() on an
        // empty string is undefined.
        if (!r.column_name.empty() && r.column_name.front() == '$')
            return report_rule(messages, zdr_e_invalid_query, "Got unsupported reserved identifier '{}' for column {}.",
                               to_text(r), column);
        // An unqualified column passes on to the lookup. A qualified one must use this table's
        // name or alias; an empty alias cannot match by accident, because table_name is known to
        // be non-empty here.
        if (!r.table_name.empty() && r.table_name != table.table.name && r.table_name != table.alias.name)
            return report_rule(messages, zdr_e_invalid_query, "Got invalid identifier '{}' for column {}.", to_text(r),
                               column);
        if (table.find_column(r.column_name) == nullptr)
            return report_rule(messages, zdr_e_column_not_found, "Cannot find column '{}' in table '{}'.",
                               r.column_name, table.table.name);
        return zdr_e_ok;
    }
    // Negation (26) lies in neither range and in none of the lists below, so a negated value goes
    // on to the operand walk and is accepted if its operand is.
    if ((tag >= tags::and_ && tag <= tags::greater_equal) || (tag >= tags::match && tag <= tags::in))
        return report_rule(messages, zdr_e_invalid_query, "Got unsupported operation '{}'.",
                           conditional_expression_to_string(value));
    if (tag == tags::not_ || tag == tags::cast || tag == tags::is_null || tag == tags::at_time_zone)
        return report_rule(messages, zdr_e_invalid_query, "Got unsupported operation '{}' for column {}.",
                           conditional_expression_to_string(value), column);
    if (tag == tags::aggregation || tag == tags::agg_timestamp || tag == tags::sub_select || tag == 9)
        return report_rule(messages, zdr_e_invalid_query, "Got unsupported function '{}' for column {}.",
                           conditional_expression_to_string(value), column);
    // Reached by literals and by the operators not refused above. A literal has no operands to
    // visit and so keeps zdr_e_ok.
    zdr_error_t code = zdr_e_ok;
    each_operand(value, [&](const conditional_expression& operand) {
        if (code == zdr_e_ok) code = check_update_value(operand, table, column, messages);
    });
    return code;
}

} // namespace

zdr_error_t register_named_tables(const ast::table_list& tables, bool missing_accepted, analysis_context& context)
{
    // An empty list is refused here with a message, before table resolution is asked for anything.
    if (tables.empty()) return report_rule(context.messages, zdr_e_invalid_argument, "The statement names no table.");
    return resolve_join_tables(tables, {}, nullptr, missing_accepted, context);
}

zdr_error_t register_insert_target(const ast::parsed_insert_table& statement, analysis_context& context)
{
    // The target is wrapped as a one-entry list without an alias, so it takes the same resolution
    // path as the tables of other statements. Missing tables are not accepted for it.
    ast::table_list target;
    target.emplace_back(named_identifier{identifier{statement.table_name}, {}});
    return resolve_join_tables(target, {}, nullptr, false, context);
}

zdr_error_t check_insert_values(const ast::parsed_insert_table& statement, analysis_context& context)
{
    for (std::size_t r = 0; r < statement.rows.size(); ++r) {
        const auto& row = statement.rows[r];
        // The size test has to precede the inner loop, which indexes statement.columns by the
        // position in the row. Rows are counted from 1 in the message: with two columns listed, a
        // second row of three values gives "Row 2 of VALUES has 3 values for the 2 columns
        // listed."
        if (row.size() != statement.columns.size())
            return report_rule(context.messages, zdr_e_invalid_query,
                               "Row {} of VALUES has {} values for the {} columns listed.", r + 1, row.size(),
                               statement.columns.size());
        for (std::size_t i = 0; i < row.size(); ++i)
            if (const zdr_error_t e = check_insert_value(row[i], statement.columns[i], context.messages); e != zdr_e_ok)
                return e;
    }
    return zdr_e_ok;
}

zdr_error_t check_update_assignments(const ast::parsed_update& statement, analysis_context& context)
{
    // Assignments are checked in written order. A qualified target concerns one table, while an
    // unqualified one concerns each registered table that has the column.
    for (const auto& [target, value] : statement.assignments) {
        const std::string& column = target.column_name;
        if (!column.empty() && column.front() == '$')
            return report_rule(context.messages, zdr_e_invalid_query, "Invalid use of qualified column '{}'.", column);
        if (!target.table_name.empty()) {
            // The qualifier is looked up as a key of context.tables, and the value is then checked
            // against that single table.
            const auto found = context.tables.find(target.table_name);
            if (found == context.tables.end())
                return report_rule(context.messages, zdr_e_alias_not_found,
                                   "Could not find table '{}' (looking for qualified column '{}').", target.table_name,
                                   column);
            if (found->second.find_column(column) == nullptr)
                return report_rule(context.messages, zdr_e_column_not_found,
                                   "Could not find column '{}' in table '{}'.", column, target.table_name);
            if (const zdr_error_t e = check_update_value(value, found->second, column, context.messages); e != zdr_e_ok)
                return e;
            continue;
        }
        // Holds the column's type from the first table that has it; still empty after the loop
        // means that no table does. Tables without the column are skipped, but two tables that
        // hold it with different types fail the statement.
        std::optional<std::int8_t> type;
        for (const auto& [name, table] : context.tables) {
            const kernel::column_info* info = table.find_column(column);
            if (info == nullptr) continue;
            if (type && *type != info->type)
                return report_rule(context.messages, zdr_e_incompatible_type, "Incompatible type for column '{}'.",
                                   column);
            type = info->type;
            // The value is checked again for each matching table, because its columns must exist
            // there as well. If unaliased tables a and b both have the target, the value `a.price`
            // can pass for a but is refused for b, whose name is not the qualifier.
            if (const zdr_error_t e = check_update_value(value, table, column, context.messages); e != zdr_e_ok)
                return e;
        }
        if (!type) return report_rule(context.messages, zdr_e_column_not_found, "Could not find column '{}'.", column);
    }
    return zdr_e_ok;
}

zdr_error_t check_where_duplicate(const ast::parsed_delete& statement, analysis_context& context)
{
    const ast::parsed_where_duplicate& d = statement.duplicates;
    // Other kinds carry no column list to check here, so they pass at once.
    if (d.kind != duplicate_type::columns) return zdr_e_ok;
    if (std::find(d.columns.begin(), d.columns.end(), kernel::timestamp_column_name) == d.columns.end())
        return report_rule(context.messages, zdr_e_invalid_query,
                           "WHERE DUPLICATE doesn't include '{}' special column.", "$timestamp");
    // The views point into d.columns, which outlives the set. Insertion reports a repeat: for
    // `$timestamp, a, a` the second `a` is not inserted and the step fails.
    std::set<std::string_view> seen;
    for (const std::string& name : d.columns) {
        if (!seen.insert(name).second)
            return report_rule(context.messages, zdr_e_invalid_query,
                               "WHERE DUPLICATE column '{}' appears multiple times.", name);
        // The timestamp column is not looked up in the tables, but it is skipped only after the
        // duplicate test, so naming it twice is still an error.
        if (name == kernel::timestamp_column_name) continue;
        for (const auto& [table_name, table] : context.tables)
            if (table.find_column(name) == nullptr)
                return report_rule(context.messages, zdr_e_column_not_found,
                                   "WHERE DUPLICATE column '{}' is not present in table '{}'.", name, table_name);
    }
    return zdr_e_ok;
}

zdr_error_t analyse_change_condition(const conditional_expression& where, const time_ranges_clause& ranges,
                                     analysis_context& context)
{
    // The intake takes three conditions, and a DELETE or UPDATE has only its WHERE. The other two
    // are filled with a constant true, which restricts nothing.
    static const conditional_expression always{true};
    if (const zdr_error_t e = take_conditions(condition_intake{always, where, always}, context); e != zdr_e_ok)
        return e;
    condition_fold_input input{.asof_join = false,
                               .restriction = kernel::restriction_type::none,
                               .restriction_column = {},
                               .restricted_columns = {},
                               .context = context};
    if (const zdr_error_t e = fold_condition_slots(input); e != zdr_e_ok) return e;
    if (const zdr_error_t e = resolve_time_ranges(ranges, context); e != zdr_e_ok) return e;
    // The column checks come last, after the conditions have been taken in and folded and the time
    // ranges resolved; a failure in an earlier stage returns before them.
    const std::vector<condition_table> tables = condition_tables_of(context.tables);
    return check_condition_clauses(context, tables);
}

} // namespace zdr::query
