// Single-node requests: one carrier request addressed by one entry's
// identifier, sent synchronously to one node with up to three attempts. Every
// single-entry request of the client goes through this one loop (table
// creation and alteration, blobs, integer entries, privileges, table
// descriptions, entry metadata); callers differ only in the node chooser, the
// message they build, the carrier flags, whether the request is idempotent
// and what they read from the answer.
//
// Each attempt asks the node chooser for the node (the retry indicator set
// from the second attempt on, so that the node is resolved through the
// cluster rather than taken from the cached ring), builds a fresh carrier
// request (client id 0, unset origin node, count byte 1, the handle's request
// context with flag 0x40 when it holds one), sends it on the synchronous path
// ("client request") and checks the kind of the answer with
// expect_reply_alternative (reply_check.hpp): a single carrier reply is
// accepted; an arc or a "wrong peer" result leads to the next attempt; any
// other failure ends the loop.
//
// A failed send takes the node out of the cached ring and tries again. A
// request that is not idempotent is never repeated inside one send; callers
// that also want it never written twice across attempts set
// `stop_once_delivered`: once its whole frame left (the reply then failed or
// timed out), that failure is the result, and it is tried again only after
// failures that show it never arrived (no node, connect or write failed). No
// pause between attempts, and none once the call's deadline has passed
// (network/call_deadline.hpp): its last failure is the result. A builder
// that fails ends the loop at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <boost/system/error_code.hpp>

#include "zdr/chord/messages.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/protocol/client_requests.hpp"
#include "zdr/serialization/buffer.hpp"
#include "zdr/sys/result_code.hpp"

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
    zdr::id key{};                    // routing key: the entry's identifier
    zdr::uuid context{};              // all zero outside a transaction
    std::uint16_t flags = 0;          // carrier flags
    bool idempotent = true;           // false: a write, never repeated inside one send
    bool stop_once_delivered = false; // with a write: no further attempt once it may have arrived
};

struct attempt_result {
    error_code error;
    std::shared_ptr<const zdr::buffer> holder; // keeps the answer's views valid
    chord::node_info node;                     // the node of the last attempt
};

// Builds one attempt's request message (called once per attempt).
using message_builder = std::function<client_request()>;

// The carrier request of one attempt.
[[nodiscard]] chord::chord_carrier_request
make_attempt_carrier_request(const zdr::id& key, const client_request& message, std::uint64_t client_id,
                             const zdr::uuid& context, std::uint16_t flags, std::uint8_t count,
                             const chord::shared_request_context& map);

[[nodiscard]] attempt_result run_request_attempts(handle& h, const attempt_arguments& args, const node_chooser& chooser,
                                                  const message_builder& build, chord::chord_message& reply);

// The usual reading of a write's result: success without content, 0xa3000031
// with content.
[[nodiscard]] zdr_error_t expect_no_content(const protocol::result& r) noexcept;

// What a run reads from the accepted answer: the single carrier reply, whose
// result did not fail, and the holder of the bytes its views point into.
using carrier_reply_consumer = std::function<zdr_error_t(const chord::chord_carrier_reply& reply,
                                                         const std::shared_ptr<const zdr::buffer>& holder)>;

// The run around the loop. An invalid handle gives 0xc200001c; a handle
// without a ring reconnects first (0xd200001b when it has nowhere to go).
// A failed loop gives its error with the local origin. A single carrier
// reply is traced; its failed result gives that error with the remote
// origin; otherwise `consume` decides. Any other answer (an empty result
// record) resets the handle's cluster state, so that the next request
// rebuilds the ring, and gives the unexpected-reply code.
[[nodiscard]] zdr_error_t run_entry_attempts(handle& h, const attempt_arguments& args, const node_chooser& chooser,
                                             const message_builder& build, const carrier_reply_consumer& consume);

} // namespace zdr::client
