// The ways a client GROUP BY runs, named once: which one a statement takes
// follows from what the stages before it recorded in the run (the read
// folded the groups, PIVOT spread or grouped the rows, an ASOF JOIN laid
// them on one timeline) and from the plan.
#pragma once

#include <string>
#include <vector>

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
    // After an ASOF JOIN of several tables: the joined rows are grouped as
    // one table's.
    joined_rows,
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

// The tables whose columns the map holds, those of the run's table list
// first: after an ASOF JOIN's rows were grouped as one table's, the joined
// rows' table and the tables whose own columns were filed under their names
// beside it. The stages after the grouping give each the same buckets.
[[nodiscard]] std::vector<std::string> tables_in_map(const select_run& run);

} // namespace zdr::query
