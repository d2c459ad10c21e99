// The table-range estimate: for every table a statement reads, the time span
// of its rows and the start times of the shards the cluster holds, asked of
// every node in one request round.
//
// Per table (index i in the order given, tables whose name begins with '$'
// left out) every node gets two requests:
//   range select (152)  the aggregations first($timestamp) and
//                       last($timestamp) over [1970, 5000), conditions true,
//                       no restriction (code 21, column type 255); each
//                       output with the parameter 3600000 and the column
//                       type descriptor (3, -1, no name)
//   shard list (192)    the table name with its zero byte
// Replies are matched to their table and kind by their client id.
//
// Replies, per node in order:
//   "entry not found" (kernel 1, persistence 1)   skipped; the node's later
//                                                 replies are still read
//   any other failure                             fails the round
//   an unknown client id                          "index out of range while
//                                                 fetching tables range:
//                                                 {}/{}", kernel error 6
//   range select                                  varint point count, then
//                                                 the aggregated body
//                                                 (partial_aggregates.hpp);
//                                                 first and last count only
//                                                 as one time-only group
//                                                 holding a timestamp point
//   shard list                                    varint count, then signed
//                                                 varints
// A body that does not decode logs "could not deserialize entry: {}" and
// fails the round.
//
// Merging: the earliest first and the latest end over all nodes (end = last
// + 1 ns, except for the null and the largest timestamp), the sorted union
// of the shard lists. A failed round logs "could not estimate the table
// range, performance might suffer: {}" and leaves the caller's map as it
// was; a successful one replaces it, every table that got requests present
// (empty when no node reported anything). The estimate fails when the
// requests cannot be built (an empty ring: 0xd2000012) and when the round
// timed out (0xd200000a): the statement's time-out is used up then.
#pragma once

#include <vector>

#include "zdr/query/distributed/statement_ring.hpp"
#include "zdr/query/table_listing.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::client {
class handle;
}

namespace zdr::query {

[[nodiscard]] zdr_error_t estimate_tables_range(client::handle& h, const std::vector<listed_table>& tables,
                                                table_range_map& ranges,
                                                const chord::ring_vector* statement_ring = nullptr);

} // namespace zdr::query
