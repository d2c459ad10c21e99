// The ways a client GROUP BY runs, named once: which one a statement takes
// follows from what the stages before it recorded in the run (the read
// folded the groups, PIVOT spread or grouped the rows, an ASOF JOIN laid
// them on one timeline) and from the plan.
#pragma once

#include "zdr/query/execution/select_run.hpp"

namespace zdr::query {

enum class group_path {
    // The read folded the groups as the rows arrived: nothing is left to do.
    folded_by_read,
    // PIVOT grouped the rows by the GROUP BY's time buckets itself.
    pivot_grouped,
    // After PIVOT the rows are the spread columns of one table, grouped as
    // that table.
    pivoted,
    // After an ASOF JOIN with GROUP BY key columns: the joined rows are
    // grouped as one table's.
    joined_keys,
    // The groups of all the tables make one set (merges_table_groups): their
    // rows are merged into one table's, then grouped.
    merged_tables,
    // Each table grouped apart.
    per_table,
    // Neither GROUP BY nor HAVING: finishing folds whole columns (of the
    // merged rows when the tables' groups make one set).
    whole_columns,
};

// The path `run` takes through the GROUP BY stage.
[[nodiscard]] group_path choose_group_path(const select_run& run) noexcept;

} // namespace zdr::query
