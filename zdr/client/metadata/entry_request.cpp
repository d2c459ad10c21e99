#include "zdr/client/metadata/entry_request.hpp"

#include "zdr/client/client_request.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/client/reply_check.hpp"
#include "zdr/sys/error_categories.hpp"

namespace zdr::client {

namespace {

constexpr int attempts = 3;

// Up to three attempts at the node responsible for the entry. The outcome's
// error is empty when `reply` holds what the node answered (a carrier reply,
// or an answer of another kind that ends the loop).
network::client::request_result single_node_request(handle& h, const named_id& entry, const entry_request& r,
                                                     chord::chord_message& reply)
{
    chord::chord_carrier_request request;
    request.id = entry.id;
    request.index = 0;
    request.flags = r.flags;
    request.count = 1;
    request.payload_kind = r.payload_kind;
    request.payload = zdr::slice{r.payload.data(), r.payload.size()};
    chord::request_context context;
    h.fetch_status(context);
    if (!context.empty()) {
        request.flags |= chord::flag_has_context;
        request.context_version = chord::request_context_version;
        request.context = std::move(context);
    }

    network::client::request_result last;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        chord::node_info node;
        if (auto ec = h.select_node_for_key(entry.id, request.flags, attempt != 0, node)) {
            last = {ec, {}};
            continue;
        }
        reply = chord::chord_message{};
        bool reached = true;
        last = send_sync_request(h.requester(), h.broker(), node.endpoint, "client request", request, reply,
                                 r.idempotent, &reached);
        if (last.error) {
            h.cluster().remove_node(node.id);
            if (!r.idempotent && reached) return last;
            continue;
        }
        // A result record is the node's answer of another kind: the caller
        // turns it into its code.
        if (std::holds_alternative<protocol::result>(reply)) return last;
        bool retry = false;
        const error_code checked = expect_reply_alternative(h, reply, node, retry);
        if (!checked) return last;
        last = {checked, {}};
        if (!retry) return last;
    }
    return last;
}

} // namespace

zdr_error_t expect_empty_result(const protocol::result& r)
{
    if (!r.content.empty())
        return to_api_error(make_error_code(network::error::spurious_data), zdr_e_origin_system_remote);
    return zdr_e_ok;
}

zdr_error_t run_single_entry_request(handle* h, const named_id& entry, const entry_request& r,
                                     const entry_result_consumer& consume)
{
    if (!handle::is_valid(h)) return zdr_e_invalid_handle;
    if (const zdr_error_t connected = h->ensure_connected(); is_failure(connected)) return connected;

    chord::chord_message reply;
    const network::client::request_result outcome = single_node_request(*h, entry, r, reply);
    if (outcome.error) return to_api_error(outcome.error, zdr_e_origin_system_local);

    const chord::chord_carrier_reply* carrier = std::get_if<chord::chord_carrier_reply>(&reply);
    if (const auto* many = std::get_if<chord::carrier_replies>(&reply); many != nullptr && many->size() == 1)
        carrier = &many->front();
    if (carrier == nullptr) {
        h->reset_cluster_state();
        return chord::unexpected_reply_error(reply).second;
    }
    trace_node_record(h->trace(), carrier->result);
    if (carrier->result.error) return to_api_error(carrier->result.error, zdr_e_origin_system_remote);
    return consume(carrier->result);
}

} // namespace zdr::client
