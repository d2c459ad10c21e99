#include "zdr/query/evaluation/expression/statistic_nodes.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "zdr/log/log.hpp"
#include "zdr/query/evaluation/expression/grouped_operands.hpp"
#include "zdr/query/evaluation/expression/two_column_statistics.hpp"
#include "zdr/query/expression/print.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

namespace {

// Grouped on the client, an operand (a column, or an expression over the
// rows) comes as one array of its rows per group, computed with the groups
// (the rows are gone by now, and a GROUP BY key column's own name holds one
// value per group); otherwise it is evaluated here.
table_column_list statistic_operand(const expression_context& context, const expression& operand,
                                    zdr::aggregation_type kind)
{
    if (kind != zdr::aggregation_type::time_weighted_avg) {
        identifier grouped;
        grouped.column_name = grouped_operand_name(operand);
        table_column_list found;
        for (const table_identity& table : context.columns.tables())
            if (auto column = context.columns.resolve(table, no_aggregation_kind, grouped))
                found.push_back({table, std::move(column)});
        if (!found.empty()) return found;
    }
    return evaluate_expression(context, operand);
}

bool of_one_table(const table_column& e)
{
    return e.table.name != no_table().name && e.table.name != multi_tables().name;
}

struct operand_pair {
    table_identity table;
    std::shared_ptr<timestamped_column> x, y;
};

const table_column* entry_of(const table_column_list& list, const std::string& table)
{
    const auto it =
        std::find_if(list.begin(), list.end(), [&](const table_column& e) { return e.table.name == table; });
    return it == list.end() ? nullptr : &*it;
}

// The operands' entries paired. Entries of single tables pair by table:
// every table of the statement once, in its order, and a table that lacks
// an operand (or both) pairs with nothing there, so that its statistic has
// no value, as a plain select shows a column the table lacks as null (entry
// by entry would pair one table's rows with another's). Entries of no table
// or of merged tables pair entry by entry; their counts must agree, as a
// single value is not spread over the rows of several tables. After an
// ASOF JOIN (`joined`) every table's columns lie on the joined rows, row
// for row: an operand of one table pairs with one of another entry by
// entry too.
std::vector<operand_pair> pair_operands(const expression& node, const table_column_list& a, const table_column_list& b,
                                        std::span<const table_identity> tables, bool joined)
{
    std::vector<operand_pair> pairs;
    const bool by_table = !joined && !(a.empty() && b.empty()) && std::all_of(a.begin(), a.end(), of_one_table) &&
                          std::all_of(b.begin(), b.end(), of_one_table);
    if (by_table) {
        std::vector<table_identity> order{tables.begin(), tables.end()};
        for (const auto* list : {&a, &b})
            for (const table_column& e : *list)
                if (std::none_of(order.begin(), order.end(),
                                 [&](const table_identity& t) { return t.name == e.table.name; }))
                    order.push_back(e.table);
        for (const table_identity& table : order) {
            const table_column* x = entry_of(a, table.name);
            const table_column* y = entry_of(b, table.name);
            pairs.push_back({x != nullptr ? x->table : table, x != nullptr ? x->column : nullptr,
                             y != nullptr ? y->column : nullptr});
        }
        return pairs;
    }
    if (a.size() != b.size()) {
        const std::string text = expression_to_string(node);
        log::detail::log_message(log::level::error, "Got invalid expression at '{}'", text);
        throw_api_exception(zdr_e_invalid_query,
                            fmt::format("Cannot pair the operands of '{}': one gives {} value column(s) and the other "
                                        "{}; a single value does not pair with the rows of several tables.",
                                        text, a.size(), b.size()));
    }
    for (std::size_t i = 0; i < a.size(); ++i)
        pairs.push_back({merge_operand_tables(a[i].table, b[i].table), a[i].column, b[i].column});
    return pairs;
}

} // namespace

table_column_list statistic_node(const expression_context& context, const expression& node, const expression& left,
                                 const expression& right, zdr::aggregation_type kind)
{
    // Grouped on the client: one average per group, computed with the
    // groups (each over its bucket).
    if (kind == zdr::aggregation_type::time_weighted_avg) {
        identifier grouped;
        grouped.column_name = expression_to_string(node);
        table_column_list found;
        for (const table_identity& table : context.columns.tables())
            if (auto column = context.columns.resolve(table, static_cast<std::uint8_t>(kind), grouped))
                found.push_back({table, std::move(column)});
        if (!found.empty()) return found;
    }
    table_column_list a = statistic_operand(context, left, kind);
    table_column_list b = statistic_operand(context, right, kind);
    const std::vector<operand_pair> pairs =
        pair_operands(node, a, b, context.columns.tables(), context.columns.facts().joins_tables);
    series_statistic statistic = nullptr;
    switch (kind) {
    case zdr::aggregation_type::covariance: statistic = series_covariance; break;
    case zdr::aggregation_type::correlation: statistic = series_correlation; break;
    case zdr::aggregation_type::slope: statistic = series_slope; break;
    default: statistic = series_time_weighted_average; break;
    }
    const statement_facts facts = context.columns.facts();
    table_column_list result;
    result.reserve(pairs.size());
    for (const operand_pair& pair : pairs) {
        std::shared_ptr<timestamped_column> x = pair.x;
        std::shared_ptr<timestamped_column> y = pair.y;
        auto out = std::make_shared<timestamped_column>(result_type::double_value, kind);
        if (x && y) {
            if (kind == zdr::aggregation_type::time_weighted_avg && !facts.ranges.empty()) {
                x = std::make_shared<timestamped_column>(*x);
                y = std::make_shared<timestamped_column>(*y);
                extend_time_weighted_series(*x, *y, facts.ranges);
            }
            apply_two_column_statistic(statistic, *out, *x, *y);
        } else {
            // A table without one of the operands: its one row has no value.
            std::get<double_values>(out->values)
                .push_back(zdr::null_timespec, std::numeric_limits<double>::quiet_NaN());
        }
        result.push_back({pair.table, std::move(out)});
    }
    return result;
}

} // namespace zdr::query
