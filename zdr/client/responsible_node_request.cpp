#include "zdr/client/responsible_node_request.hpp"

#include "zdr/client/routing/attempts.hpp"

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

client_request single_entry_message(std::span<const std::uint8_t> payload)
{
    client_request message;
    message.buffer = build_single_entry_body(payload);
    message.payload_kind = 2;
    message.payload = serialization::byte_span{message.buffer->data(), message.buffer->size()};
    return message;
}

network::client::request_result request_responsible_node(handle& h, const zdr::id& key,
                                                         std::span<const std::uint8_t> payload,
                                                         chord::chord_message& reply,
                                                         const responsible_node_options& options)
{
    const client_request message = single_entry_message(payload);
    attempt_arguments args;
    args.key = key;
    args.context = options.uuid;
    args.flags = options.flags;
    args.idempotent = options.idempotent;
    args.stop_once_delivered = true;
    attempt_result r = run_request_attempts(
        h, args, choose_responsible_node, [&] { return message; }, reply);
    return {r.error, std::move(r.holder)};
}

} // namespace zdr::client
