// The time-weighted average a client GROUP BY computes per group: of a
// bare value column, or of an expression over the rows, over the rows'
// times ("$timestamp").
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "zdr/query/execution/select_run.hpp"
#include "zdr/query_results/grouping/group_by.hpp"

namespace zdr::query::group_by_stage_detail {

// A time-weighted average the groups compute: of a bare value column, or
// of an expression over the rows, over the rows' times. The value operand.
const expression* weighted_value_operand(const expression& e);

// The time-weighted averages of `e` and its operands the groups compute,
// each once.
void collect_weighted_averages(const expression& e, std::vector<const expression*>& out);

// The time-weighted average of each group. With time buckets every
// group's series covers its bucket [start, start + width): it opens with
// the last value known before the bucket (of the same key values: the
// previous bucket of that key carries it on, nothing before the first) and
// holds its own last value to the bucket's end. Without time buckets a
// group's series covers the statement's time ranges, from the begin of the
// first to the end of the last: the stretch before its first row counts
// with no value and its last row's value is held to the end. Without time
// ranges (or with the whole time line) it runs from its first row to its
// last.
std::shared_ptr<timestamped_column> weighted_averages(const grouping::row_groups& groups,
                                                      const grouping::row_groups& series,
                                                      std::span<const zdr::timespec> times,
                                                      const timestamped_column& values, const select_grouping& g,
                                                      std::span<const zdr::timespec> out_times);

// The time-weighted averages of the select list over the rows of `table`,
// each filed as {time_weighted_avg, table.text} in `grouped`. `key_columns`
// are the table's GROUP BY columns (a key's series runs across its
// buckets); `out_times` the groups' row times.
void add_weighted_averages(const select_run& run, const std::string& table, const grouping::row_groups& groups,
                           std::span<const zdr::timespec> row_times,
                           std::span<const timestamped_column* const> key_columns,
                           std::span<const zdr::timespec> out_times, aggregated_column_map& grouped);

} // namespace zdr::query::group_by_stage_detail
