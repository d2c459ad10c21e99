// Synchronous requests to one node on the handle's "sync" pool, with the
// rule that keeps a write from being applied twice.
//
// An idempotent request (a read, a ping, a lookup) goes through the
// synchronous requester: a request on a pooled client that was already
// connected and fails with an error a fresh connection may cure is sent once
// more after a reconnect.
//
// A request that is not idempotent (an add, a push, a state change) is sent
// again only when it cannot have reached the node: its connect or its write
// failed. Once the whole frame was written, a failed read, a time-out or an
// undecodable reply may hide a reply to a request the node applied: the
// failure is returned and nothing is sent again. The same holds when a node
// that seals its traffic answered the unsealed request sealed: the client
// learns to seal (for its next request) and reports the failure instead of
// writing the request a second time.
#pragma once

#include "zdr/chord/messages.hpp"
#include "zdr/network/client.hpp"
#include "zdr/network/client_broker.hpp"
#include "zdr/network/sync_requester.hpp"

namespace zdr::client {

// `label` names the request in log lines (a literal). `may_have_reached`,
// when given, is set for a request that is not idempotent to whether its
// whole frame left (a failure after that may hide an applied request); for
// an idempotent request it is set to true.
[[nodiscard]] network::client::request_result
send_sync_request(network::sync_requester& requester, network::client_broker& broker,
                  const network::tcp_endpoint& endpoint, const char* label, const chord::chord_message& request,
                  chord::chord_message& reply, bool idempotent, bool* may_have_reached = nullptr);

} // namespace zdr::client
