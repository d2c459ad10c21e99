// Chord messages: the one tagged union exchanged between the client and the
// nodes of the cluster, for requests and replies alike.
//
// The alternative's position in chord_message is its index byte on the wire
// (wire.hpp gives the byte layout of every alternative):
//
//    0 chord_request_ping                      client -> node, answered by an arc
//    1 chord_request_timestamp                 client -> node, answered by a uuid
//    2 chord_request_config                    client -> node, answered by a result (JSON text)
//    3 chord_request_predecessor_changed       node <-> node
//    4 chord_request_get_successor_of          client -> node, answered by an arc
//    5 chord_request_new_range                 node <-> node
//    6 chord_request_node_stop                 node <-> node
//    7 chord_request_closest_preceding_finger  node <-> node
//    8 chord_carrier_request                   client -> node, answered by a carrier reply
//    9 carrier_requests (vector)               client -> node, one carrier reply per request
//   10 chord_carrier_reply                     reply
//   11 carrier_replies (vector)                reply
//   12 zdr::uuid                               reply
//   13 arc                                     reply
//   14 node_info                               reply
//   15 config_directory_placeholder            never used by the client
//   16 zdr::protocol::result                   reply; also how a node reports a failure
//
// Byte fields (a carrier request's payload, a result's content) are views:
// they point into storage the message does not own (the caller's payload
// buffers when sending, the reply buffer after decoding), which must outlive
// the message. Strings and vectors are owned; a request context is shared
// (immutable once attached) with the other requests it was attached to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/unordered/unordered_flat_map.hpp>

#include "zdr/chord/chord_carrier_reply.hpp"
#include "zdr/chord/node_info.hpp"
#include "zdr/chord/shared_request_context.hpp"
#include "zdr/protocol/result.hpp"
#include "zdr/serialization/slice.hpp"
#include "zdr/serialization/uuid.hpp"
#include "zdr/util/id.hpp"

namespace zdr::chord {

struct chord_request_ping {
    friend bool operator==(const chord_request_ping&, const chord_request_ping&) = default;
};
struct chord_request_timestamp {
    friend bool operator==(const chord_request_timestamp&, const chord_request_timestamp&) = default;
};
struct chord_request_config {
    friend bool operator==(const chord_request_config&, const chord_request_config&) = default;
};
struct chord_request_predecessor_changed {
    node_info node;
    friend bool operator==(const chord_request_predecessor_changed&,
                           const chord_request_predecessor_changed&) = default;
};
struct chord_request_get_successor_of {
    zdr::id id{};
    friend bool operator==(const chord_request_get_successor_of&, const chord_request_get_successor_of&) = default;
};
struct chord_request_new_range {
    arc range;
    zdr::uuid uuid{};
    friend bool operator==(const chord_request_new_range&, const chord_request_new_range&) = default;
};
struct chord_request_node_stop {
    std::string reason;
    friend bool operator==(const chord_request_node_stop&, const chord_request_node_stop&) = default;
};
struct chord_request_closest_preceding_finger {
    zdr::id id{};
    friend bool operator==(const chord_request_closest_preceding_finger&,
                           const chord_request_closest_preceding_finger&) = default;
};
struct config_directory_placeholder {
    friend bool operator==(const config_directory_placeholder&, const config_directory_placeholder&) = default;
};

inline constexpr std::size_t max_request_context_entries = 256;
inline constexpr std::uint16_t request_context_version = 1;

// Flag bits of a carrier request the client sets.
inline constexpr std::uint16_t flag_has_context = 0x40;
inline constexpr std::uint16_t flag_transaction = 0x20;
inline constexpr std::uint16_t flag_grouped = 0x10;
inline constexpr std::uint16_t flag_follower = 0x08;
inline constexpr std::uint16_t flag_entry_check = 0x04;

// One operation carried to a node.
struct chord_carrier_request {
    node_info node;                 // left empty by every request the client builds
    zdr::id id{};                   // routing key: the entry the operation applies to
    std::uint64_t index = 0;        // position in the caller's batch, echoed by the node
    zdr::uuid uuid{};               // transaction identifier, zero for none
    std::uint16_t flags = 0;        // flag_has_context exactly when `context` is not empty
    std::uint8_t count = 0;         // 1 in every request the client builds
    std::uint64_t payload_kind = 0; // 1, 2, 5 or 6 by operation code; 0 without payload
    zdr::slice payload;             // operation code (u16), format (u8), fields
    // The payload when it lies in several places (a push's value arrays
    // sent from where the caller keeps them): not empty, the payload is
    // these pieces one after the other and `payload` is left empty. The
    // request does not own them; the sender keeps them alive as it keeps
    // `payload`. Only requests the client sends have pieces.
    std::span<const std::span<const std::uint8_t>> payload_pieces;
    std::uint16_t context_version = 0; // 1 when a context travels, else 0
    // Shared by the requests it was attached to (shared_request_context.hpp).
    shared_request_context context;

    // The payload's length, in one place or in pieces.
    [[nodiscard]] std::size_t payload_size() const noexcept
    {
        if (payload_pieces.empty()) return payload.size();
        std::size_t n = 0;
        for (const auto& p : payload_pieces) n += p.size();
        return n;
    }
    // The payload's bytes joined (a copy; for comparisons and tests).
    [[nodiscard]] std::string payload_text() const
    {
        if (payload_pieces.empty()) return std::string{payload.as_string_view()};
        std::string out;
        out.reserve(payload_size());
        for (const auto& p : payload_pieces) out.append(reinterpret_cast<const char*>(p.data()), p.size());
        return out;
    }

    friend bool operator==(const chord_carrier_request& a, const chord_carrier_request& b)
    {
        return a.node == b.node && a.id == b.id && a.index == b.index && a.uuid == b.uuid && a.flags == b.flags &&
               a.count == b.count && a.payload_kind == b.payload_kind && a.payload_text() == b.payload_text() &&
               a.context_version == b.context_version && a.context == b.context;
    }
};

using carrier_requests = std::vector<chord_carrier_request>;
using carrier_replies = std::vector<chord_carrier_reply>;

using chord_message =
    std::variant<chord_request_ping, chord_request_timestamp, chord_request_config, chord_request_predecessor_changed,
                 chord_request_get_successor_of, chord_request_new_range, chord_request_node_stop,
                 chord_request_closest_preceding_finger, chord_carrier_request, carrier_requests, chord_carrier_reply,
                 carrier_replies, zdr::uuid, arc, node_info, config_directory_placeholder, zdr::protocol::result>;

inline constexpr std::size_t alternative_count = std::variant_size_v<chord_message>;
static_assert(alternative_count == 17);

// Same alternative with equal fields (byte fields compared by content).
[[nodiscard]] bool same_message(const chord_message& a, const chord_message& b) noexcept;

// Name of the active alternative's type, for log texts.
[[nodiscard]] std::string_view name_of_alternative(const chord_message& message) noexcept;
[[nodiscard]] std::string_view name_of_alternative(std::size_t index) noexcept;

} // namespace zdr::chord
