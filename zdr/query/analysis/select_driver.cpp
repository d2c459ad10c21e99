#include "zdr/query/analysis/select_driver.hpp"

#include <algorithm>
#include <string_view>
#include <variant>

#include "zdr/query/analysis/analysis_report.hpp"
#include "zdr/query/analysis/conditions/condition_sub_selects.hpp"
#include "zdr/query/analysis/expression_operands.hpp"
#include "zdr/query/analysis/order_by_check.hpp"
#include "zdr/query/analysis/output_column_names.hpp"
#include "zdr/query/analysis/select_list_check.hpp"
#include "zdr/query/analysis/select_list_expansion.hpp"
#include "zdr/query/analysis/special_column_usage.hpp"
#include "zdr/query/analysis/statement_tables.hpp"
#include "zdr/query/analysis/sub_select_check.hpp"
#include "zdr/query/cluster_operations.hpp"
#include "zdr/query/expression/expression.hpp"

namespace zdr::query {

namespace select_driver_detail {

// Features whose execution is not in place yet are refused, never run to a
// wrong result.
zdr_error_t refuse(select_step_context& step, std::string_view feature)
{
    return report_rule(step.context.messages, zdr_e_not_implemented, "{} is not supported yet.", feature);
}

template <class Source>
bool any_source(const ast::parsed_select& s)
{
    const auto held = [](const table_source& item) { return std::holds_alternative<Source>(item); };
    return std::any_of(s.from.tables.begin(), s.from.tables.end(), held) ||
           std::any_of(s.from.joined_tables.begin(), s.from.joined_tables.end(), held);
}

bool has_window_function(const expression& e)
{
    const std::uint8_t tag = e.tag();
    if (tag == value_tag::window || tag == value_tag::lead || tag == value_tag::lag) return true;
    bool found = false;
    for_each_operand(e, [&found](const expression& operand) { found = found || has_window_function(operand); });
    return found;
}

bool has_find_request(const conditional_expression& e)
{
    if (std::holds_alternative<find_request>(e.storage())) return true;
    bool found = false;
    for_each_operand(e,
                     [&found](const conditional_expression& operand) { found = found || has_find_request(operand); });
    return found;
}

bool is_join(const ast::parsed_select& s) noexcept { return s.from.type != join_type::inner; }

// One ring snapshot and transaction for every read of the statement.
zdr_error_t statement_transaction(select_step_context& step)
{
    return step.host.cluster.ensure_statement_transaction();
}

zdr_error_t find_sources(select_step_context& step)
{
    return any_source<find_request>(step.statement) ? refuse(step, "FIND in FROM") : zdr_e_ok;
}

zdr_error_t as_tables_sources(select_step_context& step)
{
    return any_source<as_tables_request>(step.statement) ? refuse(step, "AS_TABLES") : zdr_e_ok;
}

zdr_error_t register_tables(select_step_context& step)
{
    const zdr_error_t code = resolve_join_tables(step.statement.from.tables, step.statement.from.joined_tables,
                                                 &step.statement.select_list, false, step.context);
    if (is_failure(code)) return code;
    for (const conditional_expression* c : {&step.statement.prewhere, &step.statement.where, &step.statement.having})
        register_condition_sub_select_tables(*c, step.context);
    return code;
}

zdr_error_t list_columns(select_step_context& step)
{
    return list_statement_table_columns(step.host.cluster, step.context);
}

zdr_error_t expand_list(select_step_context& step)
{
    return expand_select_list(step.statement.select_list, is_join(step.statement), step.context);
}

zdr_error_t sub_selects(select_step_context& step) { return check_sub_selects(step.context); }

zdr_error_t group_by(select_step_context& step)
{
    return step.statement.group_by.empty() ? zdr_e_ok : refuse(step, "GROUP BY");
}

// GROUP BY $table is refused with GROUP BY itself.
zdr_error_t special_columns(select_step_context& step) { return check_special_column_usage(step.context, false); }

zdr_error_t output_names(select_step_context& step) { return check_output_column_names(step.context); }

zdr_error_t order_by(select_step_context& step)
{
    return check_order_by(step.statement.order_by, step.statement.pivot.has_value(), step.context);
}

zdr_error_t asof_join(select_step_context& step)
{
    if (is_join(step.statement)) return refuse(step, "ASOF JOIN");
    if (step.statement.interpolation) return refuse(step, "INTERPOLATE");
    return zdr_e_ok;
}

zdr_error_t table_ranges(select_step_context& step)
{
    return estimate_statement_table_ranges(step.host.cluster, step.context);
}

zdr_error_t select_list(select_step_context& step) { return check_select_list(step.statement, step.context); }

zdr_error_t windows(select_step_context& step)
{
    const auto& list = step.context.select_list;
    const bool used = !step.statement.windows.empty() ||
                      std::any_of(list.begin(), list.end(),
                                  [](const client_function& e) { return has_window_function(e.expression); });
    return used ? refuse(step, "Window functions") : zdr_e_ok;
}

zdr_error_t having(select_step_context& step)
{
    return step.statement.having == conditional_expression{true} ? zdr_e_ok : refuse(step, "HAVING");
}

zdr_error_t find_in_conditions(select_step_context& step)
{
    const ast::parsed_select& s = step.statement;
    return has_find_request(s.prewhere) || has_find_request(s.where) || has_find_request(s.having)
               ? refuse(step, "FIND in a condition")
               : zdr_e_ok;
}

zdr_error_t pivot_and_restriction(select_step_context& step)
{
    if (step.statement.pivot) return refuse(step, "PIVOT");
    if (step.statement.restrict_to.restriction != kernel::restriction_type::none) return refuse(step, "RESTRICT TO");
    return zdr_e_ok;
}

} // namespace select_driver_detail

void analyze_select_statement(select_step_context& step)
{
    namespace d = select_driver_detail;
    step.context.join_kind = step.statement.from.type;
    run_steps(step, {d::statement_transaction,
                     d::find_sources,
                     d::as_tables_sources,
                     d::register_tables,
                     d::list_columns,
                     d::expand_list,
                     d::sub_selects,
                     d::group_by,
                     d::special_columns,
                     take_statement_conditions,
                     resolve_condition_sub_selects,
                     fold_select_conditions,
                     compute_statement_time_ranges,
                     d::output_names,
                     d::order_by,
                     d::asof_join,
                     d::table_ranges,
                     d::select_list,
                     d::windows,
                     check_condition_columns,
                     d::having,
                     d::find_in_conditions,
                     resolve_condition_symbols,
                     d::pivot_and_restriction});
}

} // namespace zdr::query
