#include "zdr/query/execution/finish_select.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include <date/tz.h>

#include "zdr/network/call_deadline.hpp"
#include "zdr/query/ast/time_ranges.hpp"
#include "zdr/query/cluster_operations.hpp"
#include "zdr/query/evaluation/expression/execute_expression.hpp"
#include "zdr/query/evaluation/expression/fit_to_timestamps.hpp"
#include "zdr/query/execution/lookups.hpp"
#include "zdr/query/expression/contains_aggregation.hpp"
#include "zdr/query/expression/expression.hpp"
#include "zdr/query_results/operations/conversions.hpp"

namespace zdr::query {

namespace finish_select_detail {

constexpr const char* no_table_key = "$none";

table_value_columns columns_by_table(const finish_inputs& inputs)
{
    table_value_columns columns;
    for (const std::string& table : inputs.tables) {
        for (const auto& [key, column] : inputs.columns) {
            if (!column || key.column.table_name != table || !key.column.path.empty()) continue;
            columns.add(table, key.column.column_name, column, static_cast<std::uint8_t>(key.aggregation));
        }
    }
    if (inputs.joined != nullptr) {
        // The merged columns, and a table's own columns where the joined
        // rows were grouped as one table's: read by their table's name.
        for (const auto& [key, column] : inputs.columns) {
            if (!column || !key.column.path.empty()) continue;
            const std::string& table = key.column.table_name;
            if (std::find(inputs.tables.begin(), inputs.tables.end(), table) != inputs.tables.end()) continue;
            columns.add_unlisted(table, key.column.column_name, column, static_cast<std::uint8_t>(key.aggregation));
        }
        columns.set_joined_timestamps(*inputs.joined);
    }
    return columns;
}

// The ranges as the evaluation sees them: none when they are the whole time
// line, which restricts nothing.
std::vector<time::time_range> restricting_ranges(std::span<const time::time_range> ranges)
{
    if (is_whole_time_line(ranges)) return {};
    return {ranges.begin(), ranges.end()};
}

void pad_group(std::vector<output_column>& group)
{
    std::size_t longest = 0;
    bool uneven = false;
    for (const output_column& entry : group) {
        if (!entry.column) continue;
        const std::size_t n = entry.column->size();
        if (n != longest) {
            uneven = uneven || longest != 0;
            longest = std::max(longest, n);
        }
    }
    if (!uneven) return;
    // One column may stand behind several items (the same column selected
    // twice): it is padded once.
    std::set<const timestamped_column*> padded;
    for (output_column& entry : group) {
        if (!entry.column || !padded.insert(entry.column.get()).second) continue;
        for (std::size_t n = entry.column->size(); n < longest; ++n)
            entry.column->insert_value_ordered(zdr::null_timespec, value_cell::null());
    }
}

// A value of the table alone ($table, or an expression of it and
// constants); a sub-select is a column of its own.
bool table_constant(const expression& value)
{
    return value.tag() != value_tag::sub_select && is_per_table_constant(value);
}

bool bare_table_column(const expression& value)
{
    const auto* column = std::get_if<identifier>(&value.storage());
    return column != nullptr && column->table_name.empty() && column->path.empty() && column->column_name == "$table";
}

// A count of what the table lacks counts no row: 0 on each of its
// aggregated rows (the rows it has hold no value of a column it lacks).
void add_counts_of_nothing(std::vector<output_column>& group, const std::list<client_function>& outputs,
                           const timestamped_column& rows)
{
    for (const client_function& item : outputs) {
        const auto* node = std::get_if<unary_node<expression, aggregation_op>>(&item.expression.storage());
        if (node == nullptr || *node == nullptr || (*node)->op.aggregation != aggregation_count) continue;
        if (std::any_of(group.begin(), group.end(), [&item](const output_column& e) { return e.function == item; }))
            continue;
        auto none = make_timestamped_column(result_type::count);
        std::visit(
            [&](const auto& model_store) {
                for (const zdr::timespec& at : model_store.timestamps)
                    none->append_value_at_end(at, value_cell::of_int64(0, code_of(result_type::count)));
            },
            rows.values);
        group.push_back({item, std::move(none)});
    }
}

// The table's name on each of its aggregated rows, for each bare $table
// item the group has no rows of.
void name_table_rows(const std::string& table, std::vector<output_column>& group,
                     const std::list<client_function>& outputs, const timestamped_column& rows)
{
    for (const client_function& item : outputs) {
        if (!bare_table_column(item.expression)) continue;
        const auto filed = std::find_if(group.begin(), group.end(), [&item](const output_column& entry) {
            return entry.column && entry.function == item;
        });
        if (filed != group.end() && !filed->column->empty()) continue;
        auto named = make_timestamped_column(result_type::string);
        named->reserve(rows.size());
        std::visit(
            [&](const auto& model_store) {
                for (const zdr::timespec& at : model_store.timestamps)
                    named->append_value_at_end(at, value_cell::of_bytes(table.data(), table.size()));
            },
            rows.values);
        if (filed != group.end())
            filed->column = std::move(named);
        else
            group.push_back({item, std::move(named)});
    }
}

// Beside aggregations a table's rows are its aggregated rows, not the rows
// read: a value of the table alone takes the rows of the group's first
// other column (its times, its value repeated), as the table-less values
// do, never one row per row read beside aggregates padded with nulls.
void fit_table_constants(const std::string& table, std::vector<output_column>& group,
                         const std::list<client_function>& outputs)
{
    const output_column* model = nullptr;
    for (const output_column& entry : group) {
        if (entry.column && !table_constant(entry.function.expression)) {
            model = &entry;
            break;
        }
    }
    std::shared_ptr<timestamped_column> rows = model != nullptr ? model->column : nullptr;
    if (rows == nullptr) {
        // A table with none of the aggregated columns (a table that lacks
        // every operand) has one aggregated row all the same: its name
        // beside aggregates without value.
        rows = std::make_shared<timestamped_column>(result_type::double_value);
        std::get<double_values>(rows->values).push_back(zdr::null_timespec, std::numeric_limits<double>::quiet_NaN());
    }
    add_counts_of_nothing(group, outputs, *rows);
    for (output_column& entry : group) {
        if (!entry.column || entry.column->empty() || !table_constant(entry.function.expression)) continue;
        // The column may stand behind other items and other groups.
        auto copy = std::make_shared<timestamped_column>(*entry.column);
        fit_to_timestamps(*copy, *rows);
        entry.column = std::move(copy);
    }
    // A table without rows read has no $table of its own (or an empty
    // one); beside its aggregates (a count of 0, an average of nothing) it
    // is still named.
    if (table == multi_tables().name) return;
    name_table_rows(table, group, outputs, *rows);
}

void merge_table_less_columns(result_map& groups)
{
    const auto none = groups.find(no_table_key);
    if (none == groups.end()) return;
    for (auto& [key, group] : groups) {
        if (key == no_table_key || group.empty() || !group.front().column) continue;
        const timestamped_column& model = *group.front().column;
        for (const output_column& entry : none->second) {
            if (!entry.column || entry.column->empty()) continue;
            auto copy = std::make_shared<timestamped_column>(*entry.column);
            fit_to_timestamps(*copy, model);
            group.push_back({entry.function, std::move(copy)});
        }
    }
    if (groups.size() > 1) groups.erase(none);
}

} // namespace finish_select_detail

void convert_result_to_zone(result_map& groups, const date::time_zone* zone)
{
    if (zone == nullptr) return;
    const date::time_zone* utc = nullptr;
    try {
        utc = date::locate_zone("Etc/UTC");
    } catch (const std::exception&) {
        utc = nullptr;
    }
    if (zone == utc) return;
    for (auto& [key, group] : groups) {
        for (output_column& entry : group) {
            if (!entry.column || entry.column->type != code_of(result_type::timestamp)) continue;
            entry.column = convert_to_time_zone(*entry.column, *zone);
        }
    }
}

zdr_error_t finish_select(result_map& out, const finish_inputs& inputs)
{
    using namespace finish_select_detail;
    out.clear();
    table_value_columns columns = columns_by_table(inputs);
    columns.set_statement_ranges(restricting_ranges(inputs.ranges));
    if (inputs.lookups != nullptr) columns.set_lookup_reader(*inputs.lookups);
    if (cluster_operations* cluster = inputs.cluster)
        columns.set_server_sources([cluster] { return cluster->api_version(); },
                                   [cluster] { return cluster->server_status(); });

    // Lookups whose key is the same for every row are read once, before
    // the rows are evaluated.
    std::vector<prepared_lookup> prepared;
    if (inputs.lookups != nullptr) {
        std::vector<std::string> dropped;
        std::vector<std::string>& messages = inputs.messages != nullptr ? *inputs.messages : dropped;
        if (const zdr_error_t e = prepare_lookups(prepared, inputs.outputs, columns, *inputs.lookups, messages);
            is_failure(e))
            return e;
        if (!prepared.empty())
            columns.set_prepared_lookups([&prepared](const expression& operand, const table_identity& table) {
                return find_prepared_lookup_value(prepared, operand, table.name);
            });
    }

    result_map groups;
    for (const client_function& item : inputs.outputs) {
        // Each item of the select list is a block of the call's work.
        network::check_call_deadline();
        expression_result evaluated = execute_expression(item.expression, columns, false);
        if (is_failure(evaluated.code)) {
            if (inputs.messages != nullptr && !evaluated.message.empty())
                inputs.messages->push_back(std::move(evaluated.message));
            return evaluated.code;
        }
        for (table_column& named : evaluated.columns) {
            if (!named.column) continue;
            // Joined columns share one timeline: one group of rows.
            const std::string& group =
                inputs.joined != nullptr && named.table.name != no_table_key ? multi_tables().name : named.table.name;
            groups[group].push_back({item, std::move(named.column)});
        }
    }
    const bool aggregated = std::any_of(inputs.outputs.begin(), inputs.outputs.end(), [](const client_function& item) {
        return contains_aggregation(item.expression);
    });
    for (auto& [key, group] : groups) {
        if (key == no_table_key) continue;
        if (aggregated) fit_table_constants(key, group, inputs.outputs);
        pad_group(group);
    }
    merge_table_less_columns(groups);
    convert_result_to_zone(groups, inputs.zone);
    out = std::move(groups);
    return zdr_e_ok;
}

} // namespace zdr::query
