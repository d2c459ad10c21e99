/*
 * Refuses operands whose type an aggregation does not take, and spreads a constant operand over
 * the rows of each table so that it can be folded like a column. constant_over_rows finds a
 * table's rows through its $timestamp column, evaluates the operand at most once and gives the
 * value to constant_on_rows for each table. An empty list tells the caller to evaluate the operand
 * itself.
 */
#include "zdr/query/evaluation/expression/aggregated_operands.hpp"

#include <optional>

#include <fmt/format.h>

#include "zdr/query/common/aggregation_supported.hpp"
#include "zdr/query/evaluation/expression/fit_to_timestamps.hpp"
#include "zdr/query/expression/constant_operand.hpp"
#include "zdr/query/expression/print.hpp"
#include "zdr/query_results/column/result_rules.hpp"
#include "zdr/sys/result_code.hpp"
#include "zdr/util/kernel_types.hpp"

namespace zdr::query {

void check_aggregated_values(std::uint8_t kind, std::int32_t type, const expression& operand)
{
    const std::optional<kernel::column_type> values = column_type_of_values(type);
    if (!values) return;
    const auto aggregation = static_cast<zdr::aggregation_type>(kind);
    if (aggregation_supported(aggregation, static_cast<std::int8_t>(*values))) return;
    throw_api_exception(zdr_e_incompatible_type,
                        fmt::format("Unsupported aggregation: {}({}).", zdr::aggregation_type_name(aggregation),
                                    expression_to_string(operand)));
}

std::shared_ptr<timestamped_column> constant_on_rows(const timestamped_column& constant, const timestamped_column& rows)
{
    if (rows.empty() || constant.empty()) return std::make_shared<timestamped_column>(constant.type);
    // Works on a copy, because fit_to_timestamps changes its argument and the same constant serves
    // the next table too.
    auto out = std::make_shared<timestamped_column>(constant);
    fit_to_timestamps(*out, rows);
    return out;
}

table_column_list constant_over_rows(const expression_context& context, const expression& operand)
{
    if (!reads_no_row(operand)) return {};
    table_column_list out;
    table_column_list constant;
    static const identifier times{"$timestamp"};
    for (const table_identity& table : context.columns.tables()) {
        const std::shared_ptr<timestamped_column> rows = context.columns.resolve(table, no_aggregation_kind, times);
        // Only a null column skips the table. One without rows still gets an entry, with an empty
        // column of the constant's type.
        if (!rows) continue;
        if (constant.empty()) constant = evaluate_expression(context, operand);
        if (constant.empty() || !constant.front().column) return {};
        out.push_back({table, constant_on_rows(*constant.front().column, *rows)});
    }
    return out;
}

} // namespace zdr::query
