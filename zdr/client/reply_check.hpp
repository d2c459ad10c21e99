// Checks of a node's answer: the wrong alternative of the chord message, a
// result record where a carrier reply was expected, an arc that tells the
// client its ring is stale, and the errors that mean a node is unreachable.
#pragma once

#include <utility>

#include <boost/system/error_code.hpp>

#include "zdr/chord/messages.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::client {
class handle;
}

namespace zdr::chord {

using error_code = boost::system::error_code;

// Logs "got an unexpected result from a carrier request. Error: {}, Value:
// {}, Content size: {}" (error). A failed result gives its error with the
// remote origin; otherwise chord error 4 with 0xa3000031.
[[nodiscard]] std::pair<error_code, zdr_error_t> report_unexpected_carrier_result(const protocol::result& result);

// A result record goes to report_unexpected_carrier_result; any other
// alternative is logged "got an unexpected {} message" (error) and gives
// chord error 4 with 0xa3000031.
[[nodiscard]] std::pair<error_code, zdr_error_t> unexpected_reply_error(const chord_message& message);

} // namespace zdr::chord

namespace zdr::network {

// An error of the network or protocol category, or connection aborted,
// refused or reset, or host unreachable: the node cannot be reached.
[[nodiscard]] bool is_connection_failure(const boost::system::error_code& ec) noexcept;

} // namespace zdr::network

namespace zdr::client {

// The check of a single-entry request's answer, by its kind:
//   a single carrier reply   what was expected: success
//   an arc                   the node is not responsible for the key: the arc
//                            is applied to the handle's ring, `retry` is set
//                            and chord error 2 (wrong peer) returned
//   a result record          its trace records go to the handle's trace; a
//                            failed one takes the node out of the ring and
//                            gives its error (`retry` set exactly for chord
//                            error 2); content without an error is logged
//                            "unexpected content from remote node {}"
//                            (error), the node leaves the ring and chord
//                            error 4 is returned; an empty one is success
//                            (the caller then finds no carrier reply)
//   anything else            logged "unexpected answer from {}: {}" (error),
//                            the node leaves the ring, chord error 4
// A list of carrier replies answers a batch, never a single request: it is
// "anything else".
[[nodiscard]] boost::system::error_code expect_reply_alternative(handle& h, const chord::chord_message& reply,
                                                                 const chord::node_info& target, bool& retry);

} // namespace zdr::client
