/*
 * Analyses a SELECT by running an ordered table of steps over one shared select_step_context. The
 * small functions adapt the real checks to the step signature: they pick the parsed statement, the
 * analysis context or the cluster out of the step and return the check's code. Steps talk to each
 * other through the context, so a step may depend on fields that an earlier one filled, and moving
 * an entry can change more than which message wins. analyze_select_statement runs the table in two
 * parts and settles the statement's timestamp between them.
 */
#include "zdr/query/analysis/select_driver.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>
#include <variant>

#include "zdr/query/analysis/as_tables_sources.hpp"
#include "zdr/query/analysis/asof_join_check.hpp"
#include "zdr/query/analysis/conditions/condition_sub_selects.hpp"
#include "zdr/query/analysis/expression_operands.hpp"
#include "zdr/query/analysis/find_conditions.hpp"
#include "zdr/query/analysis/find_sources.hpp"
#include "zdr/query/analysis/group_by_check.hpp"
#include "zdr/query/analysis/having_check.hpp"
#include "zdr/query/analysis/joined_names.hpp"
#include "zdr/query/analysis/order_by_check.hpp"
#include "zdr/query/analysis/output_column_names.hpp"
#include "zdr/query/analysis/pivot_check.hpp"
#include "zdr/query/analysis/select_list_check.hpp"
#include "zdr/query/analysis/select_list_expansion.hpp"
#include "zdr/query/analysis/special_column_usage.hpp"
#include "zdr/query/analysis/statement_tables.hpp"
#include "zdr/query/analysis/sub_select_check.hpp"
#include "zdr/query/analysis/window_references.hpp"
#include "zdr/query/cluster_operations.hpp"
#include "zdr/query/expression/expression.hpp"

namespace zdr::query {

namespace select_driver_detail {

bool has_find_request(const conditional_expression& e)
{
    if (std::holds_alternative<find_request>(e.storage())) return true;
    bool found = false;
    // for_each_operand visits all operands, with no early exit; testing `found` first keeps later
    // operands from being descended into after a hit.
    for_each_operand(e,
                     [&found](const conditional_expression& operand) { found = found || has_find_request(operand); });
    return found;
}

// A FROM without an ASOF JOIN has the kind `inner`, also when it lists several tables, so this is
// false for it.
bool is_join(const ast::parsed_select& s) noexcept { return s.from.type != join_type::inner; }

// One ring snapshot and transaction for every read of the statement. Its
// timestamp is asked here and taken once the column listing is out
// (analyze_select_statement): the two round trips overlap.
zdr_error_t statement_transaction(select_step_context& step) { return step.host.cluster.start_statement_transaction(); }

bool uses_find_sources(const select_step_context& step) { return step.statement.from.has_source<find_request>(); }

zdr_error_t find_sources(select_step_context& step)
{
    // A statement without a FIND in FROM leaves here, before the cluster is asked for anything.
    if (!uses_find_sources(step)) return zdr_e_ok;
    return resolve_statement_find_sources(step.host.cluster, step.statement.from.tables,
                                          step.statement.from.joined_tables, step.context);
}

bool uses_as_tables_sources(const select_step_context& step)
{
    return step.statement.from.has_source<as_tables_request>();
}

zdr_error_t as_tables_sources(select_step_context& step)
{
    if (!uses_as_tables_sources(step)) return zdr_e_ok;
    return resolve_as_tables_sources(step.host.cluster, step.statement.from.tables, step.statement.from.joined_tables,
                                     step.context);
}

// Puts the statement's tables into the context, those of FROM and of the join first. The
// conditions are read from the statement because the context receives its own only at condition
// intake, yet their sub-selects' tables have to be known before the columns are listed.
zdr_error_t register_tables(select_step_context& step)
{
    const zdr_error_t code = resolve_join_tables(step.statement.from.tables, step.statement.from.joined_tables,
                                                 &step.statement.select_list, false, step.context);
    if (is_failure(code)) return code;
    for (const conditional_expression* c : {&step.statement.prewhere, &step.statement.where, &step.statement.having})
        register_condition_sub_select_tables(*c, step.context);
    // Not a failure here, but passed on as it came rather than replaced by zdr_e_ok.
    return code;
}

// Gets no table list of its own: it works from the context, so registration has to come before it.
// Later checks look columns up in what it leaves there.
zdr_error_t list_columns(select_step_context& step)
{
    return list_statement_table_columns(step.host.cluster, step.context);
}

// From here on the checks read context.select_list, not the statement's list.
zdr_error_t expand_list(select_step_context& step)
{
    return expand_select_list(step.statement.select_list, is_join(step.statement), step.context);
}

zdr_error_t sub_selects(select_step_context& step) { return check_sub_selects(step.context); }

zdr_error_t group_by(select_step_context& step) { return check_group_by(step.statement, step.context); }

// Sees group_by_table as it stands after the GROUP BY step. The select list check may still set it
// later, for `$table` beside aggregations over two or more tables.
zdr_error_t special_columns(select_step_context& step)
{
    return check_special_column_usage(step.context, step.context.group_by_table);
}

zdr_error_t output_names(select_step_context& step) { return check_output_column_names(step.context); }

// PIVOT is checked only at the end of the table, so this check is just told whether there is one.
zdr_error_t order_by(select_step_context& step)
{
    return check_order_by(step.statement.order_by, step.statement.pivot.has_value(), step.context);
}

zdr_error_t table_ranges(select_step_context& step)
{
    return estimate_statement_table_ranges(step.host.cluster, step.context);
}

// Needs the conditions settled first: it reads their truth values and client_where from the
// context to decide which columns to request, including those a join needs without showing them.
zdr_error_t select_list(select_step_context& step) { return check_select_list(step.statement, step.context); }

zdr_error_t having(select_step_context& step) { return check_having(step.statement, step.context); }

// Looks at the conditions in the statement, not at those the earlier steps left in the context.
bool uses_find_in_conditions(const select_step_context& step)
{
    const ast::parsed_select& s = step.statement;
    return has_find_request(s.prewhere) || has_find_request(s.where) || has_find_request(s.having);
}

zdr_error_t find_in_conditions(select_step_context& step)
{
    if (!uses_find_in_conditions(step)) return zdr_e_ok;
    return resolve_find_requests(step.host.cluster, step.context);
}

zdr_error_t pivot(select_step_context& step) { return check_pivot(step.statement, step.context); }

// After an ASOF JOIN the select list and the conditions name the joined
// rows' columns as one binding has them (joined_names.hpp), before any
// check compares two names or requests a column.
zdr_error_t joined_names(select_step_context& step)
{
    // Rewrites the context's select list and conditions in place, hence its place after condition
    // intake and before the fold.
    analysis_context& context = step.context;
    if (context.join_kind == join_type::inner) return zdr_e_ok;
    for (client_function& entry : context.select_list) bind_joined_references(entry.expression, context);
    for (conditional_expression* c : {&context.prewhere, &context.where, &context.having})
        bind_joined_references(*c, context);
    return zdr_e_ok;
}

// The order is the order of the checks: a statement that breaks several
// rules gets the message of the first entry that refuses it.
constexpr std::array select_steps{
    built_step("transaction", statement_transaction),
    built_step("FIND in FROM", find_sources),
    built_step("AS_TABLES", as_tables_sources),
    built_step("table registration", register_tables),
    built_step("column listing", list_columns),
    built_step("select list expansion", expand_list),
    built_step("sub-select checks", sub_selects),
    built_step("GROUP BY", group_by),
    built_step("special-column usage", special_columns),
    built_step("condition intake", take_statement_conditions),
    built_step("ASOF JOIN names", joined_names),
    built_step("condition sub-selects", resolve_condition_sub_selects),
    built_step("condition fold", fold_select_conditions),
    built_step("time ranges", compute_statement_time_ranges),
    built_step("output column names", output_names),
    built_step("ORDER BY", order_by),
    built_step("ASOF JOIN", prepare_asof_join),
    built_step("table range estimate", table_ranges),
    built_step("select list check", select_list),
    built_step("WINDOW references", resolve_window_references),
    built_step("condition columns", check_condition_columns),
    built_step("HAVING", having),
    built_step("FIND in a condition", find_in_conditions),
    built_step("condition symbols", resolve_condition_symbols),
    built_step("PIVOT", pivot),
};

// The place of a step in the table.
consteval std::size_t step_index(std::string_view name)
{
    for (std::size_t i = 0; i < select_steps.size(); ++i)
        if (select_steps[i].name == name) return i;
    // Reached only for a name that is not in the table; in a consteval function that stops the
    // build, so renaming a step cannot silently move the split.
    throw "no such step";
}

} // namespace select_driver_detail

void analyze_select_statement(select_step_context& step)
{
    namespace detail = select_driver_detail;
    // Set before any step runs, since the ASOF JOIN names step and the select list check branch on
    // it.
    step.context.join_kind = step.statement.from.type;
    // The steps up to the column listing run while the statement's
    // timestamp is on its way. Its failure is the statement's as if it had
    // been taken at the transaction step: its code, none of the messages of
    // the steps after it (the transaction step adds none).
    const std::size_t messages = step.context.messages.size();
    const std::span steps{detail::select_steps};
    // "column listing" has index 4, so this is 5: entries 0 to 4 run before the timestamp is
    // settled, the rest after.
    constexpr std::size_t settled_after = detail::step_index("column listing") + 1;
    run_steps<ast::parsed_select>(step, steps.first(settled_after));
    // Settled even when one of the first steps failed, and a failure here replaces that step's
    // result.
    if (const zdr_error_t settled = step.host.cluster.settle_statement_transaction(); is_failure(settled)) {
        step.result = settled;
        // Messages present before the call survive: with 2 on entry and 1 added, the list goes
        // back to 2. Nothing else in the context is rolled back.
        step.context.messages.resize(messages);
        return;
    }
    run_steps<ast::parsed_select>(step, steps.subspan(settled_after));
}

} // namespace zdr::query
