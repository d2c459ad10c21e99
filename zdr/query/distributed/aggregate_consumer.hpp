// The consumer of batched aggregate reads: each node answers with one
// partial aggregation result per requested aggregation, and those results
// are merged, position by position, into the operation's accumulated ones.
//
// Reply payload: varint count, then that many partial results (one index
// byte, then the alternative's payload). A count above ten times the bytes
// that remain is refused (serialization error 2) before anything is read.
//
// Per carrier reply, in order: the answering node is recorded in the trace;
// a reply carrying an error ends the step with it; content that does not
// decode logs "could not deserialize reply: {}" and ends the step with the
// decoding error; a number of results other than the number of aggregations
// logs "wrong result size: {} instead of {}" and ends the step with chord
// error 4. Nothing of a refused reply is merged. Otherwise, under the state's
// lock, accumulated result i becomes merge(accumulated i, node's i) under
// the kernel code of aggregation i.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "zdr/aggregation/state/partial_result.hpp"
#include "zdr/chord/messages.hpp"
#include "zdr/query/distributed/read_consumers.hpp"

namespace zdr::query {

// Node trace, queuing mutex, the aggregation codes (zdr::aggregation_type,
// one byte each) and the accumulated results (one per code, each starting
// empty).
using aggregate_reply_state = aggregate_state<aggregation::partial_result>;

// Reads a node's list of partial results into `out` (resized to the count;
// new elements empty). The first failing element ends the read.
[[nodiscard]] error_code read_partial_results(serialization::input_span& in,
                                              std::vector<aggregation::partial_result>& out);

[[nodiscard]] error_code consume_aggregate_replies(aggregate_reply_state& state, carrier_reply_span replies);

// The completion policy of the batched aggregate reads.
using ts_aggregate_batch_policy =
    client::consumer_policy<static_cast<error_code (*)(aggregate_reply_state&, carrier_reply_span)>(
        &consume_aggregate_replies)>;

} // namespace zdr::query
