/*
 * Wraps a caller's payload in one carrier message and runs it through the shared attempt loop,
 * which picks the node by key and fills the caller's reply.
 */
#include "zdr/client/routing/responsible_node_request.hpp"

#include "zdr/client/bodies/entry_requests.hpp"
#include "zdr/client/routing/attempts.hpp"

namespace zdr::client {

client_request single_entry_message(std::span<const std::uint8_t> payload)
{
    return serialize_request_body<request_table_description>(
        {serialization::byte_span{payload.data(), payload.size()}});
}

network::client::request_result request_responsible_node(handle& h, const zdr::id& key,
                                                         std::span<const std::uint8_t> payload,
                                                         chord::chord_message& reply,
                                                         const responsible_node_options& options)
{
    // Serialised once, before the loop; the lambda below hands out a copy of this message whenever
    // the loop asks for one.
    const client_request message = single_entry_message(payload);
    attempt_arguments args;
    args.key = key;
    args.context = options.uuid;
    args.flags = options.flags;
    args.idempotent = options.idempotent;
    args.stop_once_delivered = true;
    attempt_result r = run_request_attempts(
        h, args, choose_responsible_node, [&] { return message; }, reply);
    // The holder moves out with the error because it keeps the bytes behind `reply` alive after
    // this call returns.
    return {r.error, std::move(r.holder)};
}

} // namespace zdr::client
