// Cluster-side aggregates of one column: every node computes one partial
// aggregation result per item over its own rows, and the client merges them
// item by item.
//
// Checks, in order (nothing is sent when one fails): an expected type above
// 5: 0xe3000002; an invalid handle: 0xc200001c; the column's lookup through
// the table description (its own code: 0xb1000008 no table, 0xb1000039 no
// column); the column's type must be the expected one, a blob and a string
// standing in for each other: 0xb1000022; every item's aggregation must be
// supported on the column's type (common/aggregation_supported.hpp):
// 0xf3000011.
//
// Request, one per node: the aggregates of one column over ranges
// (client/bodies/table_reads.hpp; 114 double, 113 blob and string, 121 int64
// and symbol, 123 timestamp), one item per aggregation asked.
// Reply: varint count, then that many partial results; a count other than
// the number of items is a bad reply (chord error 4). See
// aggregate_consumer.hpp for the merge. A node that answers with an error
// fails the call with its code, and `refusal` gets the text of
// node_refusal.hpp (the table, each aggregation asked once, the error).
#pragma once

#include "zdr/query/aggregate_reads.hpp"
#include "zdr/query/distributed/statement_ring.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::client {
class handle;
}

namespace zdr::query {

[[nodiscard]] zdr_error_t fetch_column_aggregates(client::handle& h, column_aggregates& request,
                                                  const chord::ring_vector* statement_ring = nullptr);

} // namespace zdr::query
