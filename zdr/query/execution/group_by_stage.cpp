#include <algorithm>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <memory>
#include <variant>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "zdr/query/analysis/expression_operands.hpp"
#include "zdr/query/evaluation/expression/execute_expression.hpp"
#include "zdr/query/evaluation/expression/expression_columns.hpp"
#include "zdr/query/evaluation/expression/grouped_operands.hpp"
#include "zdr/query/execution/select_stages.hpp"
#include "zdr/query/expression/condition_rewrites.hpp"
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

// The aggregations of an expression (not of a bare column) in the select
// list, each once: (kind, operand).
void collect_expression_aggregations(const expression& e, std::vector<std::pair<aggregation_code, expression>>& out)
{
    if (e.tag() == value_tag::aggregation) {
        const auto& node = std::get<expression_alternative<value_tag::aggregation>>(e.storage());
        if (node && !std::holds_alternative<identifier>(node->operand.storage())) {
            const bool known = std::any_of(out.begin(), out.end(), [&](const auto& entry) {
                return entry.first == node->op.aggregation && entry.second == node->operand;
            });
            if (!known) out.emplace_back(node->op.aggregation, node->operand);
        }
        return;
    }
    if (e.tag() == value_tag::sub_select) return;
    for_each_operand(e, [&out](const expression& operand) { collect_expression_aggregations(operand, out); });
}

// The operand's rows for `table`, evaluated over the columns read (before
// grouping); null when the table gives it no column of its rows.
std::shared_ptr<timestamped_column> operand_rows(const select_run& run, const std::string& table,
                                                 const expression& operand, std::size_t rows)
{
    table_value_columns columns;
    for (const std::string& name : run.tables)
        for (const auto& [key, column] : run.columns)
            if (column && key.column.table_name == name && key.column.path.empty())
                columns.add(name, key.column.column_name, column, static_cast<std::uint8_t>(key.aggregation));
    const table_column_list values = evaluate_expression(expression_context{columns, false}, operand);
    for (const table_column& entry : values)
        if (entry.table.name == table && entry.column && entry.column->size() == rows) return entry.column;
    return nullptr;
}

std::shared_ptr<timestamped_column> table_name_column(const std::string& table, std::span<const zdr::timespec> times)
{
    auto out = std::make_shared<timestamped_column>(result_type::string);
    out->reserve(times.size());
    for (const zdr::timespec& t : times) out->append_value_at_end(t, value_cell::of_bytes(table.data(), table.size()));
    return out;
}

// The operands of the two-column statistics (covariance, correlation,
// slope) that are bare columns: each is given per group as an array of its
// rows, which the statistic reads.
void collect_statistic_operands(const expression& e, std::vector<std::string>& out)
{
    const std::uint8_t tag = e.tag();
    if (tag == value_tag::covariance || tag == value_tag::correlation || tag == value_tag::slope) {
        for_each_operand(e, [&out](const expression& operand) {
            if (const auto* c = std::get_if<identifier>(&operand.storage()); c && c->path.empty())
                if (std::find(out.begin(), out.end(), c->column_name) == out.end()) out.push_back(c->column_name);
        });
        return;
    }
    if (tag == value_tag::sub_select) return;
    for_each_operand(e, [&out](const expression& operand) { collect_statistic_operands(operand, out); });
}

// One double array per group with the group's rows in row order; a null
// row is NaN, so that the two operands of a statistic stay paired row by
// row.
std::shared_ptr<timestamped_column> group_arrays(const grouping::row_groups& groups, const timestamped_column& values,
                                                 std::span<const zdr::timespec> times)
{
    std::vector<column_vector<double>> per_group(groups.size());
    const auto rows = groups.rows();
    std::visit(
        [&](const auto& store) {
            using V = typename std::remove_cvref_t<decltype(store)>::value_type;
            for (std::size_t i = 0; i < rows.size() && i < store.values.size(); ++i) {
                double v = std::numeric_limits<double>::quiet_NaN();
                if constexpr (std::is_same_v<V, std::int64_t>) {
                    if (store.values[i] != std::numeric_limits<std::int64_t>::min())
                        v = static_cast<double>(store.values[i]);
                } else if constexpr (std::is_same_v<V, double>) {
                    v = store.values[i];
                } else if constexpr (std::is_same_v<V, zdr::timespec>) {
                    if (!zdr::is_null(store.values[i]))
                        v = static_cast<double>(store.values[i].tv_sec * 1'000'000'000 + store.values[i].tv_nsec) / 1e9;
                } else {
                    throw_api_exception(zdr_e_incompatible_type,
                                        "A two-column statistic over string, blob or array values is not supported.");
                }
                per_group[rows[i]].push_back(v);
            }
        },
        values.values);
    auto out = std::make_shared<timestamped_column>(result_type::double_array, zdr::aggregation_type::array_accum);
    auto& store = std::get<double_array_values>(out->values);
    store.reserve(groups.size());
    for (std::size_t g = 0; g < groups.size(); ++g)
        store.push_back(times[g], std::make_shared<const column_vector<double>>(std::move(per_group[g])));
    return out;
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
    // The table's name on every group's row (finishing would otherwise
    // give it once per distinct row time).
    grouped.insert_or_assign(bare_column_key(read.table, "$table"), table_name_column(read.table, out_times));
    for (std::size_t k = 0; k < keys.size(); ++k)
        grouped.insert_or_assign(bare_column_key(read.table, read.group_keys[k]),
                                 grouping::key_column(groups, *keys[k], out_times));
    // Every store first, then one pass over the rows for all of them (a
    // value column read by several stores comes from memory once).
    std::vector<grouping::grouped_column> stores;
    std::vector<std::shared_ptr<timestamped_column>> store_values;
    stores.reserve(read.aggregates.size());
    for (const aggregated_column_key& key : read.aggregates) {
        auto values = find_column(run.columns, {aggregation_none, key.column});
        if (!values) {
            run.message_sink().push_back(
                fmt::format("Column '{}' was not read from table '{}'.", key.column.column_name, read.table));
            return zdr_e_internal_local;
        }
        stores.emplace_back(key.aggregation, values->type);
        store_values.push_back(std::move(values));
    }
    std::vector<std::pair<aggregation_code, expression>> computed;
    for (const client_function& item : *run.plan.outputs) collect_expression_aggregations(item.expression, computed);
    // The computed ones that read rows of this table, by their place in
    // `computed`.
    std::vector<std::size_t> computed_stores(computed.size(), stores.size() + computed.size());
    for (std::size_t c = 0; c < computed.size(); ++c) {
        auto values = operand_rows(run, read.table, computed[c].second, timestamps.size());
        if (!values) continue; // nothing of this table: the aggregation reads no value here
        computed_stores[c] = stores.size();
        stores.emplace_back(computed[c].first, values->type);
        store_values.push_back(std::move(values));
    }
    {
        std::vector<grouping::grouped_column*> store_pointers;
        std::vector<const timestamped_column*> value_pointers;
        for (std::size_t i = 0; i < stores.size(); ++i) {
            store_pointers.push_back(&stores[i]);
            value_pointers.push_back(store_values[i].get());
        }
        grouping::update_together(store_pointers, value_pointers, groups.rows());
    }
    for (std::size_t a = 0; a < read.aggregates.size(); ++a)
        grouped.insert_or_assign(read.aggregates[a], grouping::result_column(stores[a], groups.size(), out_times));
    for (std::size_t c = 0; c < computed.size(); ++c) {
        if (computed_stores[c] >= stores.size()) continue;
        const expression& operand = computed[c].second;
        const aggregation_code kind = computed[c].first;
        auto column = grouping::result_column(stores[computed_stores[c]], groups.size(), out_times);
        // HAVING names it by the operand's condition form.
        if (const auto form = to_conditional_expression(operand))
            grouped.insert_or_assign(
                aggregated_column_key{kind, bare_column_key(read.table, grouped_condition_operand_name(*form)).column},
                column);
        grouped.insert_or_assign(aggregated_column_key{kind, bare_column_key(read.table, grouped_operand_name(operand)).column},
                                 std::move(column));
    }

    std::vector<std::string> operands;
    for (const client_function& item : *run.plan.outputs) collect_statistic_operands(item.expression, operands);
    for (const std::string& name : operands) {
        const auto values = find_column(run.columns, bare_column_key(read.table, name));
        if (!values) continue; // the table lacks it: the statistic reads no value there
        grouped.insert_or_assign(aggregated_column_key{zdr::aggregation_type::array_accum,
                                                       bare_column_key(read.table, name).column},
                                 group_arrays(groups, *values, out_times));
    }
    replace_table_columns(run.columns, read.table, std::move(grouped));
    return zdr_e_ok;
}

// A select item the grouped columns cannot give per group: an aggregation
// over an expression, or a two-column statistic (they read the rows).
const expression* per_row_aggregate(const expression& e)
{
    const std::uint8_t tag = e.tag();
    if (tag == value_tag::aggregation) return nullptr;
    if (tag == value_tag::covariance || tag == value_tag::correlation || tag == value_tag::slope) {
        // Over bare columns they read each group's rows as arrays.
        bool bare = true;
        for_each_operand(e, [&bare](const expression& operand) {
            bare = bare && std::holds_alternative<identifier>(operand.storage());
        });
        return bare ? nullptr : &e;
    }
    if (tag == value_tag::time_weighted_avg) return &e;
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
    // Groups of several tables merged into one set are not built here: per
    // table they would be answered apart, which is not what was asked.
    if (run.plan.tables.size() > 1 && !run.plan.grouping.by_table) {
        run.message_sink().push_back("GROUP BY over several tables without GROUP BY $table is not supported yet when "
                                     "the client aggregates.");
        return zdr_e_not_implemented;
    }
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
