// The result columns of a merged flat table filed column by column (when
// its rows cannot go straight into the result's cells): each aggregation's
// column of finished values, each GROUP BY column, and the "$timestamp" and
// "$table" columns, all one row per group.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zdr/aggregation/state/aggregation_records.hpp"
#include "zdr/query/aggregated_reads.hpp"
#include "zdr/query/execution/select_run.hpp"

namespace zdr::query::aggregated_read_detail {

// "$timestamp" and "$table" of `rows` rows at the null timestamp.
void file_flat_times_and_names(select_run& run, const std::string& table, std::size_t rows);

// The column of each aggregation's finished values, `rows` long, and the
// step that finishes its states.
void open_flat_value_columns(const aggregated_table_read& read, std::size_t aggregations, std::size_t rows,
                             std::vector<std::shared_ptr<timestamped_column>>& values,
                             std::vector<aggregation::finalize_step>& steps);

// The column of each GROUP BY column, `rows` long, and its result type.
void open_flat_key_columns(const aggregated_table_read& read, std::size_t rows,
                           std::vector<std::shared_ptr<timestamped_column>>& key_columns,
                           std::vector<std::int32_t>& key_types);

// The filled aggregation and GROUP BY columns, filed under the table.
void file_flat_columns(select_run& run, const std::string& table, const aggregated_table_read& read,
                       std::vector<std::shared_ptr<timestamped_column>>& values,
                       std::vector<std::shared_ptr<timestamped_column>>& key_columns);

} // namespace zdr::query::aggregated_read_detail
