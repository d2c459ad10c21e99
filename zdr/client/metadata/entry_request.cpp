/*
 * Wraps one already encoded payload into a client_request and runs it through run_entry_attempts,
 * keyed by the entry's id, handing the result of the carrier reply to the caller's consumer.
 */
#include "zdr/client/metadata/entry_request.hpp"

#include "zdr/client/handle.hpp"
#include "zdr/client/routing/attempts.hpp"
#include "zdr/client/routing/entry_request.hpp"

namespace zdr::client {

zdr_error_t expect_empty_result(const protocol::result& r) { return expect_no_content(r); }

zdr_error_t run_single_entry_request(handle* h, const named_id& entry, const entry_request& r,
                                     const entry_result_consumer& consume)
{
    if (!handle::is_valid(h)) return zdr_e_invalid_handle;
    attempt_arguments args;
    args.key = entry.id;
    args.flags = r.flags;
    args.idempotent = r.idempotent;
    args.stop_once_delivered = true;
    // The payload is encoded once by the caller; every attempt carries it.
    const message_builder build = [&r] {
        client_request message;
        message.payload_kind = r.payload_kind;
        // The payload in r is only a span, so the caller's encoded bytes must stay alive and
        // unchanged until the call returns, since a later attempt reads them again.
        message.payload = serialization::byte_span{r.payload.data(), r.payload.size()};
        return message;
    };
    return run_entry_attempts(
        *h, args, choose_responsible_node, build,
        [&](const chord::chord_carrier_reply& reply, const auto&) { return consume(reply.result); });
}

} // namespace zdr::client
