#include "zdr/query/dispatch/prepare_select.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "zdr/query/analysis/conditions/table_condition_rewrite.hpp"
#include "zdr/query/analysis/expression_operands.hpp"
#include "zdr/query/execution/column_walkers.hpp"
#include "zdr/query/expression/factories.hpp"
#include "zdr/query/expression/sub_select.hpp"

namespace zdr::query {

namespace prepare_select_detail {

zdr_error_t refuse(std::vector<std::string>& messages, std::string_view feature)
{
    messages.push_back(fmt::format("{} is not supported yet.", feature));
    return zdr_e_not_implemented;
}

bool names_table(const identifier& reference, const statement_table& table)
{
    return reference.table_name.empty() || reference.table_name == table.table.name ||
           reference.table_name == table.alias.name;
}

void add_column(std::vector<std::string>& columns, const std::string& name)
{
    if (name.empty() || name.front() == '$') return;
    if (std::find(columns.begin(), columns.end(), name) == columns.end()) columns.push_back(name);
}

// The columns of `table` that `condition` names.
void add_condition_columns(std::vector<std::string>& columns, const conditional_expression& condition,
                           const statement_table& table)
{
    for_each_column_reference(condition, [&](const identifier& reference) {
        if (names_table(reference, table) && table.find_column(reference.column_name) != nullptr)
            add_column(columns, reference.column_name);
    });
}

// A sub-select reads an aggregation of another table; its value does not
// reach the select list yet, so a list that holds one is refused rather
// than answered with a missing column.
bool has_sub_select(const expression& e)
{
    if (e.tag() == value_tag::sub_select) return true;
    bool found = false;
    for_each_operand(e, [&found](const expression& operand) { found = found || has_sub_select(operand); });
    return found;
}

} // namespace prepare_select_detail

std::vector<time::time_range> read_ranges(const zdr::time::interval_list& restriction, const table_range* held)
{
    std::vector<time::time_range> out;
    if (held == nullptr) {
        for (const zdr::time::interval& range : restriction) out.emplace_back(range.begin, range.end);
        return out;
    }
    if (restriction.empty()) {
        if (held->first < held->end) out.emplace_back(held->first, held->end);
    } else {
        for (const zdr::time::interval& range : restriction) {
            const zdr::timespec begin = std::max(range.begin, held->first);
            const zdr::timespec end = std::min(range.end, held->end);
            if (begin < end) out.emplace_back(begin, end);
        }
    }
    // Nothing of the table lies in the restriction: one empty range, which
    // reads nothing.
    if (out.empty()) out.emplace_back(held->first, held->first);
    return out;
}

zdr_error_t prepare_select(select_plan& out, const ast::parsed_select& statement, const analysis_context& analysis,
                           std::vector<std::string>& messages)
{
    using namespace prepare_select_detail;
    // Analysis gives every SELECT it accepts at least one select-list entry;
    // a statement it left without one cannot run.
    if (analysis.select_list.empty()) return refuse(messages, "SELECT");
    if (analysis.join_kind != join_type::inner) return refuse(messages, "ASOF JOIN");
    if (!statement.group_by.empty()) return refuse(messages, "GROUP BY");
    if (analysis.aggregate_on_nodes || analysis.aggregate_on_client) return refuse(messages, "Aggregation");
    if (statement.pivot || analysis.pivot) return refuse(messages, "PIVOT");
    if (statement.interpolation) return refuse(messages, "INTERPOLATE");
    if (!statement.windows.empty()) return refuse(messages, "WINDOW");
    for (const client_function& item : analysis.select_list)
        if (has_sub_select(item.expression)) return refuse(messages, "A sub-select in the select list");

    if (!analysis.time_ranges.empty()) {
        for (const auto& [name, table] : analysis.tables) {
            if (table.general()) return zdr_e_not_implemented;
        }
    }

    out.prewhere_truth = analysis.prewhere_truth;
    out.where_truth = analysis.where_truth;
    const bool test_prewhere = analysis.prewhere_truth == condition_truth::evaluate;
    const bool test_where = analysis.where_truth == condition_truth::evaluate;
    if (test_prewhere && test_where)
        out.where = make_conditional_and_node(analysis.prewhere, analysis.where);
    else if (test_prewhere)
        out.where = analysis.prewhere;
    else if (test_where)
        out.where = analysis.where;
    if (test_prewhere || test_where) out.where_truth = condition_truth::evaluate;

    out.tables.clear();
    out.tables.reserve(analysis.tables.size());
    for (const auto& [name, table] : analysis.tables) {
        if ((table.parts & (table_part_from | table_part_join)) == 0) continue;
        select_table_read read;
        read.table = table.table.name;
        const auto held = analysis.table_ranges.find(name);
        read.holdings = held == analysis.table_ranges.end() ? nullptr : &held->second;
        read.ranges = read_ranges(analysis.time_ranges, read.holdings);
        for (const requested_column_entry& entry : table.requested_columns) {
            if (entry.key.aggregation == aggregation_none) add_column(read.columns, entry.key.column.column_name);
        }
        if (out.where_truth == condition_truth::evaluate) {
            add_condition_columns(read.columns, out.where, table);
            if (table.columns)
                read.node_where = rewrite_condition_for_table(table.table, table.columns->columns, out.where);
        }
        out.tables.push_back(std::move(read));
    }
    out.outputs = &analysis.select_list;

    // A sub-select reads one column of a table analysis registered for it;
    // one it did not is an internal fault, never a read of another table.
    out.sub_selects.clear();
    for (const client_function& entry : analysis.select_list) {
        const auto* held = std::get_if<std::shared_ptr<sub_select>>(&entry.expression.storage());
        if (held == nullptr || !*held) continue;
        const auto table = analysis.tables.find((*held)->table);
        if (table == analysis.tables.end()) return zdr_e_internal_local;
        const kernel::column_info* column = table->second.find_column((*held)->column.column.column_name);
        if (column == nullptr) return zdr_e_internal_local;
        out.sub_selects.push_back({&entry, table->second.table.name, static_cast<std::int8_t>(column->type)});
    }
    return zdr_e_ok;
}

} // namespace zdr::query
