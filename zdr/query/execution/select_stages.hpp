// The SELECT stages that are built, one source file each, in the driver's
// order (select_driver.cpp holds the list and when each one runs). Each
// reads and writes the run record (select_run.hpp); a failure ends the
// statement with its code and the later stages do not run.
#pragma once

#include "zdr/query/execution/select_run.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

// read_stage.cpp. Every table of the plan read once through the cluster
// port, all of them in one go (their columns, each once, and "$timestamp";
// the condition projected onto each table for its nodes), the columns filed
// in the map as bare columns of their tables, `tables` set; the rows the
// nodes read are added to the point count. The first failing read ends it.
//
// With `rows`, a statement that shows its one table's columns as read (no
// condition left for the client, no sub-select, UTC, every item shown and a
// bare column of the table or "$timestamp") has its rows written there
// straight from the replies, as the result table's cells in output column
// order; they are those the result assembly would build from `output`, and
// the stages after the read have nothing left to do (select_run::rows_done).
[[nodiscard]] zdr_error_t read_plain_tables(select_run& run);

// aggregated_read_stage.cpp. The aggregations of the select list computed
// by the nodes of every table (per table those over its columns, each once),
// grouped by the plan's bucket length and GROUP BY columns and merged key by
// key across the nodes (aggregated_reads.hpp); filed into the map as
// {kind, table.column} columns with one row per group, beside the GROUP BY
// columns as bare columns with the group's value on each row, every column
// of a table on the same groups in the same order; `tables` set; the rows
// the nodes read are added to the point count.
[[nodiscard]] zdr_error_t read_aggregated_tables(select_run& run);

// aggregated_read_stage.cpp. RESTRICT TO: the aggregated read carries it to
// the nodes, which keep the chosen row of each group before they aggregate;
// a plain read does not yet (0xf3000011, "RESTRICT TO is not supported
// yet.").
[[nodiscard]] zdr_error_t carry_restriction(select_run& run);

// lookups_stage.cpp. Sets the reader through which lookup() in the select
// list reads its entries (lookups.hpp): every evaluation of a lookup reads
// its entries in one grouped request, and a failed read fails the
// expression with its code. Runs only where messages are kept, the failed
// conversions being reported there.
[[nodiscard]] zdr_error_t set_lookup_reader(select_run& run);

// client_condition_stage.cpp. The whole WHERE tested per table on the
// client (client_condition.hpp); the nodes may have kept more rows than it
// allows, never fewer. The per-row sub-selects of the condition are computed
// first (condition_sub_selects.hpp) and their columns leave the map after.
[[nodiscard]] zdr_error_t filter_by_where(select_run& run);

// finish_stage.cpp. The select list evaluated over the map and filed by
// table into `output` (finish_select.hpp), in UTC: the zone shift is a
// stage of its own, after the sub-select columns whose ranges read the
// result's timestamps.
[[nodiscard]] zdr_error_t finish_output(select_run& run);

// sub_select_stage.cpp. The columns of the select list's sub-selects added
// to every result group (sub_select_columns.hpp); a failure empties
// `output`.
[[nodiscard]] zdr_error_t add_sub_select_columns(select_run& run);

// time_zone_stage.cpp. The timestamp values of `output` shifted to the
// run's zone (nothing for UTC).
[[nodiscard]] zdr_error_t shift_output_to_zone(select_run& run);

} // namespace zdr::query
