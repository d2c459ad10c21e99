/*
 * Sends an entry's write request to the node that owns it and reads the entry's metadata from the
 * reply. run_entry_request reconnects a handle that knows no nodes, then call_owner runs the
 * attempt loop with find_owner_locked as its lookup. Each attempt looks the owner up, builds the
 * request, sends it and judges the reply. The outcome and the answer go back to run_entry_request,
 * which turns them into an API code and fills the record.
 */
#include "zdr/client/owner_call.hpp"

#include <utility>
#include <variant>

#include "zdr/client/node_trace.hpp"
#include "zdr/client/push/carrier_request.hpp"
#include "zdr/client/reply_check.hpp"
#include "zdr/log/log.hpp"
#include "zdr/network/endpoint.hpp"
#include "zdr/serialization/reader.hpp"
#include "zdr/sys/error_categories.hpp"

namespace zdr::client {

namespace {

constexpr int max_attempts = 3;

} // namespace

boost::system::error_code find_owner_locked(handle& h, const zdr::id& entry, std::uint16_t flags, bool skip_cache,
                                            chord::node_info& out)
{
    return h.select_node_for_key(entry, flags, skip_cache, out);
}

owner_call_outcome call_owner_with_attempts(handle& h, const owner_lookup& lookup, const zdr::id& entry,
                                            const zdr::uuid& stamp, std::uint16_t flags,
                                            serialization::byte_span body, chord::chord_message& answer)
{
    chord::request_context properties;
    // Fetched once, so every attempt carries the same context, as it does the same stamp.
    h.fetch_status(properties);
    owner_call_outcome outcome;
    for (int attempt = 1; attempt <= max_attempts; ++attempt) {
        chord::node_info node;
        // skip_cache is false on the first attempt and true on later ones, so a retry asks for a
        // lookup past the cache. A failed lookup uses up an attempt.
        outcome = {lookup(h, entry, flags, attempt > 1, node), nullptr};
        if (outcome.error.failed()) continue;

        carrier_build_result built =
            make_carrier_request(entry, write_request_2(body), 0, stamp, flags, chord::node_info{}, 1, properties);
        // The arguments are the same on every attempt, so a failed build ends the call instead of
        // using up another.
        if (built.error.failed()) return {built.error, nullptr};
        const chord::chord_message request{std::in_place_type<chord::chord_carrier_request>,
                                           std::move(built.request)};

        // Clears what an earlier attempt left, so a failed send cannot pass an old reply on.
        answer = chord::chord_message{};
        request_result sent = h.send_client_request(node, request, answer);
        outcome = {sent.error, std::move(sent.buffer)};
        if (outcome.error.failed()) {
            // Dropped before the next lookup, which could otherwise pick the node that just
            // failed.
            h.cluster().remove_node(node.id);
            continue;
        }
        bool retry = false;
        outcome.error = expect_reply_alternative(h, answer, node, retry);
        if (!retry) return outcome;
    }
    return outcome;
}

owner_call_outcome call_owner(handle& h, const owner_call_arguments& args, chord::chord_message& answer)
{
    return call_owner_with_attempts(h, find_owner_locked, args.entry, args.stamp, args.flags,
                                    serialization::byte_span{args.body.data(), args.body.size()}, answer);
}

zdr_error_t run_entry_request(handle& h, entry_request_record& record, const owner_call_arguments& args)
{
    if (!handle::is_valid(&h)) return zdr_e_invalid_handle;
    if (h.cluster().node_count() == 0) {
        if (!handle::is_valid(&h)) return zdr_e_invalid_handle;
        const endpoint_set target = h.endpoints();
        if (target.empty()) return zdr_e_not_connected;
        if (const zdr_error_t e = h.reconnect(target); is_failure(e)) return e;
    }

    chord::chord_message answer;
    const owner_call_outcome outcome = call_owner(h, args, answer);
    if (outcome.error.failed()) return to_api_error(outcome.error, zdr_e_origin_system_local);

    const auto* reply = std::get_if<chord::chord_carrier_reply>(&answer);
    if (reply == nullptr) {
        h.reset_cluster_state();
        return chord::unexpected_reply_error(answer).second;
    }
    trace_node_record(h.trace(), reply->result);
    if (reply->result.error.failed()) return to_api_error(reply->result.error, zdr_e_origin_system_remote);
    // Set before the content is looked at, so the header is filled even when empty or unreadable
    // content then makes the call fail.
    record.header = reply->uuid;
    if (reply->result.content.empty()) return zdr_e_invalid_reply;
    serialization::input_span in{reply->result.content.data(), reply->result.content.size()};
    return to_api_error(serialization::read_entry_metadata(in, record.metadata), zdr_e_origin_system_local);
}

} // namespace zdr::client
