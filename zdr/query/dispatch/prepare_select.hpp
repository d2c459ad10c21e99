// The SELECT preparation step: from the analysed statement to the plan the
// SELECT driver runs (zdr/query/execution/select_plan.hpp).
//
//   - a statement analysis left without a select list, and what this
//     version does not compute yet (GROUP BY, aggregations,
//     windows, ASOF JOIN, PIVOT, INTERPOLATE): 0xf3000011 with
//     "{feature} is not supported yet." rather than a wrong result;
//   - a statement restricted in time (IN RANGE or narrowed by $timestamp
//     comparisons) over a table that is not indexed by time: 0xf3000011;
//   - per table: the columns its read fetches (the requested columns and
//     those the conditions name; special columns are not read) and the
//     condition the nodes filter on, which is the statement's condition
//     only when every column it names belongs to that table, else TRUE:
//     the client tests the whole condition afterwards, so the nodes may
//     keep more rows than it allows, never fewer.
#pragma once

#include "zdr/query/analysis_context.hpp"
#include "zdr/query/ast/select_statement.hpp"
#include "zdr/query/execution/select_plan.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

[[nodiscard]] zdr_error_t prepare_select(select_plan& out, const ast::parsed_select& statement,
                                         const analysis_context& analysis, std::vector<std::string>& messages);

// The condition the nodes of `table` are sent: `condition` itself when each
// of its column references is a column of the table (qualified with the
// table's name or alias, or unqualified), `$timestamp` included; TRUE
// otherwise.
[[nodiscard]] conditional_expression node_condition_for_table(const conditional_expression& condition,
                                                              const statement_table& table);

} // namespace zdr::query
