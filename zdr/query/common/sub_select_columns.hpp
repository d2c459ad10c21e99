// Columns of the sub-selects of a SELECT list: for every row of a result
// group one time range, whose aggregate of another table's column the
// cluster computes; the answers become one more column of the group.
//
// For each sub-select output, in list order, and each result group, in key
// order:
//   ranges     one per row of the group's first column: begin and end are
//              the sub-select's literals, or the row's value of the group's
//              first plain column of that name (a timestamp column), or
//              begin plus the interval (calendar-aware); a range whose
//              begin lies after its end is swapped
//   request    the aggregates of the column over the ranges, in one request
//              per node (cluster_operations::fetch_column_aggregates); its
//              failure fails the statement unchanged
//   column     one row per range, in range order, at the null timestamp;
//              its type follows the aggregation: count kinds give a count,
//              means and dispersions a double, the $timestamp forms a
//              timestamp, the rest the column's own value type
// A group whose first column has no rows gets no column and asks nothing.
// A bound column the group lacks, or one that is not a timestamp column or
// has fewer rows than the group's first column, fails the statement with
// 0xc2000042 and "Range bound '{}' of a subquery is not a timestamp column
// of the result.".
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "zdr/query/aggregate_reads.hpp"
#include "zdr/query/client_function.hpp"
#include "zdr/query/expression/sub_select.hpp"
#include "zdr/query/result/output_column.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

class cluster_operations;

// One sub-select of the select list, with what analysis knows of its column.
struct sub_select_source {
    const client_function* output = nullptr; // its expression is the sub-select
    std::string table;                       // the table it reads
    std::int8_t column_type = 0;             // the table column's type, 0 to 5
};

// The result column type of an aggregation over a column of value type
// `value_type` (result column type codes; -1 when there is none).
[[nodiscard]] std::int32_t sub_select_result_type(zdr::aggregation_type aggregation, std::int8_t table_column_type);

// One range per row: begin and end from the bound columns' rows (`begins`,
// `ends`; null where the bound is a literal or an interval), swapped when
// the begin lies after the end. Both columns hold at least `rows` rows.
void sub_select_row_ranges(const sub_select& s, std::size_t rows, const column_vector<zdr::timespec>* begins,
                           const column_vector<zdr::timespec>* ends, std::vector<aggregation_item>& items);

// The aggregates of the sub-select's column of `table` (type `column_type`)
// over the ranges, one row per range in range order at the null timestamp.
// A node's refusal fails with the node's code and leaves its text in
// `messages`.
[[nodiscard]] zdr_error_t fetch_sub_select_column(cluster_operations& cluster, const sub_select& s,
                                                  const std::string& table, std::int8_t column_type,
                                                  std::vector<aggregation_item> items,
                                                  std::shared_ptr<timestamped_column>& out,
                                                  std::vector<std::string>& messages);

[[nodiscard]] zdr_error_t append_sub_select_columns(cluster_operations& cluster,
                                                    std::span<const sub_select_source> sources, result_map& groups,
                                                    std::vector<std::string>& messages);

} // namespace zdr::query
