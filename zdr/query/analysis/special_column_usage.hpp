// Which operators of a select list may take the special columns `$timestamp`
// and `$table`, whether aggregations nest, whether a lookup names a valid
// type, whether a window's PARTITION BY columns are selected, and whether
// the `$timestamp`-based statistics meet a general table.
//
// Each entry of the expanded select list is visited node by node; a node
// yields a code (the first failing one of its operands, else the last
// operand's) and the class of what it derives from (special_column_class.hpp,
// except that `$api_version` and `$server_version` count as ordinary here).
//   unary operators      refuse a `$table` operand
//   lookup               a SYMBOL type: "Invalid lookup type: {}" 0xc2000018;
//                        a `$timestamp` operand: 0xf3000011
//   aggregations         nested: "Invalid nested aggregation: {}"; over
//                        `$timestamp` only count, first and last (and not
//                        on a general table: "Could not find column
//                        '$timestamp'.", 0xb1000039); never over `$table`
//   covariance,          refuse special operands; with slope and the
//   correlation          time-weighted average refused on general tables
//                        ("'{}' uses $timestamp and is not supported on
//                        general tables.", 0xf3000011)
//   binary operators     `$table` beside an aggregation over several tables
//                        without GROUP BY $table: "Cannot combine
//                        aggregation with $table special column without
//                        GROUP BY $table"
//   windows              "PARTITION BY column '{}' is not present in SELECT
//                        clause."
// The refusals of special operands read "Cannot apply '{}' on special column
// '{}'." (0xc2000042). The step stops at the first failing entry; a refused
// operand does not stop its parent's own check.
#pragma once

#include "zdr/query/analysis_context.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

[[nodiscard]] zdr_error_t check_special_column_usage(analysis_context& context, bool group_by_table);

} // namespace zdr::query
