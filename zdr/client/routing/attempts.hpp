// Single-node requests: one carrier request addressed by one entry's
// identifier, sent synchronously to one node with up to three attempts.
//
// Each attempt asks the node chooser for the node (the retry indicator set
// from the second attempt on, so that the node is resolved through the
// cluster rather than taken from the cached ring), builds a fresh carrier
// request (client id 0, unset origin node, count byte 1, the handle's request
// context with flag 0x40 when it holds one), sends it and checks the kind of
// the answer with expect_reply_alternative (reply_check.hpp): a single
// carrier reply is accepted; an arc or a "wrong peer" result leads to the
// next attempt; any other failure ends the loop.
// A failed send takes the node out of the cached ring and tries again. No
// pause between attempts. A builder that fails ends the loop at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <boost/system/error_code.hpp>

#include "zdr/chord/messages.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/protocol/client_requests.hpp"
#include "zdr/serialization/buffer.hpp"

namespace zdr::client {

using error_code = boost::system::error_code;

// Fills `out` with the node to ask for `key`; `retry` from the second attempt.
using node_chooser =
    std::function<error_code(handle& h, const zdr::id& key, std::uint16_t flags, bool retry, chord::node_info& out)>;

// The cached ring's node for the key (flag bit 0: any node), or on a retry
// (or when the ring cannot tell) the cluster's answer, which the ring learns.
[[nodiscard]] error_code choose_responsible_node(handle& h, const zdr::id& key, std::uint16_t flags, bool retry,
                                                 chord::node_info& out);

// A read that a replica may serve: the responsible node and its followers, as
// many as the replication factor (at most five), one drawn with weights by
// how closely its IPv4 address matches the client's own.
[[nodiscard]] error_code choose_replica_node(handle& h, const zdr::id& key, std::uint16_t flags, bool retry,
                                             chord::node_info& out);

struct attempt_arguments {
    zdr::id key{};            // routing key: the entry's identifier
    zdr::uuid context{};      // all zero outside a transaction
    std::uint16_t flags = 0;  // carrier flags
    bool idempotent = true;   // false: the synchronous send never repeats a write that may have arrived
};

struct attempt_result {
    error_code error;
    std::shared_ptr<const zdr::buffer> holder; // keeps the answer's views valid
    chord::node_info node;                     // the node of the last attempt
};

// Builds one attempt's request message (called once per attempt).
using message_builder = std::function<client_request()>;

// The carrier request of one attempt.
[[nodiscard]] chord::chord_carrier_request make_attempt_carrier_request(const zdr::id& key,
                                                                        const client_request& message,
                                                                        std::uint64_t client_id,
                                                                        const zdr::uuid& context, std::uint16_t flags,
                                                                        std::uint8_t count,
                                                                        const chord::request_context& map);

[[nodiscard]] attempt_result run_request_attempts(handle& h, const attempt_arguments& args,
                                                  const node_chooser& chooser, const message_builder& build,
                                                  chord::chord_message& reply);

} // namespace zdr::client
