// The check of a node's answer to a single-entry request of a handle: a
// result record where a carrier reply was expected, or an arc that tells the
// client its ring is stale. The checks that need no handle (the wrong
// alternative of the chord message, the errors that mean a node is
// unreachable) live below the client, in chord/unexpected_reply.hpp and
// network/final_error.hpp.
#pragma once

#include <utility>

#include <boost/system/error_code.hpp>

#include "zdr/chord/messages.hpp"
#include "zdr/chord/unexpected_reply.hpp"
#include "zdr/network/final_error.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::client {

class handle;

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
