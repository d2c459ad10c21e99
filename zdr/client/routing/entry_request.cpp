#include "zdr/client/routing/entry_request.hpp"

namespace zdr::client {

zdr_error_t run_entry_request(handle& h, const zdr::id& key, bool idempotent, const message_builder& build,
                              const result_consumer& consume)
{
    attempt_arguments args;
    args.key = key;
    args.idempotent = idempotent;
    // A write that may have reached the node is not sent again: a repeat
    // could meet its own effect (a table already created).
    args.stop_once_delivered = !idempotent;
    return run_entry_attempts(
        h, args, choose_responsible_node, build,
        [&](const chord::chord_carrier_reply& reply, const auto&) { return consume(reply.result); });
}

} // namespace zdr::client
