/*
 * Turns a node's answer into an error code for the caller and updates the handle's ring on the
 * way: an arc is merged in, and a node that failed or answered out of turn is removed.
 */
#include "zdr/client/reply_check.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/errc.hpp>

#include "zdr/client/handle.hpp"
#include "zdr/client/node_trace.hpp"
#include "zdr/log/log.hpp"
#include "zdr/network/endpoint.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::client {

using log::level;
using log::detail::log_message;

boost::system::error_code expect_reply_alternative(handle& h, const chord::chord_message& reply,
                                                   const chord::node_info& target, bool& retry)
{
    if (std::holds_alternative<chord::chord_carrier_reply>(reply)) return {};
    if (const auto* a = std::get_if<chord::arc>(&reply)) {
        // The ring is corrected before `retry` is set, so that a new attempt is routed with the
        // arc already applied.
        h.cluster().upsert_arc(*a);
        retry = true;
        return make_error_code(chord::error::wrong_peer);
    }
    if (const auto* r = std::get_if<protocol::result>(&reply)) {
        // Traced before the error test, so that a failed answer's records are kept too.
        trace_node_record(h.trace(), *r);
        if (r->error.failed()) {
            h.cluster().remove_node(target.id);
            // Assigned both ways: any error but wrong peer clears a `retry` left set by the
            // caller. The success and logged outcomes leave it untouched.
            retry = r->error == make_error_code(chord::error::wrong_peer);
            return r->error;
        }
        if (!r->content.empty()) {
            log_message(level::error, "unexpected content from remote node {}", target.endpoint);
            h.cluster().remove_node(target.id);
            return make_error_code(chord::error::unexpected_reply);
        }
        return {};
    }
    const std::string_view name = chord::name_of_alternative(reply);
    log_message(level::error, "unexpected answer from {}: {}", target.endpoint, name);
    h.cluster().remove_node(target.id);
    return make_error_code(chord::error::unexpected_reply);
}

} // namespace zdr::client
