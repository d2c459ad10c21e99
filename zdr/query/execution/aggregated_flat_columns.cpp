#include "zdr/query/execution/aggregated_flat_columns.hpp"

#include "zdr/network/call_deadline.hpp"
#include "zdr/query/result_utilities.hpp"
#include "zdr/query_results/operations/column_aggregation.hpp"

namespace zdr::query::aggregated_read_detail {

// "$timestamp" and "$table" of a flat filing's `rows` rows, all at the null
// timestamp: every row the same time and the same name, so both columns
// share one vector of row times and the name is one read-only buffer.
void file_flat_times_and_names(select_run& run, const std::string& table, std::size_t rows)
{
    const zdr::timespec at = zdr::null_timespec;
    row_times row_time;
    row_time.assign(rows, at);
    auto times = make_timestamped_column(result_type::timestamp);
    auto names = make_timestamped_column(result_type::string);
    const buffer_handle name = make_buffer_from_bytes(table.data(), table.size());
    auto* time_rows = std::get_if<timestamp_values>(&times->values);
    auto* name_rows = std::get_if<buffer_values>(&names->values);
    if (time_rows != nullptr && name_rows != nullptr) {
        time_rows->timestamps = row_time;
        time_rows->values.assign(rows, at);
        name_rows->timestamps = row_time;
        name_rows->values.assign(rows, name);
    } else {
        network::deadline_check deadline;
        for (std::size_t i = 0; i < rows; ++i) {
            deadline.step();
            times->append_value_at_end(at, value_cell::of_timestamp(at));
            names->append_value_at_end(at, value_cell::of_bytes(table.data(), table.size()));
        }
    }
    run.columns.insert_or_assign(bare_column_key(table, "$timestamp"), std::move(times));
    run.columns.insert_or_assign(bare_column_key(table, "$table"), std::move(names));
}

// The column of each aggregation's finished values, `rows` long, and the
// step that finishes its states.
void open_flat_value_columns(const aggregated_table_read& read, std::size_t aggregations, std::size_t rows,
                             std::vector<std::shared_ptr<timestamped_column>>& values,
                             std::vector<aggregation::finalize_step>& steps)
{
    values.reserve(aggregations);
    for (std::size_t a = 0; a < aggregations; ++a) {
        const merged_aggregate& r = read.results[a];
        const std::uint8_t kind = static_cast<std::uint8_t>(r.key.aggregation);
        const std::int32_t type = aggregation_result_column_type(kind, result_type_of_table_type(r.column_type));
        values.push_back(std::make_shared<timestamped_column>(type, kind));
        values.back()->reserve(rows);
        const aggregation::aggregation_record* record = aggregation::find_aggregation_record(kind);
        steps.push_back(record != nullptr ? record->finalize : aggregation::finalize_step::none);
    }
}

// The column of each GROUP BY column, `rows` long, and its result type.
void open_flat_key_columns(const aggregated_table_read& read, std::size_t rows,
                           std::vector<std::shared_ptr<timestamped_column>>& key_columns,
                           std::vector<std::int32_t>& key_types)
{
    for (const grouping_column& g : read.keys) {
        key_types.push_back(result_type_of_table_type(g.type));
        key_columns.push_back(make_timestamped_column(key_types.back()));
        key_columns.back()->reserve(rows);
    }
}

// The filled aggregation and GROUP BY columns, filed under the table.
void file_flat_columns(select_run& run, const std::string& table, const aggregated_table_read& read,
                       std::vector<std::shared_ptr<timestamped_column>>& values,
                       std::vector<std::shared_ptr<timestamped_column>>& key_columns)
{
    for (std::size_t a = 0; a < values.size(); ++a) {
        const merged_aggregate& r = read.results[a];
        run.columns.insert_or_assign(
            aggregated_column_key{r.key.aggregation, identifier{table, r.key.column.column_name}},
            std::move(values[a]));
    }
    for (std::size_t j = 0; j < key_columns.size(); ++j)
        run.columns.insert_or_assign(bare_column_key(table, read.keys[j].name), std::move(key_columns[j]));
}

} // namespace zdr::query::aggregated_read_detail
