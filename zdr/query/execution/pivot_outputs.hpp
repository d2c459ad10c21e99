// What PIVOT makes of the select list: the outputs it leaves and the ones
// it makes per pivot value (run.reshape), and what a GROUP BY after it
// aggregates of the spread columns.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "zdr/query/execution/select_run.hpp"

namespace zdr::query::pivot_stage_detail {

// The output: what PIVOT did not consume, renumbered, then per pivot value
// (in `order`) one output per spread entry that reads a column of that
// value (`names_of`, by value); ORDER BY of a spread entry orders by each of
// its pivoted outputs.
void reshape_outputs(select_run& run, const std::vector<std::string>& texts, const std::vector<std::size_t>& order,
                     const std::vector<std::vector<std::string>>& names_of);

// A spread entry whose columns are all read under an aggregation of a
// bare column (sum(price), last(price) * 2, ...): grouped by time bucket
// after the spread, each value's aggregate in a bucket is the aggregate of
// that value's own rows there (the aggregations skip the nulls the spread
// puts at the other values' rows). Collects those (kind, column) pairs.
[[nodiscard]] bool only_aggregated_columns(const expression& e,
                                           std::vector<std::pair<aggregation_code, std::string>>& out);

// The aggregations over one column of an expression, each once, keyed for
// the spread columns' table.
void collect_pivoted_aggregates(const expression& e, std::vector<aggregated_column_key>& out);

} // namespace zdr::query::pivot_stage_detail
