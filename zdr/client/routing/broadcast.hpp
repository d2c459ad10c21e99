// Broadcast: one carrier request to every ring node, for control requests
// that every node must apply (user configuration, user management).
//
// Nodes are taken in ring order and numbered from 1; node k's carrier
// request carries client id k, the node's own id as routing id, flags 0 (with
// 0x40 and a copy of the handle's request context when it holds one) and the
// node's own encoding of the request. Sends start from the calling thread on
// "async" pool clients labelled with the request's context text; nothing is
// shuffled.
//
// A node's answer must be one carrier reply echoing its client id:
//   failed result     its error (remote origin), logged "node in error:
//                     processing returned error code {} for client id {}"
//   content present   network error 4 with 0xa3000031, logged the same way
//   other client id   protocol error 3, logged "node in error: invalid
//                     client id expected {} got {}"
//   another kind      the unexpected-reply error, logged "node in error:
//                     invalid reply"
// An encoding or client failure at some node stops the broadcast there: the
// nodes already sent are waited for (within the request time-out) and the
// failure is returned. The result is the first failing node in ring order.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "zdr/client/routing/node_batches.hpp"

namespace zdr::client {

// Encodes the request for one node (a fresh buffer per node).
using node_request_encoder = std::function<client_request(const chord::node_info& node)>;

// Starts the sends; the completions of the nodes sent are appended to
// `completions`, which the caller collects (collect_reply_results2).
[[nodiscard]] routing::error_code broadcast_node_requests(handle& h, const std::vector<chord::node_info>& nodes,
                                                          const char* context_text, const node_request_encoder& encode,
                                                          const chord::shared_request_context& context,
                                                          std::shared_ptr<const zdr::buffer> operation_buffer,
                                                          pending_completions& completions);

// The whole broadcast on the handle's ring: snapshot, sends, collection with
// the request time-out; the result with the local origin.
[[nodiscard]] zdr_error_t broadcast_request(handle& h, const char* context_text, const node_request_encoder& encode);

} // namespace zdr::client
