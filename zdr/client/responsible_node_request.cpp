#include "zdr/client/responsible_node_request.hpp"

#include "zdr/client/client_request.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/client/reply_check.hpp"
#include "zdr/sys/error_categories.hpp"

namespace zdr::client {

std::shared_ptr<buffer> build_single_entry_body(std::span<const std::uint8_t> payload)
{
    auto body = std::make_shared<buffer>();
    body->reserve(13 + payload.size());
    const std::uint8_t head[3] = {static_cast<std::uint8_t>(single_entry_operation & 0xFF),
                                  static_cast<std::uint8_t>(single_entry_operation >> 8), single_entry_format};
    body->append(head, sizeof head);
    std::uint8_t varint[10];
    std::size_t n = 0;
    std::uint64_t length = payload.size();
    do {
        std::uint8_t byte = static_cast<std::uint8_t>(length & 0x7F);
        length >>= 7;
        if (length != 0) byte |= 0x80;
        varint[n++] = byte;
    } while (length != 0);
    body->append(varint, n);
    if (!payload.empty()) body->append(payload.data(), payload.size());
    return body;
}

network::client::request_result request_responsible_node(handle& h, const zdr::id& key,
                                                         std::span<const std::uint8_t> payload,
                                                         chord::chord_message& reply,
                                                         const responsible_node_options& options)
{
    chord::request_context context;
    h.fetch_status(context);

    const std::shared_ptr<buffer> body = build_single_entry_body(payload);
    chord::chord_carrier_request request;
    request.id = key;
    request.index = 0;
    request.uuid = options.uuid;
    request.flags = options.flags;
    request.count = 1;
    request.payload_kind = 2;
    request.payload = zdr::slice{body->data(), body->size()};
    if (!context.empty()) {
        request.flags |= chord::flag_has_context;
        request.context_version = chord::request_context_version;
        request.context = std::move(context);
    }

    network::client::request_result last;
    for (int attempt = 0; attempt < responsible_node_attempts; ++attempt) {
        chord::node_info node;
        if (auto ec = h.select_node_for_key(key, options.flags, attempt != 0, node)) {
            last = {ec, {}};
            continue;
        }
        reply = chord::chord_message{};
        bool reached = true;
        last = send_sync_request(h.requester(), h.broker(), node.endpoint, "client request", request, reply,
                                 options.idempotent, &reached);
        if (last.error) {
            // Unreachable or failed: the next attempt locates the entry again.
            h.cluster().remove_node(node.id);
            // A write that may have reached the node is not sent again.
            if (!options.idempotent && reached) return last;
            continue;
        }
        bool retry = false;
        const error_code checked = expect_reply_alternative(h, reply, node, retry);
        if (!checked) return last;
        last = {checked, {}};
        if (!retry) return last;
    }
    return last;
}

} // namespace zdr::client
