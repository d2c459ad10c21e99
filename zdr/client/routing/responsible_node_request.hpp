// One serialized operation sent to the node responsible for one entry, with
// up to three attempts through the common single-entry loop
// (run_request_attempts, routing/attempts.hpp, with the responsible-node
// chooser):
//
//   carrier payload  u16 117, u8 2, then the caller's payload as a bytes field
//                    (varint64 length, bytes); payload kind 2, count 1, index 0
//
// A node that cannot be reached is removed from the ring and the next attempt
// locates the entry again; an arc (not responsible) is applied to the ring and
// the next attempt goes to the new owner; three such answers end with chord
// error 2. Other answers are judged by expect_reply_alternative. A request
// that is not idempotent is never written twice to a node that may have
// applied it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "zdr/chord/messages.hpp"
#include "zdr/network/client.hpp"
#include "zdr/protocol/client_requests.hpp"
#include "zdr/serialization/buffer.hpp"
#include "zdr/serialization/uuid.hpp"
#include "zdr/util/id.hpp"

namespace zdr::client {

class handle;

inline constexpr int responsible_node_attempts = 3;

// The message of one attempt: the body of operation 117
// (request_table_description, client/bodies/entry_requests.hpp) around
// `payload`, payload kind 2.
[[nodiscard]] client_request single_entry_message(std::span<const std::uint8_t> payload);

struct responsible_node_options {
    zdr::uuid uuid{};
    std::uint16_t flags = 0;
    bool idempotent = true;
};

// The result's buffer holds the bytes `reply` refers to.
[[nodiscard]] network::client::request_result request_responsible_node(handle& h, const zdr::id& key,
                                                                       std::span<const std::uint8_t> payload,
                                                                       chord::chord_message& reply,
                                                                       const responsible_node_options& options = {});

} // namespace zdr::client
