// How the read stage asks the cluster for one table of the plan, shared by
// its roads (read_stage.cpp, filtered_read.cpp).
#pragma once

#include "zdr/query/execution/select_plan.hpp"
#include "zdr/query/table_reads.hpp"

namespace date {
class time_zone;
}

namespace zdr::query {

// The read of one table of the plan: "$timestamp", then its columns each
// once; the table's condition for the nodes, its ranges (every row a table
// can hold when the plan has none), what the cluster holds of it, and the
// plan's row limit and order.
void prepare_table_read(const select_plan& plan, const select_table_read& table, table_read& read);

// For a statement whose result rows are the rows of its one table as read,
// the position among `read`'s columns of each output column, in output
// order (cells.sources); false for any other statement. That is: no
// condition left for the client (unless `condition_tested` says the rows
// come already tested), no HAVING, no RESTRICT TO, no sub-select, no PIVOT,
// UTC, and every item of the select list shown and a bare reference to a
// column the read returns (or "$timestamp"), so that the expression
// evaluator would hand the read's column on as it is, or to "$table",
// which it would show as the table's name in every row.
[[nodiscard]] bool direct_output_sources(const select_plan& plan, const date::time_zone* zone, const table_read& read,
                                         table_read_cells& cells, bool condition_tested = false);

} // namespace zdr::query
