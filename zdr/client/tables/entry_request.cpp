/*
 * Sends one request about one entry through the attempt loop and turns the outcome, be it a failed
 * loop, a node's error, a result or an unexpected message, into a single API code.
 */
#include "zdr/client/tables/entry_request.hpp"

#include "zdr/client/reply_check.hpp"
#include "zdr/sys/error_categories.hpp"

namespace zdr::client {

zdr_error_t expect_no_content(const protocol::result& r) noexcept
{
    return r.content.empty() ? zdr_e_ok : zdr_e_invalid_reply;
}

zdr_error_t run_entry_request(handle& h, const zdr::id& key, bool idempotent, const message_builder& build,
                              const result_consumer& consume)
{
    if (!handle::is_valid(&h)) return zdr_e_invalid_handle;
    if (const zdr_error_t e = h.ensure_connected(); e != zdr_e_ok) return e;
    attempt_arguments args;
    args.key = key;
    args.idempotent = idempotent;
    chord::chord_message reply;
    const attempt_result r = run_request_attempts(h, args, choose_responsible_node, build, reply);
    if (r.error.failed()) return to_api_error(r.error, zdr_e_origin_system_local);
    if (const auto* c = std::get_if<chord::chord_carrier_reply>(&reply)) {
        // Traced before the error test, so a failed result leaves its record too.
        trace_node_record(h.trace(), c->result);
        if (c->result.error.failed()) return to_api_error(c->result.error, zdr_e_origin_system_remote);
        // Runs at most once, after the attempts are over, so an error from `consume` is not
        // retried.
        return consume(c->result);
    }
    h.reset_cluster_state();
    return chord::unexpected_reply_error(reply).second;
}

} // namespace zdr::client
