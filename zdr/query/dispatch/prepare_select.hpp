// The SELECT preparation step: from the analysed statement to the plan the
// SELECT driver runs (zdr/query/execution/select_plan.hpp).
//
//   - what this version does not compute yet (GROUP BY, aggregations,
//     windows, ASOF JOIN, PIVOT, INTERPOLATE) and a select list left empty
//     never get here: analysis refuses them (analysis/select_driver.hpp);
//   - a statement restricted in time (IN RANGE or narrowed by $timestamp
//     comparisons) over a table that is not indexed by time: 0xf3000011;
//   - per table: the time ranges of its read (read_ranges), the columns it
//     fetches (the requested columns and
//     those the conditions name; special columns are not read) and the
//     condition the nodes filter on, the statement's condition rewritten
//     for the table (rewrite_condition_for_table: only ever looser, a part
//     it cannot decide there is TRUE): the client tests the whole condition
//     afterwards, so the nodes may keep more rows than it allows, never
//     fewer;
//   - what the statement asks beyond a plain read (select_clauses), which
//     tells the SELECT driver which of its stages run; aggregations analysis
//     gave the nodes go to the client instead where some table's nodes
//     would filter on a looser condition than the statement's (the nodes'
//     aggregates cannot be tested again): the tables then read the
//     aggregated columns and the client tests the condition and aggregates;
//   - the row limit of every table's read (OFFSET + LIMIT) where the rows
//     LIMIT and OFFSET keep are known before reading: no condition left for
//     the client, no clause beyond the plain read, no ORDER BY other than
//     the row time; ordered by time descending, the last rows.
#pragma once

#include "zdr/query/analysis_context.hpp"
#include "zdr/query/ast/select_statement.hpp"
#include "zdr/query/execution/select_plan.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

[[nodiscard]] zdr_error_t prepare_select(select_plan& out, const ast::parsed_select& statement,
                                         const analysis_context& analysis, std::vector<std::string>& messages);

// The ranges of one table's read: the statement's restriction (empty for
// none) clamped to what the cluster holds of the table (`held`, null when
// the estimate knows nothing of it). Empty: the whole time line; a single
// empty range when nothing of the table lies in the restriction.
[[nodiscard]] std::vector<time::time_range> read_ranges(const zdr::time::interval_list& restriction,
                                                        const table_range* held);

} // namespace zdr::query
