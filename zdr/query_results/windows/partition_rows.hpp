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
//   row_partitions p = partition_rows(keys, times of the column);
//   const window_partitions view = p.view();
//   run_window(frame, &view, column, out);   // or shift_rows, number_rows
//
// The layout is window_kernels.hpp's (partitions_of_groups over the group
// index). Cost: one pass to group, two over the group index; no sort.
#pragma once

#include <cstddef>
#include <span>

#include "zdr/query_results/column/timestamped_column.hpp"
#include "zdr/query_results/grouping/group_by.hpp"
#include "zdr/query_results/windows/window_kernels.hpp"

namespace zdr::query::windows {

// The partitions of the rows, with the group of each row beside them.
struct row_partitions {
    grouping::row_groups groups; // empty for one partition of every row
    partition_layout layout;

    // What the window kernels, shift_rows and number_rows take; the group
    // index lets them walk the rows in order instead of by the permutation.
    [[nodiscard]] window_partitions view() const noexcept { return {layout.permutation, layout.ends, groups.rows()}; }
};

// Partitions the rows (times[i], key values at row i) by the key columns; no
// key column: one partition of every row (none for no rows). Throws
// zdr::api_exception: zdr_e_incompatible_type for an array key column,
// zdr_e_invalid_argument for a key column with fewer rows than `times`,
// zdr_e_overflow past the grouping's row limit (2^32 - 1 rows).
[[nodiscard]] row_partitions partition_rows(std::span<const timestamped_column* const> keys,
                                            std::span<const zdr::timespec> times);

} // namespace zdr::query::windows
