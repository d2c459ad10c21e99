#include <cstdint>
#include <memory>
#include <variant>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "zdr/query/analysis/expression_operands.hpp"
#include "zdr/query/execution/select_stages.hpp"
#include "zdr/query/expression/print.hpp"
#include "zdr/query_results/grouping/group_by.hpp"

namespace zdr::query {

namespace group_by_stage_detail {

std::shared_ptr<timestamped_column> find_column(const aggregated_column_map& columns, const aggregated_column_key& key)
{
    const auto found = columns.find(key);
    return found == columns.end() ? nullptr : found->second;
}

// Replaces every entry of `table` in the map by `grouped`.
void replace_table_columns(aggregated_column_map& columns, const std::string& table, aggregated_column_map&& grouped)
{
    boost::unordered::erase_if(columns, [&table](const auto& entry) { return entry.first.column.table_name == table; });
    for (auto& [key, column] : grouped) columns.insert_or_assign(key, std::move(column));
}

zdr_error_t group_table(select_run& run, const select_table_read& read)
{
    const select_grouping& g = run.plan.grouping;
    const grouping::time_grouping time{g.duration, g.origin};
    const auto times = find_column(run.columns, bare_column_key(read.table, "$timestamp"));
    if (!times) return zdr_e_internal_local;
    const auto& timestamps = std::visit([](const auto& s) -> const row_times& { return s.timestamps; }, times->values);

    std::vector<std::shared_ptr<timestamped_column>> keys;
    std::vector<const timestamped_column*> key_pointers;
    for (const std::string& name : read.group_keys) {
        auto key = find_column(run.columns, bare_column_key(read.table, name));
        if (!key) {
            run.message_sink().push_back(fmt::format("GROUP BY column '{}' was not read from table '{}'.", name, read.table));
            return zdr_e_internal_local;
        }
        key_pointers.push_back(key.get());
        keys.push_back(std::move(key));
    }
    const grouping::row_groups groups =
        grouping::group_rows(time, std::span<const zdr::timespec>{timestamps.data(), timestamps.size()}, key_pointers);
    const std::vector<zdr::timespec> out_times = grouping::bucket_times(groups, time);

    aggregated_column_map grouped;
    grouped.insert_or_assign(bare_column_key(read.table, "$timestamp"), grouping::bucket_column(groups, out_times));
    for (std::size_t k = 0; k < keys.size(); ++k)
        grouped.insert_or_assign(bare_column_key(read.table, read.group_keys[k]),
                                 grouping::key_column(groups, *keys[k], out_times));
    for (const aggregated_column_key& key : read.aggregates) {
        const auto values = find_column(run.columns, {aggregation_none, key.column});
        if (!values) {
            run.message_sink().push_back(
                fmt::format("Column '{}' was not read from table '{}'.", key.column.column_name, read.table));
            return zdr_e_internal_local;
        }
        grouping::grouped_column states{key.aggregation, values->type};
        states.update(groups.rows(), *values);
        grouped.insert_or_assign(key, grouping::result_column(states, groups.size(), out_times));
    }
    replace_table_columns(run.columns, read.table, std::move(grouped));
    return zdr_e_ok;
}

// A select item the grouped columns cannot give per group: an aggregation
// over an expression, or a two-column statistic (they read the rows).
const expression* per_row_aggregate(const expression& e)
{
    const std::uint8_t tag = e.tag();
    if (tag == value_tag::aggregation) {
        const auto& node = std::get<expression_alternative<value_tag::aggregation>>(e.storage());
        if (node && !std::holds_alternative<identifier>(node->operand.storage())) return &e;
        return nullptr;
    }
    if (tag == value_tag::covariance || tag == value_tag::correlation || tag == value_tag::slope ||
        tag == value_tag::time_weighted_avg)
        return &e;
    if (tag == value_tag::sub_select) return nullptr;
    const expression* found = nullptr;
    for_each_operand(e, [&found](const expression& operand) {
        if (found == nullptr) found = per_row_aggregate(operand);
    });
    return found;
}

} // namespace group_by_stage_detail

zdr_error_t group_on_client(select_run& run)
{
    // Without GROUP BY the aggregations fold whole columns as the select
    // list is finished.
    if (!run.plan.grouping.groups()) return zdr_e_ok;
    for (const client_function& item : *run.plan.outputs) {
        if (const expression* e = group_by_stage_detail::per_row_aggregate(item.expression)) {
            run.message_sink().push_back(
                fmt::format("'{}' with GROUP BY is not supported yet.", expression_to_string(*e)));
            return zdr_e_not_implemented;
        }
    }
    for (const select_table_read& read : run.plan.tables) {
        const zdr_error_t code = group_by_stage_detail::group_table(run, read);
        if (is_failure(code)) return code;
    }
    return zdr_e_ok;
}

} // namespace zdr::query
