// LOOKBACK values in one request round: per time range of the statement and
// per table, every node gets an aggregated select (152) over the window
// [range begin - duration, range begin) (calendar arithmetic), with the
// table's PREWHERE and WHERE conditions as first and filter conditions, the
// pushed condition true, no restriction, and `last` of every column the
// statement uses from the table (each column once; the outputs numbered from
// 0, parameter 0, the column's type, index and symbol table).
//
// Replies, per node in order:
//   "entry not found" (kernel 1)   the node holds nothing of that table:
//                                  that reply is skipped, the node's later
//                                  replies are still read
//   any other failure              fails the round
//   an unknown client id           "index out of range while resolving
//                                  lookback: {}/{}", kernel error 6
//   content                        varint point count, then the aggregated
//                                  body (partial_aggregates.hpp); "could not
//                                  deserialize entry: {}" when it does not
//                                  decode
// A reply with a point count of 0 adds nothing. Otherwise, per column, the
// first group's partial result is appended to the column's list; an empty
// result adds nothing, an unmergeable one fails the round (chord error 5),
// and a grouped map (none was asked for) is a bad reply (serialization
// error 3). What was added before a failure stays.
#pragma once

#include "zdr/query/distributed/statement_ring.hpp"
#include "zdr/query/lookback_reads.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::client {
class handle;
}

namespace zdr::query {

[[nodiscard]] zdr_error_t resolve_lookback(client::handle& h, const lookback_request& request, lookback_values& values,
                                           const chord::ring_vector* statement_ring = nullptr);

} // namespace zdr::query
