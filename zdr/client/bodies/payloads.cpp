/*
 * Estimates the spans and bytes a chord message will take when encoded. A visitor picks the branch
 * for the type the message holds: some types have fixed numbers, while carrier requests, replies
 * and results are sized from their contents. The list types add up the estimates of their
 * elements, using the same helpers as a single request or reply.
 */
#include "zdr/client/bodies/payloads.hpp"

#include <algorithm>
#include <type_traits>
#include <variant>

namespace zdr::client {

namespace {

// Lengths above 65535, the largest 16-bit value, count as 65535; a 70000-byte text therefore adds
// 65535.
constexpr std::size_t capped(std::size_t n) noexcept { return std::min<std::size_t>(n, 65535); }

encoded_size_estimate carrier_request_estimate(const chord::chord_carrier_request& r)
{
    encoded_size_estimate e{2, 173};
    // The flag decides, not the map: context entries are ignored while it is clear. When it is
    // set, the whole context adds one span however many entries it has, and a 3-byte key with a
    // 5-byte value adds 2 + 3 + 2 + 5 = 12 bytes.
    if ((r.flags & chord::flag_has_context) != 0) {
        e.spans += 1;
        e.bytes += 4;
        for (const auto& [key, value] : r.context) e.bytes += 2 + capped(key.size()) + 2 + capped(value.size());
    }
    return e;
}

encoded_size_estimate result_estimate(const zdr::protocol::result& r, std::size_t extra_spans, std::size_t extra_bytes)
{
    encoded_size_estimate e;
    // Content adds a span but none of its size to the bytes, whereas node_text adds a span and its
    // capped length. A carrier reply with content, a 10-byte node_text and three profile entries
    // gives 1 + 1 + 6 + 20 = 28 spans and 33 + 10 + 83 + 128 = 254 bytes.
    e.spans = (r.content.empty() ? 0 : 1) + (r.node_text.empty() ? 0 : 1) + 2 * r.profile.size() + extra_spans;
    e.bytes = 11 * r.profile.size() + capped(r.node_text.size()) + 83 + extra_bytes;
    return e;
}

encoded_size_estimate carrier_reply_estimate(const chord::chord_carrier_reply& r)
{
    return result_estimate(r.result, 20, 128);
}

} // namespace

encoded_size_estimate estimate_encoded_size(const chord::chord_message& message)
{
    return std::visit(
        [](const auto& value) -> encoded_size_estimate {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, chord::chord_request_predecessor_changed> ||
                          std::is_same_v<T, chord::node_info>) {
                return {5, 51};
            } else if constexpr (std::is_same_v<T, chord::chord_request_get_successor_of> ||
                                 std::is_same_v<T, chord::chord_request_closest_preceding_finger>) {
                return {1, 32};
            } else if constexpr (std::is_same_v<T, chord::chord_request_new_range>) {
                return {19, 210};
            } else if constexpr (std::is_same_v<T, chord::chord_request_node_stop>) {
                return {2, 10};
            } else if constexpr (std::is_same_v<T, chord::chord_carrier_request>) {
                return carrier_request_estimate(value);
            } else if constexpr (std::is_same_v<T, chord::carrier_requests>) {
                // This start value is what an empty list returns. Two requests without context
                // make 2 + 4 = 6 spans and 20 + 346 = 366 bytes.
                encoded_size_estimate e{2, 20};
                for (const auto& r : value) {
                    const auto one = carrier_request_estimate(r);
                    e.spans += one.spans;
                    e.bytes += one.bytes;
                }
                return e;
            } else if constexpr (std::is_same_v<T, chord::chord_carrier_reply>) {
                return carrier_reply_estimate(value);
            } else if constexpr (std::is_same_v<T, chord::carrier_replies>) {
                encoded_size_estimate e{2, 20};
                for (const auto& r : value) {
                    const auto one = carrier_reply_estimate(r);
                    e.spans += one.spans;
                    e.bytes += one.bytes;
                }
                return e;
            } else if constexpr (std::is_same_v<T, zdr::uuid>) {
                return {4, 57};
            } else if constexpr (std::is_same_v<T, chord::arc>) {
                return {15, 153};
            } else if constexpr (std::is_same_v<T, zdr::protocol::result>) {
                return result_estimate(value, 10, 10);
            } else {
                // A type newly added to the variant also lands here and compiles without
                // complaint, so one that needs room must get its own branch above.
                return {0, 0}; // ping, timestamp, config, config directory placeholder
            }
        },
        message);
}

} // namespace zdr::client
