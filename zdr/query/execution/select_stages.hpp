// The SELECT stages that are built, one source file each, in the driver's
// order (select_driver.cpp holds the list and when each one runs). Each
// reads and writes the run record (select_run.hpp); a failure ends the
// statement with its code and the later stages do not run.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "zdr/query/execution/select_run.hpp"
#include "zdr/query_results/column/row_bitmap.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

// find_sources_stage.cpp. Nothing to do: the tables that FIND sources found
// are tables of the plan, read by the read stage.
[[nodiscard]] zdr_error_t read_find_sources(select_run& run);

// as_tables_stage.cpp. The columns of the AS_TABLES data (as_tables_data.hpp)
// filed in the map as bare columns of the pseudo-table "$as_tables", with
// their rows' times as "$timestamp"; the rows are added to the point count.
// Refused with 0xf3000011: a PREWHERE or WHERE to evaluate or RESTRICT TO
// ("PREWHERE/WHERE/RESTRICT TO with AS_TABLES(...) are not yet
// implemented"), GROUP BY ("GROUP BY with AS_TABLES(...) is not yet
// implemented"), an aggregation ("Aggregations with AS_TABLES(...) are not
// yet implemented").
[[nodiscard]] zdr_error_t fill_as_tables(select_run& run);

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
// the nodes read are added to the point count. Several tables are read
// only with GROUP BY $table (their groups stay apart); without it the
// statement is refused (0xf3000011) before anything is read.
[[nodiscard]] zdr_error_t read_aggregated_tables(select_run& run);

// aggregated_read_stage.cpp. RESTRICT TO: the aggregated read carries it to
// the nodes, which keep the chosen row of each group before they aggregate;
// for a plain read the client restricts the rows it read (below).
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

// asof_join_stage.cpp. The ASOF JOIN, by time alone: the rows a LOOKBACK
// fetched merged into their columns first; an unqualified column that
// several tables have merged into one "$multitables" column (their types
// must agree: 0xc2000042 and "ASOF JOIN with unqualified columns does not
// work with columns of different types (see '{}')."); then every column
// laid on the join's timeline (the left table's row times for LEFT, the
// right one's for RIGHT, their union for FULL, the generated time points
// for a time-ranges join) with the values as of each time, filled or
// interpolated as the join's INTERPOLATE says (asof_fill.hpp); the columns
// of the side whose times the timeline is keep their rows (FULL keeps no
// side: a side's own row whose value is null reads the value as of its
// time, as every other joined row does). After a
// LOOKBACK the rows before each range leave again; the WHERE is then tested
// over the joined columns. `joined_times` is set: finishing makes one group
// of rows on it. An interpolation that cannot be made ends the statement
// with 0xc2000018 and its reason.
[[nodiscard]] zdr_error_t join_asof(select_run& run);

// lookback_stage.cpp. WITH LOOKBACK: before the read, the last value each
// node holds of each column the statement reads, in the window that ends
// where each range begins, kept in `lookback_rows` for the join.
[[nodiscard]] zdr_error_t fetch_lookback(select_run& run);

// client_restriction_stage.cpp. RESTRICT TO over the rows of a plain read,
// after the WHERE: per table, of the rows that share their time and the
// values of the clause's columns, the one its rule chooses (the nodes' rule);
// every column of the table keeps those rows.
[[nodiscard]] zdr_error_t restrict_rows_on_client(select_run& run);

// group_by_stage.cpp. GROUP BY computed by the client over the columns read:
// per table, its rows grouped by time bucket (the plan's duration and
// origin) and key columns, each (aggregation, column) the plan lists for it
// folded per group, and the table's entries of the map replaced by one row
// per group: "$timestamp" (the bucket starts), the key columns and the
// aggregated columns. Without a grouping nothing changes (finishing folds
// whole columns). Several tables are grouped apart, so only with GROUP BY
// $table (else 0xf3000011); covariance, correlation and slope over bare
// columns read each group's rows as arrays; an aggregation of an expression
// is folded per group from the expression's rows and filed under the
// generated column grouped_operand_name(operand); time_weighted_avg is
// refused.
[[nodiscard]] zdr_error_t group_on_client(select_run& run);

// time_buckets_stage.cpp. A time-only grouping made dense: every bucket of
// each table's fill ranges (the statement's IN RANGE, else what the cluster
// holds of the table) gets a row in each of the table's columns, with what
// the column's aggregation gives for an empty group; "$timestamp" lists the
// bucket starts. Refused (0xc2000018, nothing allocated) past
// max_filled_buckets buckets per table. With HAVING, an empty bucket is
// only made when its empty group passes it, tested at the bucket's own start
// and table as a bucket with rows is.
inline constexpr std::int64_t max_filled_buckets = 1'000'000;
[[nodiscard]] zdr_error_t fill_time_buckets(select_run& run);
// The bound alone, for one table of the plan, so that the preparation
// refuses before anything is read.
[[nodiscard]] zdr_error_t check_filled_buckets(const select_plan& plan, const select_table_read& read,
                                               std::vector<std::string>& messages);

// pivot_stage.cpp. PIVOT ON a column: the rows of every table that has the
// pivot column are grouped by its value (null values dropped; -0.0 and 0.0
// one value; texts by their bytes), and every column the spread entries of
// the select list read becomes one column per value, "{value}.{column}",
// under "$multitables", all on one time axis (the sorted union of their
// rows' times, each time as often as the column that has it most often;
// rows a value lacks are null); "$timestamp" of "$multitables" is that
// axis, and the tables' own columns leave the map. The output (run.reshape)
// is what the pivot column and the spread entries leave of the select
// list, then per value in ascending order one output per spread entry that
// reads its columns, named "{value}.{alias}" or by its rewritten text; an
// ORDER BY of a spread entry (by its alias or text) orders by its pivoted outputs
// (one key group). A value text writes a zero byte as \x00 and a backslash
// as \\. Refused: more than max_pivot_columns output columns (0xc2000018,
// before they are made), value columns whose row counts differ from the
// pivot column's (0xe3000002, "Unsupported PIVOT operation due to columns
// of different sizes"), a pivot column of an array type; more than
// max_pivot_cells values in the columns it makes (0xc2000018, before they
// are made). A PIVOT ON other than a table column (an expression, $table)
// is evaluated over each table's rows. After an ASOF JOIN the joined rows
// have one pivot column (the named table's, else the merged one, else the
// first table's that has it), which spreads every table's columns.
inline constexpr std::size_t max_pivot_columns = 10'000;
inline constexpr std::size_t max_pivot_cells = 100'000'000;
[[nodiscard]] zdr_error_t spread_pivot(select_run& run);
// After PIVOT the client's GROUP BY groups the spread columns as the rows
// of "$multitables": every aggregation over a column that the pivoted
// select list holds, by time bucket alone (PIVOT refuses key columns), its
// buckets made over every table's fill ranges.
[[nodiscard]] select_table_read pivoted_grouping(const select_run& run);

// interpolate_stage.cpp. INTERPOLATE after a time-only grouping, once its
// empty buckets are made: the missing rows of every column of each table
// (not "$timestamp" or "$table") filled by the clause's method and limit
// direction (interpolation.hpp). A method that cannot fit a column (CUBIC
// over one known row, times too close for a double) fails with 0xc2000018
// and a text naming the column. Other groupings leave the rows as they are.
[[nodiscard]] zdr_error_t interpolate_buckets(select_run& run);

// having_stage.cpp. The rows of each table's columns (one per group) whose
// group satisfies HAVING (after an ASOF JOIN, one bitmap over every
// table's columns); evaluate_having reads an aggregation of a column from
// the map entry under that aggregation. A table's groups read its own
// columns: another table's column or aggregate has no value there, as in
// WHERE. Over "$multitables" (the groups several tables were merged into) a
// table's `$timestamp` is the groups' time.
[[nodiscard]] std::expected<row_bitmap, zdr_error_t> evaluate_having(const conditional_expression& having,
                                                                     const aggregated_column_map& columns,
                                                                     const std::string& table,
                                                                     std::vector<std::string>* messages);
// The same over the groups of an ASOF JOIN, which are the joined rows'
// whatever table each column was read from: one bitmap over the columns of
// every table of `tables` and "$multitables"; a qualified reference reads
// its table's column (a table's own column of a shared name is filed under
// the table after grouping; a table's `$timestamp` the map does not hold
// apart is the groups' time), an unqualified one the merged column of that
// name, else the first table's of `tables` that has it.
[[nodiscard]] std::expected<row_bitmap, zdr_error_t> evaluate_joined_having(const conditional_expression& having,
                                                                            const aggregated_column_map& columns,
                                                                            std::span<const std::string> tables,
                                                                            std::vector<std::string>* messages);
[[nodiscard]] zdr_error_t apply_having(select_run& run);

// windows_stage.cpp. The rows every window function, LEAD and LAG sees are
// its table's rows in time order: each table's columns whose rows are out of
// time order (after a grouping, say) are put in time order together, rows
// with equal times keeping their order. The functions themselves are
// computed where finishing evaluates the select list
// (evaluation/expression/window_nodes.hpp).
[[nodiscard]] zdr_error_t order_rows_for_windows(select_run& run);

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
