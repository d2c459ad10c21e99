// The operands a client GROUP BY reads from a table's rows rather than from
// its grouped columns: aggregations of expressions, the operands of the
// two-column statistics (given per group as arrays of the group's rows), and
// the items the groups cannot compute at all.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "zdr/query/execution/select_run.hpp"
#include "zdr/query_results/grouping/group_by.hpp"

namespace zdr::query::group_by_stage_detail {

std::shared_ptr<timestamped_column> find_column(const aggregated_column_map& columns, const aggregated_column_key& key);

// After an ASOF JOIN whose rows are grouped as one table's
// ("$multitables"), the name under which that table holds one table's own
// column of a name several tables share (the merged column holds the name
// itself). Generated names begin with "..", as no column the statement
// reads does.
std::string own_column_name(const std::string& table, const std::string& name);

// Whether `table` is the joined rows' one table of such a grouping.
bool joined_rows_table(const select_run& run, const std::string& table);

// The aggregations of an expression (not of a bare column) in the select
// list, each once: (kind, operand).
void collect_expression_aggregations(const expression& e, std::vector<std::pair<aggregation_code, expression>>& out);

// The operand's rows for `table`, evaluated over that table's columns as
// read (before grouping); null when the table gives it no column of its
// rows. Over the joined rows' one table, a reference that names a table's
// own column reads it there. Only the table's own plain columns take part: the tables grouped
// before it hold their groups' results under the same names (an
// array_accum column would stand in for a plain one of its name), and
// evaluating the operand over those would fail or read groups as rows.
std::shared_ptr<timestamped_column> operand_rows(const select_run& run, const std::string& table,
                                                 const expression& operand, std::size_t rows);

// An operand with one value per row of its table: an expression over the
// table's columns without an aggregation, a window or a sub-select in it.
// Its rows are evaluated before grouping and grouped like a column's.
bool row_operand(const expression& e);

bool two_column_statistic(std::uint8_t tag);

// The operands of the two-column statistics (covariance, correlation,
// slope) that are bare columns, each once: each is given per group as an
// array of its rows, which the statistic reads under the operand's grouped
// name (grouped_operand_name), so that a GROUP BY key column (one value per
// group under its own name) or an array_accum of the same column is not
// read in its place.
void collect_statistic_operands(const expression& e, std::vector<expression>& out);

// The operands of those statistics that are expressions over the rows, each
// once: their rows are given per group as arrays too, under the name the
// statistic looks them up by (grouped_operand_name).
void collect_statistic_expressions(const expression& e, std::vector<expression>& out);

// One double array per group with the group's rows in row order; a null
// number or time is NaN, so that the two operands of a statistic stay
// paired row by row.
std::shared_ptr<timestamped_column> group_arrays(const grouping::row_groups& groups, const timestamped_column& values,
                                                 std::span<const zdr::timespec> times);

// The statistics' operands of `table` as one array per group, each filed
// as {array_accum, table.grouped_operand_name(operand)} in `grouped`.
// `rows`: the table's row count; `out_times`: the groups' row times.
void add_statistic_arrays(const select_run& run, const std::string& table, const grouping::row_groups& groups,
                          std::size_t rows, std::span<const zdr::timespec> out_times, aggregated_column_map& grouped);

// A select item the grouped columns cannot give per group: an aggregation
// over an expression, or a two-column statistic (they read the rows).
const expression* per_row_aggregate(const expression& e);

} // namespace zdr::query::group_by_stage_detail
