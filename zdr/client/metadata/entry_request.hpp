// One request about one entry, sent to the node that owns the entry, with up
// to three attempts; used by the integer entries and the table operations.
//
// Steps: an invalid handle gives 0xc200001c (nothing sent); a handle without
// a ring reconnects first. Each attempt locates the owner (the ring's answer
// first, the cluster's on later attempts) and sends the payload as one
// carrier request on the synchronous path. A node that cannot be reached is
// taken out of the ring and the next attempt locates the entry again; a node
// answering with an arc (the ring moved) has it applied and is tried again.
// A request that is not idempotent is never sent a second time once its
// frame may have reached a node: that failure is the result.
//
// Results: a failure before any node answered, with the local origin; the
// node's own error, with the remote origin; otherwise what `consume` makes of
// the carrier reply's result. An answer of another kind resets the handle's
// cluster state and gives the unexpected-reply code.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "zdr/client/requests/named_id.hpp"
#include "zdr/protocol/result.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::client {

class handle;

struct entry_request {
    std::span<const std::uint8_t> payload; // u16 operation, u8 format, body
    std::uint64_t payload_kind = 0;
    std::uint16_t flags = 0; // 0x40 is added when the handle has a request context
    bool idempotent = true;
};

using entry_result_consumer = std::function<zdr_error_t(const protocol::result&)>;

// Success without content; content is the network category's spurious data
// (0xa3000031).
[[nodiscard]] zdr_error_t expect_empty_result(const protocol::result& r);

[[nodiscard]] zdr_error_t run_single_entry_request(handle* h, const named_id& entry, const entry_request& r,
                                                   const entry_result_consumer& consume);

} // namespace zdr::client
