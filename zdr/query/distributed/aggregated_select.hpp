// The aggregated read of a SELECT (aggregated_reads.hpp) in one request
// round: per table, every node gets an aggregated select (152) over the
// table's ranges, with the table's WHERE as filter condition (first
// condition true; the pushed condition, by which the nodes drop groups, is
// HAVING where a node holds whole groups, else true: monotone_condition.hpp),
// the RESTRICT TO settings, one output per asked
// aggregation (numbered from 0, parameter 0, the column's type, index and
// symbol table), the bucket length and the GROUP BY columns (their index
// and name).
//
// Checks before anything is sent, each with its message in `messages`: a
// GROUP BY or RESTRICT TO column the table does not have (0xb1000039), an
// aggregation kind the nodes cannot merge (0xf3000011). An aggregation of a
// column the table does not have is not asked of it (another table of the
// statement has it) and has no entry in `results`.
//
// Replies, per node in order:
//   "entry not found"  the node holds nothing of the table: passed over
//   other failures     fail the round
//   unknown client id  kernel error 6
//   content            varint point count, then the aggregated body
//                      (partial_aggregates.hpp), bounded before use
// Every node's reply is checked before it is kept; a reply that fails a
// check fails the statement with 0xa3000031 and the check's text:
//   - the group-map kind is the one the GROUP BY columns give (0 without
//     columns; one column: 1 string and blob, 2 double, 3 int64 and symbol,
//     4 timestamp; several: 5), so every node's groups merge key by key;
//   - every state is one the aggregation's kernel merges (or empty), a sum
//     the one of the column's type;
//   - no count is negative; a t-digest's compression is not 0; a q-digest's
//     node ids lie in its tree (1 to twice its size).
// Aggregations a node reports beside those asked are dropped.
//
// Once every node answered, each table's replies are merged per aggregation
// group by group under the kind's kernel (aggregated_select_merge.hpp): with
// GROUP BY columns and no time buckets through one flat table of groups
// found by hash, else as a binary tree of sorted group maps (level L merges
// reply i + L into reply i). Without time buckets and GROUP BY columns the
// groups of every aggregation are folded in time order into one (the nodes
// answer adjacent_count and sum_of_abs_changes with a group per span of rows
// that lie next to each other in time).
#pragma once

#include <string>
#include <vector>

#include "zdr/query/aggregated_reads.hpp"
#include "zdr/query/distributed/statement_ring.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::client {
class handle;
}

namespace zdr::query {

[[nodiscard]] zdr_error_t fetch_aggregated_tables(client::handle& h, aggregated_read& read,
                                                  std::vector<std::string>& messages,
                                                  const chord::ring_vector* statement_ring = nullptr);

// The check of one state of a node's reply for aggregation `kind` over a
// column of table type `column_type` (-1: not known): the text of what is
// wrong with it, or empty. Sums and products hold the double sum (10) over
// double columns and the int64 sum (11) over int64 ones: the other one of
// the two would merge as a value of the wrong kind.
[[nodiscard]] std::string check_reply_state(zdr::aggregation_type kind, const aggregation::partial_result& state,
                                            std::int8_t column_type = -1);
// The same check of a state read straight into a group's state.
[[nodiscard]] std::string check_reply_state(zdr::aggregation_type kind, const aggregation::group_state& state,
                                            std::int8_t column_type = -1);

// The group-map kind the GROUP BY columns of these table types give.
[[nodiscard]] std::uint8_t group_kind_of(const std::vector<grouping_column>& keys) noexcept;

} // namespace zdr::query
