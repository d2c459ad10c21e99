// The plain SELECT: every table read from the cluster, the whole condition
// tested on the client, the select list evaluated and filed by table.
//
//   1. a PREWHERE or WHERE that folded to FALSE, no select list or no table:
//      no rows, nothing read
//   2. each table read once through the query port (its columns, each once,
//      and "$timestamp"), with the condition projected onto it for the
//      nodes; its columns go into the map as bare columns of the table
//   3. the whole WHERE evaluated per table on the client (the nodes may have
//      kept more rows than it allows, never fewer)
//   4. finishing (finish_select.hpp), with the columns of sub-selects
//      (sub_select_columns.hpp) added before the time-zone shift
//
// ORDER BY, OFFSET and LIMIT are applied by the result assembly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zdr/query/execution/aggregated_column_map.hpp"
#include "zdr/query/execution/select_plan.hpp"
#include "zdr/query/result/output_column.hpp"
#include "zdr/query/result/query_result.hpp"
#include "zdr/sys/result_code.hpp"

namespace date {
class time_zone;
}

namespace zdr::query {

class cluster_operations;

// Step 2: reads every table of `plan` into `columns`; adds the rows the
// nodes read to `point_count`. The first failing read ends it.
[[nodiscard]] zdr_error_t read_select_tables(cluster_operations& cluster, const select_plan& plan,
                                             aggregated_column_map& columns, std::uint64_t& point_count);

// Steps 1 to 4. `output` is left empty for a statement without rows.
// Messages for the user go to `messages` when given. With `messages`,
// lookup() in the select list reads its entries through `cluster` (and
// reports failed conversions there); without, a lookup is not available.
//
// With `rows`, a statement that shows its one table's columns as read (no
// condition left for the client, no sub-select, UTC, every item shown and a
// bare column of the table or "$timestamp") has its rows written there
// straight from the replies, as the result table's cells in output column
// order (no column names), with `output` left empty; the rows are those the
// result assembly would build from `output`.
[[nodiscard]] zdr_error_t run_plain_select(cluster_operations& cluster, const select_plan& plan,
                                           const date::time_zone* zone, result_map& output, std::uint64_t& point_count,
                                           std::vector<std::string>* messages = nullptr,
                                           std::optional<query_result>* rows = nullptr);

} // namespace zdr::query
