// The last stage of a SELECT: the select list evaluated over the columns the
// earlier stages left, filed by table into the result groups.
//
//   evaluate   each visible or hidden item of the select list, in list
//              order, through the expression evaluator; each resulting
//              column is filed under its table's name ("$multitables" for
//              values combined from several tables, "$none" for values of
//              no table)
//   table      beside aggregations, a value of the table alone ($table)
//              takes the rows of the group's first other column (its
//              aggregated rows), not one row per row read
//   pad        within one group, columns shorter than the longest get null
//              rows at the null timestamp (a column shared by two items is
//              padded once)
//   "$none"    every other group gets its own copy of each non-empty
//              table-less column, shaped to the group's first column (its
//              row times, the first value repeated); "$none" itself is
//              then dropped unless it is the only group
//   time zone  with a zone other than UTC, the values of timestamp columns
//              are shifted to it; no zone means UTC
#pragma once

#include <list>
#include <span>
#include <string>
#include <vector>

#include "zdr/query/evaluation/expression/expression_columns.hpp"
#include "zdr/query/execution/aggregated_column_map.hpp"
#include "zdr/query/expression/client_function.hpp"
#include "zdr/query/result/output_column.hpp"
#include "zdr/sys/result_code.hpp"
#include "zdr/time/ranges.hpp"

namespace date {
class time_zone;
}

namespace zdr::query {

class cluster_operations;

struct finish_inputs {
    const std::list<client_function>& outputs;
    const aggregated_column_map& columns;
    // The statement's tables in order; each one's bare columns are what its
    // references read.
    std::span<const std::string> tables;
    // Null: UTC.
    const date::time_zone* zone = nullptr;
    // Where lookup() reads its entries; null: lookups are not available.
    const table_value_columns::lookup_reader* lookups = nullptr;
    // Where a failure's text goes; null: it is dropped.
    std::vector<std::string>* messages = nullptr;
    // Where $api_version and $server_version are read; null: absent.
    cluster_operations* cluster = nullptr;
    // An ASOF JOIN's timeline: every column lies on it, "$timestamp" and
    // "$table" read it, the "$multitables" columns are the merged ones, and
    // the result is one group. Null without a join.
    const row_times* joined = nullptr;
    // The statement's time ranges (IN RANGE, narrowed by its comparisons of
    // $timestamp), ascending; empty or the whole time line: none. A
    // time-weighted average of the rows runs from the first begin to the
    // last end.
    std::span<const time::time_range> ranges{};
};

// Fills `out` (emptied first). A failure of the evaluator is returned with
// `out` empty.
[[nodiscard]] zdr_error_t finish_select(result_map& out, const finish_inputs& inputs);

// Shifts the values of every timestamp column of `groups` to `zone`; a null
// zone or UTC changes nothing.
void convert_result_to_zone(result_map& groups, const date::time_zone* zone);

} // namespace zdr::query
