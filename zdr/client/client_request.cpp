/*
 * Carries one request to a node and back, on one of two paths. An idempotent request is handed
 * whole to the requester; any other takes a client from the sync pool and goes through
 * attempt_once, which reports whether the frame was written. That flag decides whether a second
 * attempt is allowed and what the caller learns through may_have_reached. The client ends up back
 * in the pool on success and is dropped on failure.
 */
#include "zdr/client/client_request.hpp"

#include <memory>
#include <string>

#include "zdr/log/log.hpp"
#include "zdr/network/endpoint.hpp"
#include "zdr/network/final_error.hpp"
#include "zdr/network/reply_decoding.hpp"
#include "zdr/network/session.hpp"

namespace zdr::client {

namespace {

using log::level;
using log::detail::log_message;
using network::error_code;
using network::client::request_result;

// The error alone cannot tell a failure before the write from one after it, so both facts travel
// together.
struct attempt_outcome {
    request_result result;
    bool written = false; // the whole frame left: the node may have applied it
};

// One exchange that says whether the request may have reached the node.
attempt_outcome attempt_once(network::client::client& c, const chord::chord_message& request,
                             chord::chord_message& reply)
{
    attempt_outcome out;
    if (auto ec = c.connect()) {
        out.result.error = ec;
        return out;
    }
    if (auto ec = c.send_request(request)) { // logs and shuts the socket down
        out.result.error = ec;
        return out;
    }
    // Set before the read, so that every later return, failed or not, reports the request as
    // possibly applied.
    out.written = true;
    std::shared_ptr<buffer> frame;
    if (auto ec = c.session().receive_frame(frame, c.open_keys())) {
        if (!network::is_operation_aborted(ec)) {
            const std::string message = ec.message();
            log_message(level::debug, "client {} - context {} - could not receive the data: {} (timeout {}ms)",
                        fmt::ptr(&c), c.context(), message, c.timeout());
        }
        // Closing the socket keeps a late reply from being read as the answer to a later request.
        // An aborted read is not logged but is closed as well.
        c.shutdown_socket();
        out.result.error = ec;
        return out;
    }
    out.result = c.decode_reply(frame, reply);
    // Tried only after decoding failed on a secure channel whose client does not seal yet. The
    // error stays in out.result, so the caller sees a failure even when the client switches.
    if (out.result.error && c.sealing() == 0 && c.channel().secure &&
        !network::open_received_frame(*frame, c.channel(), c.session().buffers(), c.session().max_input_size)) {
        // Seal from now on; the request itself is not written again.
        c.switch_to_sealing();
    }
    return out;
}

} // namespace

request_result send_sync_request(network::sync_requester& requester, network::client_broker& broker,
                                 const network::tcp_endpoint& endpoint, const char* label,
                                 const chord::chord_message& request, chord::chord_message& reply, bool idempotent,
                                 bool* may_have_reached)
{
    // For a request that is not idempotent this stores false, which is the right answer if the
    // pool yields no client below.
    if (may_have_reached != nullptr) *may_have_reached = idempotent;
    if (idempotent) return requester.send(endpoint, label, request, reply);

    network::client_pool& pool = broker.sync_pool();
    error_code ec;
    auto c = pool.get_client(endpoint, label, ec);
    if (!c) return {ec, {}};

    // Must be read before the attempt, which connects the client itself.
    const bool was_connected = c->connected();
    attempt_outcome outcome = attempt_once(*c, request, reply);
    // A client that had to connect first gets no second try: if its connect is refused, that error
    // is returned at once. A final error or a written frame also rules the retry out.
    if (outcome.result.error && was_connected && !outcome.written && !network::is_final_error(outcome.result.error)) {
        // The idle connection was gone before the request left: it never
        // reached the node, so one fresh try cannot apply it twice.
        c->shutdown_socket();
        // Replaces the first outcome entirely. Nothing is lost, since the first attempt is known
        // not to have written the frame.
        outcome = attempt_once(*c, request, reply);
    }
    if (may_have_reached != nullptr) *may_have_reached = outcome.written;
    if (outcome.result.error) {
        if (!network::is_operation_aborted(outcome.result.error)) {
            const std::string message = outcome.result.error.message();
            log_message(level::debug,
                        "client {} (timeout: {}ms) - could not receive response to synchronous request sent to {}: {}",
                        fmt::ptr(c.get()), c->timeout(), endpoint, message);
        }
        // A client that failed in any way, an undecodable reply included, does not go back for
        // reuse.
        pool.drop_client(c);
        c->shutdown_socket();
        return outcome.result;
    }
    pool.return_client(c);
    return outcome.result;
}

} // namespace zdr::client
