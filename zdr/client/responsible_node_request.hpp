// One serialized operation sent to the node responsible for one entry, with
// up to three attempts.
//
// Each attempt locates the responsible node (the ring's answer on the first
// attempt, the cluster's on the later ones), wraps the caller's payload in a
// carrier request and sends it on the synchronous path ("client request"):
//
//   carrier payload  u16 117, u8 2, then the caller's payload as a bytes field
//                    (varint64 length, bytes); payload kind 2, count 1, index 0
//
// A node that cannot be reached, or whose send fails, is removed from the
// ring and the next attempt locates the entry again. A node answering with
// an arc (not responsible) has its arc applied to the ring and the next
// attempt goes to the new owner; three such answers end with chord error 2.
// Any other answer than a carrier reply ends the request at once with chord
// error 4 and removes the node from the ring.
//
// A request that is not idempotent is never written twice to a node that may
// have applied it: after a send that may have reached the node (the frame
// left, then the reply failed or timed out), no further attempt is made and
// that failure is the result. Attempts follow only failures that show the
// request was not carried out (no node, connection refused, an arc).
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "zdr/chord/messages.hpp"
#include "zdr/network/client.hpp"
#include "zdr/serialization/buffer.hpp"
#include "zdr/serialization/uuid.hpp"
#include "zdr/util/id.hpp"

namespace zdr::client {

class handle;

inline constexpr std::uint16_t single_entry_operation = 117;
inline constexpr std::uint8_t single_entry_format = 2;
inline constexpr int responsible_node_attempts = 3;

// The carrier body of operation 117 around `payload`.
[[nodiscard]] std::shared_ptr<buffer> build_single_entry_body(std::span<const std::uint8_t> payload);

struct responsible_node_options {
    zdr::uuid uuid{};
    std::uint16_t flags = 0;
    bool idempotent = true;
};

// The result's buffer holds the bytes `reply` refers to.
[[nodiscard]] network::client::request_result
request_responsible_node(handle& h, const zdr::id& key, std::span<const std::uint8_t> payload,
                         chord::chord_message& reply, const responsible_node_options& options = {});

} // namespace zdr::client
