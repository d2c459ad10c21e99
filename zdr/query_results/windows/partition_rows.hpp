// The rows of a column split by PARTITION BY keys, for the window functions
// that restart in every partition (LEAD, LAG, ROW_NUMBER, the window kernels).
//
// The partitions are the groups of the GROUP BY grouping step
// (grouping/group_by.hpp, keys only, no time bucket): values compare as the
// engine's equality does and the nulls of a key column form one partition.
// Within a partition the rows keep their order in the column (a stable
// counting sort of the row-to-group index), so a column read in time order
// is walked in time order, equal timestamps in the order the rows came.
//
//   partition_layout p = partition_rows(keys, column.size());
//   run_window(frame, &p.view(), column, out);   // or shift_rows, number_rows
//
// The layout is window_kernels.hpp's (partitions_of_groups over the group
// index). Cost: one pass to group, two over the group index; no sort.
#pragma once

#include <cstddef>
#include <span>

#include "zdr/query_results/column/timestamped_column.hpp"
#include "zdr/query_results/windows/window_kernels.hpp"

namespace zdr::query::windows {

// Partitions `row_count` rows by the key columns (row i of each key column
// belongs to row i). No key column: one partition of every row (none for no
// rows). Throws zdr::api_exception: zdr_e_incompatible_type for an array key
// column, zdr_e_invalid_argument for a key column with fewer rows than
// `row_count`, zdr_e_overflow past the grouping's row limit.
[[nodiscard]] partition_layout partition_rows(std::span<const timestamped_column* const> keys, std::size_t row_count);

} // namespace zdr::query::windows
