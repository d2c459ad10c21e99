#include <algorithm>
#include <expected>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "zdr/query/analysis/expression_operands.hpp"
#include "zdr/query/evaluation/expression/grouped_operands.hpp"
#include "zdr/query/execution/client_condition.hpp"
#include "zdr/query/execution/select_stages.hpp"
#include "zdr/query/expression/condition_rewrites.hpp"
#include "zdr/query/result_utilities.hpp"

namespace zdr::query {

namespace having_stage_detail {

void collect_aggregations(const conditional_expression& c, std::vector<conditional_expression>& out)
{
    if (c.tag() == condition_tag::aggregation) {
        if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
        return;
    }
    if (c.tag() == condition_tag::sub_select) return;
    for_each_operand(c, [&out](const conditional_expression& operand) { collect_aggregations(operand, out); });
}

// The row columns of the tables in `order`, each under its own key and,
// unqualified, under its name once: the first table in `order` that has it.
aggregated_column_map joined_row_columns(const aggregated_column_map& columns, std::span<const std::string> order)
{
    aggregated_column_map view;
    for (const auto& [key, column] : columns) {
        if (!column || key.aggregation != aggregation_none) continue;
        if (std::find(order.begin(), order.end(), key.column.table_name) == order.end()) continue;
        view.insert_or_assign(key, column);
    }
    for (const std::string& table : order) {
        for (const auto& [key, column] : columns) {
            if (!column || key.aggregation != aggregation_none || key.column.table_name != table) continue;
            aggregated_column_key unqualified = key;
            unqualified.column.table_name.clear();
            unqualified.column.table_id = {};
            view.try_emplace(std::move(unqualified), column);
        }
    }
    return view;
}

// The qualified references of the condition outside its aggregations (an
// aggregation reads its own column), each once.
void collect_qualified_references(const conditional_expression& c, std::vector<identifier>& out)
{
    if (c.tag() == condition_tag::aggregation || c.tag() == condition_tag::sub_select) return;
    if (const auto* reference = std::get_if<identifier>(&c.storage())) {
        if (!reference->table_name.empty() && std::find(out.begin(), out.end(), *reference) == out.end())
            out.push_back(*reference);
        return;
    }
    for_each_operand(c, [&out](const conditional_expression& operand) { collect_qualified_references(operand, out); });
}

// The groups of a join, and those several tables were merged into, are one
// set of rows with one time: a table's `$timestamp` that the map does not
// hold apart reads the groups' own.
conditional_expression read_groups_time(conditional_expression condition, std::span<const identifier> qualified,
                                        const aggregated_column_map& columns)
{
    for (const identifier& reference : qualified) {
        if (reference.column_name != "$timestamp" ||
            columns.contains(bare_column_key(reference.table_name, reference.column_name)))
            continue;
        condition = substitute_condition(condition, conditional_expression{reference},
                                         conditional_expression{identifier{reference.column_name}});
    }
    return condition;
}

} // namespace having_stage_detail

std::expected<row_bitmap, zdr_error_t> evaluate_having(const conditional_expression& having,
                                                       const aggregated_column_map& columns, const std::string& table,
                                                       std::vector<std::string>* messages)
{
    // The evaluator binds bare columns: each aggregation of a column that the
    // map holds for the table is read from a generated bare column of it.
    std::vector<conditional_expression> aggregations;
    having_stage_detail::collect_aggregations(having, aggregations);
    conditional_expression condition = having;
    aggregated_column_map view;
    for (const auto& [key, column] : columns)
        if (key.column.table_name == table) view.insert_or_assign(key, column);
    std::size_t generated = 0;
    for (const conditional_expression& a : aggregations) {
        const auto& node = std::get<conditional_alternative<condition_tag::aggregation>>(a.storage());
        if (!node) continue;
        const auto* operand = std::get_if<identifier>(&node->operand.storage());
        // Another table's aggregate: these groups have none (no value).
        if (operand != nullptr && !operand->table_name.empty() && operand->table_name != table) continue;
        // An aggregation of an expression reads the column the grouping
        // computed for it.
        identifier qualified = operand != nullptr
                                   ? *operand
                                   : bare_column_key(table, grouped_condition_operand_name(node->operand)).column;
        qualified.table_name = table;
        const auto found = columns.find(aggregated_column_key{node->op.aggregation, qualified});
        if (found == columns.end()) continue;
        identifier name;
        name.column_name = fmt::format("..having{}", generated++);
        view.insert_or_assign(bare_column_key(table, name.column_name), found->second);
        condition = substitute_condition(condition, a, conditional_expression{std::move(name)});
    }
    if (table == multitables_name) {
        std::vector<identifier> qualified;
        having_stage_detail::collect_qualified_references(having, qualified);
        condition = having_stage_detail::read_groups_time(std::move(condition), qualified, columns);
    }
    return evaluate_condition_on_table(condition, view, table, messages);
}

std::expected<row_bitmap, zdr_error_t> evaluate_joined_having(const conditional_expression& having,
                                                              const aggregated_column_map& columns,
                                                              std::span<const std::string> tables,
                                                              std::vector<std::string>* messages)
{
    // Where an unqualified name is looked for: the merged column of several
    // tables first, then each table in turn.
    std::vector<std::string> order{std::string{multitables_name}};
    for (const std::string& table : tables)
        if (std::find(order.begin(), order.end(), table) == order.end()) order.push_back(table);
    const auto find_column = [&](aggregation_code kind, const identifier& column) {
        if (!column.table_name.empty()) return columns.find(aggregated_column_key{kind, column});
        for (const std::string& table : order) {
            identifier qualified = column;
            qualified.table_name = table;
            if (const auto found = columns.find(aggregated_column_key{kind, qualified}); found != columns.end())
                return found;
        }
        return columns.end();
    };

    // Evaluated over every table at once: a qualified reference binds to its
    // table's column, an unqualified one to a copy of the first column of
    // that name in `order`, and each aggregation to a generated unqualified
    // column.
    aggregated_column_map view = having_stage_detail::joined_row_columns(columns, order);
    // A table's own column of a name several tables share is filed under
    // that table after grouping, beside the merged column.
    std::vector<identifier> qualified;
    having_stage_detail::collect_qualified_references(having, qualified);
    for (const identifier& reference : qualified) {
        const aggregated_column_key key = bare_column_key(reference.table_name, reference.column_name);
        if (const auto found = columns.find(key); found != columns.end() && found->second)
            view.try_emplace(key, found->second);
    }
    std::vector<conditional_expression> aggregations;
    having_stage_detail::collect_aggregations(having, aggregations);
    conditional_expression condition = having;
    std::size_t generated = 0;
    for (const conditional_expression& a : aggregations) {
        const auto& node = std::get<conditional_alternative<condition_tag::aggregation>>(a.storage());
        if (!node) continue;
        const auto* operand = std::get_if<identifier>(&node->operand.storage());
        identifier column;
        if (operand != nullptr)
            column = *operand;
        else
            column.column_name = grouped_condition_operand_name(node->operand);
        const auto found = find_column(node->op.aggregation, column);
        if (found == columns.end()) continue;
        identifier name;
        name.column_name = fmt::format("..having{}", generated++);
        view.insert_or_assign(aggregated_column_key{aggregation_none, name}, found->second);
        condition = substitute_condition(condition, a, conditional_expression{std::move(name)});
    }
    condition = having_stage_detail::read_groups_time(std::move(condition), qualified, columns);
    return evaluate_condition_on_table(condition, view, std::string{}, messages);
}

namespace having_stage_detail {

// Keeps the rows of `bitmap` in every column of the map that `belongs` to
// the filtered groups; one column may stand under several keys and is
// filtered once.
template <typename Belongs>
zdr_error_t keep_rows(select_run& run, const row_bitmap& bitmap, Belongs belongs)
{
    std::set<const timestamped_column*> filtered;
    for (auto& [key, column] : run.columns) {
        if (!column || !belongs(key) || !filtered.insert(column.get()).second) continue;
        if (column->size() != bitmap.row_count) {
            run.message_sink().push_back(
                fmt::format("HAVING cannot filter column '{}' of table '{}': it is not one row per group.",
                            key.column.column_name, key.column.table_name));
            return zdr_e_internal_local;
        }
        column->filter_rows(bitmap);
    }
    return zdr_e_ok;
}

} // namespace having_stage_detail

zdr_error_t apply_having_to_table(select_run& run, const std::string& table)
{
    auto bitmap = evaluate_having(run.plan.having, run.columns, table, &run.message_sink());
    if (!bitmap) return bitmap.error();
    return having_stage_detail::keep_rows(
        run, *bitmap, [&table](const aggregated_column_key& key) { return key.column.table_name == table; });
}

zdr_error_t apply_having(select_run& run)
{
    // The groups of an ASOF JOIN are the joined rows' whatever table each
    // column was read from: one bitmap over every table's columns filters
    // them all, or one table's groups would be dropped by a condition on
    // another's.
    if (run.plan.clauses.join != join_type::inner) {
        auto bitmap = evaluate_joined_having(run.plan.having, run.columns, run.tables, &run.message_sink());
        if (!bitmap) return bitmap.error();
        return having_stage_detail::keep_rows(run, *bitmap, [](const aggregated_column_key&) { return true; });
    }
    for (const std::string& table : run.tables) {
        const zdr_error_t code = apply_having_to_table(run, table);
        if (is_failure(code)) return code;
    }
    return zdr_e_ok;
}

} // namespace zdr::query
