// Table requests sent to every node of the ring, each node answering for its
// own shards: ANALYZE, the DROP part of ALTER TABLE, TRIM TABLE and REPAIR
// TABLE here, the condition-carrying ones beside the query engine's
// conditions (query/distributed/condition_requests.hpp). Their bodies:
// client/bodies/every_node.hpp.
//
// Adding to every node: the request is encoded once and one carrier request
// per ring node (the walk of routing/every_node.hpp, ascending id from the
// smallest) is appended to the grouping record's pending batch, addressed to
// the node's own id, with flags 0x38 and the record's request context. The
// executor then groups the pending batch by routing id.
#pragma once

#include <cstdint>

#include "zdr/client/bodies/every_node.hpp"
#include "zdr/client/routing/node_batches.hpp"

namespace zdr::client {

inline constexpr std::uint16_t every_node_table_flags = 0x38;

// Client ids from the caller's counter, one per node. Encoding failure: its
// code (local origin), nothing added. Empty ring: "could not determine any
// node in cluster, ring size: 0" and 0xd2000012 (the payload is already
// kept). A missing follower: its log line and 0xd2000012.
[[nodiscard]] zdr_error_t add_to_every_node(routing::grouping_record& record, const encoded_request& request,
                                            std::uint64_t& client_id);
// The same, the counter starting at the number of names already pending.
[[nodiscard]] zdr_error_t add_to_every_node(routing::grouping_record& record, const encoded_request& request);
// The same with `tag` as the client id of every node's request, for replies
// told apart by the request they answer rather than by the node.
[[nodiscard]] zdr_error_t add_tagged_to_every_node(routing::grouping_record& record, const encoded_request& request,
                                                   std::uint64_t tag);

// The thin entries.
[[nodiscard]] zdr_error_t add_analyze_requests(routing::grouping_record& record, const analyze_request_record& r);
[[nodiscard]] zdr_error_t add_drop_columns_requests(routing::grouping_record& record,
                                                    const drop_columns_request_record& r);
[[nodiscard]] zdr_error_t add_trim_requests(routing::grouping_record& record, const ranges_request_record& r);
[[nodiscard]] zdr_error_t add_repair_requests(routing::grouping_record& record, const repair_request_record& r);

// Moves the pending batch into the per-node groups, each request to the group
// of the node responsible for its routing id (for the requests above, the
// addressed node itself). On failure (chord error 1, no node) the requests
// not yet moved stay pending.
[[nodiscard]] routing::error_code group_pending_requests(routing::grouping_record& record);

} // namespace zdr::client
