#include "zdr/query/evaluation/expression/statistic_nodes.hpp"

#include <memory>

#include "zdr/log/log.hpp"
#include "zdr/query/evaluation/expression/grouped_operands.hpp"
#include "zdr/query/evaluation/expression/two_column_statistics.hpp"
#include "zdr/query/expression/print.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

namespace {

// Grouped on the client, an operand that is an expression over the rows
// comes as one array of its rows per group, computed with the groups (the
// rows are gone by now); otherwise it is evaluated here.
table_column_list statistic_operand(const expression_context& context, const expression& operand,
                                    zdr::aggregation_type kind)
{
    if (kind != zdr::aggregation_type::time_weighted_avg && !std::holds_alternative<identifier>(operand.storage())) {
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
    if (a.size() != b.size()) {
        log::detail::log_message(log::level::error, "Got invalid expression at '{}'", expression_to_string(node));
        throw_api_exception(zdr_e_invalid_query);
    }
    series_statistic statistic = nullptr;
    switch (kind) {
    case zdr::aggregation_type::covariance: statistic = series_covariance; break;
    case zdr::aggregation_type::correlation: statistic = series_correlation; break;
    case zdr::aggregation_type::slope: statistic = series_slope; break;
    default: statistic = series_time_weighted_average; break;
    }
    const statement_facts facts = context.columns.facts();
    table_column_list result;
    result.reserve(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        std::shared_ptr<timestamped_column> x = a[i].column;
        std::shared_ptr<timestamped_column> y = b[i].column;
        auto out = std::make_shared<timestamped_column>(result_type::double_value, kind);
        if (x && y) {
            if (kind == zdr::aggregation_type::time_weighted_avg && !facts.ranges.empty()) {
                x = std::make_shared<timestamped_column>(*x);
                y = std::make_shared<timestamped_column>(*y);
                extend_time_weighted_series(*x, *y, facts.ranges);
            }
            apply_two_column_statistic(statistic, *out, *x, *y);
        }
        result.push_back({merge_operand_tables(a[i].table, b[i].table), std::move(out)});
    }
    return result;
}

} // namespace zdr::query
