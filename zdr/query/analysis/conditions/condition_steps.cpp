#include "zdr/query/analysis/conditions/condition_steps.hpp"

#include <algorithm>
#include <vector>

#include "zdr/query/analysis/conditions/condition_clauses.hpp"
#include "zdr/query/analysis/conditions/condition_folding.hpp"
#include "zdr/query/analysis/conditions/condition_intake.hpp"
#include "zdr/query/analysis/conditions/statement_time_ranges.hpp"
#include "zdr/query/analysis/conditions/symbol_literal_sites.hpp"
#include "zdr/query/expression/clone.hpp"
#include "zdr/query/expression/contains_aggregation.hpp"

namespace zdr::query {

zdr_error_t take_statement_conditions(select_step_context& step)
{
    const ast::parsed_select& s = step.statement;
    return take_conditions(condition_intake{s.prewhere, s.where, s.having}, step.context);
}

zdr_error_t fold_select_conditions(select_step_context& step)
{
    const ast::parsed_select& s = step.statement;
    const auto join = static_cast<std::uint8_t>(s.from.type);
    condition_fold_input input{
        .asof_join = join >= 4 && join <= 7,
        .restriction = s.restrict_to.restriction,
        .restriction_column = s.restrict_to.column,
        .restricted_columns = s.restrict_to.by_columns,
        .context = step.context,
    };
    return fold_condition_slots(input);
}

namespace {

// Whether HAVING tests rows the statement made rather than the rows read:
// groups (GROUP BY, or an aggregation that folds all rows into one) or the
// rows of an ASOF JOIN.
bool having_tests_rows_made(const ast::parsed_select& s, const analysis_context& context)
{
    if (!s.group_by.empty() || s.from.type != join_type::inner) return true;
    return std::any_of(context.select_list.begin(), context.select_list.end(),
                       [](const client_function& entry) { return contains_aggregation(entry.expression); });
}

} // namespace

zdr_error_t compute_statement_time_ranges(select_step_context& step)
{
    const having_tests having =
        having_tests_rows_made(step.statement, step.context) ? having_tests::rows_made : having_tests::rows_read;
    return resolve_time_ranges(step.statement.time_ranges, step.context, having);
}

zdr_error_t check_condition_columns(select_step_context& step)
{
    const std::vector<condition_table> tables = condition_tables_of(step.context.tables);
    return check_condition_clauses(step.context, tables);
}

// The literals compared with symbol columns must be texts. The codes are not
// written into `where`: each table read turns the texts into its own
// table's codes on its own copy, and the client tests the condition on
// decoded texts, so both need the texts as written.
zdr_error_t resolve_condition_symbols(select_step_context& step) { return check_where_symbol_literals(step.context); }

zdr_error_t check_where_symbol_literals(analysis_context& c)
{
    if (c.where_truth != condition_truth::evaluate) return zdr_e_ok;
    const std::vector<condition_table> tables = condition_tables_of(c.tables);
    conditional_expression scratch = clone_conditional_expression(c.where);
    std::vector<symbol_literal_site> sites;
    if (const zdr_error_t e = collect_symbol_literal_sites(scratch, tables, sites, c.messages); e != zdr_e_ok) return e;
    for (const symbol_literal_site& site : sites)
        if (const zdr_error_t e = check_symbol_literal(site, c.messages); e != zdr_e_ok) return e;
    return zdr_e_ok;
}

} // namespace zdr::query
