// The per-row sub-selects of a WHERE, computed after the read: for each row
// of the table its range bounds name, one range (the row's bound values, a
// literal, or the begin plus an interval; swapped when the begin lies after
// the end), all of them asked in one column-aggregate request. The answers
// become one more column of that table in the column map, keyed by the
// sub-select's printed form (no column name starts with "("), which the
// client condition binds the sub-select's leaves to. The rows of another
// table have no value for it, so a comparison with it holds for none of
// them.
//
// A bound column the map lacks, or one that is not a timestamp column, or
// shorter than the table's rows: 0xc2000042 and "Range bound '{}' of a
// subquery is not a timestamp column of the result.". The request's failure
// is returned unchanged.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "zdr/query/execution/aggregated_column_map.hpp"
#include "zdr/query/execution/select_plan.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

class cluster_operations;

// The key under which the values of `selection` for the rows of `row_table` are held.
[[nodiscard]] aggregated_column_key condition_sub_select_key(const std::string& row_table, const sub_select& selection);

// Adds one column per sub-select; `added` receives the keys, for the caller
// to erase once the condition was tested.
[[nodiscard]] zdr_error_t add_condition_sub_select_columns(cluster_operations& cluster,
                                                           std::span<const condition_sub_select> selections,
                                                           aggregated_column_map& columns,
                                                           std::vector<aggregated_column_key>& added,
                                                           std::vector<std::string>& messages);

} // namespace zdr::query
