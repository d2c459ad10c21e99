#include "zdr/client/routing/attempts.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

#include "zdr/chord/carrier_context.hpp"
#include "zdr/client/client_request.hpp"
#include "zdr/client/reply_check.hpp"
#include "zdr/client/routing/replica_choice.hpp"
#include "zdr/client/routing/ring_walk.hpp"
#include "zdr/log/log.hpp"
#include "zdr/network/call_deadline.hpp"
#include "zdr/network/endpoint.hpp"
#include "zdr/serialization/reply_readers.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::client {

namespace {

using log::level;
using log::detail::log_message;

constexpr int max_attempts = 3;
constexpr std::size_t max_replicas = 5;

} // namespace

error_code choose_responsible_node(handle& h, const zdr::id& key, std::uint16_t flags, bool retry,
                                   chord::node_info& out)
{
    return h.select_node_for_key(key, flags, retry, out);
}

error_code choose_replica_node(handle& h, const zdr::id& key, std::uint16_t flags, bool retry, chord::node_info& out)
{
    if (retry) return choose_responsible_node(h, key, flags, retry, out);
    std::vector<chord::node_info> candidates;
    {
        const chord::ring_vector ring = h.cluster().ring_copy();
        chord::node_info first;
        if (!chord::node_ring_successor(ring, first, key)) return choose_responsible_node(h, key, flags, retry, out);
        candidates.push_back(first);
        const std::size_t wanted =
            std::min<std::size_t>(std::max<std::uint32_t>(h.replication_factor(), 1), max_replicas);
        chord::node_info current = first;
        while (candidates.size() < wanted) {
            const auto next = chord::find_follower(ring, current);
            if (!next || next->id == first.id) break;
            candidates.push_back(*next);
            current = *next;
        }
    }
    if (candidates.size() < 2) {
        out = candidates.front();
        return {};
    }
    const boost::asio::ip::address mine = h.requester().local_endpoint().address();
    std::vector<std::uint64_t> weights;
    std::uint64_t total = 0;
    for (const chord::node_info& c : candidates) {
        weights.push_back(closeness_weight(mine, c.endpoint.address()));
        total += weights.back();
    }
    out = candidates.front();
    if (total == 0) return {};
    const std::uint64_t draw = h.next_replica_draw() % total;
    std::uint64_t running = 0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        running += weights[i];
        if (running > draw) {
            out = candidates[i];
            break;
        }
    }
    return {};
}

chord::chord_carrier_request make_attempt_carrier_request(const zdr::id& key, const client_request& message,
                                                          std::uint64_t client_id, const zdr::uuid& context,
                                                          std::uint16_t flags, std::uint8_t count,
                                                          const chord::shared_request_context& map)
{
    chord::chord_carrier_request r;
    r.id = key;
    r.index = client_id;
    r.uuid = context;
    r.flags = flags;
    r.count = count;
    r.payload_kind = message.payload_kind;
    r.payload = zdr::slice{message.payload.data(), message.payload.size()};
    chord::attach_request_context(r, map);
    return r;
}

attempt_result run_request_attempts(handle& h, const attempt_arguments& args, const node_chooser& chooser,
                                    const message_builder& build, chord::chord_message& reply)
{
    attempt_result result;
    // Encoded once for every attempt.
    const chord::shared_request_context map = h.shared_status();
    bool retry = false;
    for (int attempt = 0; attempt < max_attempts; ++attempt) {
        // An attempt after the call's deadline could only time out: the
        // last failure stands.
        if (attempt > 0 && network::call_deadline_passed()) break;
        chord::node_info node;
        result.error = chooser(h, args.key, args.flags, retry, node);
        if (result.error.failed()) {
            retry = true;
            continue;
        }
        result.node = node;
        const client_request message = build();
        if (message.error.failed()) return {message.error, {}, node};
        const chord::chord_message request{
            std::in_place_type<chord::chord_carrier_request>,
            make_attempt_carrier_request(args.key, message, 0, args.context, args.flags, 1, map)};
        reply = chord::chord_message{};
        bool reached = true;
        request_result sent = send_sync_request(h.requester(), h.broker(), node.endpoint, "client request", request,
                                                reply, args.idempotent, &reached);
        result.error = sent.error;
        result.holder = std::move(sent.buffer);
        if (result.error.failed()) {
            h.cluster().remove_node(node.id);
            // A write that may have reached the node is not sent again.
            if (args.stop_once_delivered && !args.idempotent && reached) return result;
            retry = true;
            continue;
        }
        bool again = false;
        result.error = expect_reply_alternative(h, reply, node, again);
        if (!again) return result;
        retry = true;
    }
    return result;
}

zdr_error_t expect_no_content(const protocol::result& r) noexcept
{
    return r.content.empty() ? zdr_e_ok : zdr_e_invalid_reply;
}

zdr_error_t run_entry_attempts(handle& h, const attempt_arguments& args, const node_chooser& chooser,
                               const message_builder& build, const carrier_reply_consumer& consume)
{
    if (!handle::is_valid(&h)) return zdr_e_invalid_handle;
    if (const zdr_error_t e = h.ensure_connected(); e != zdr_e_ok) return e;
    chord::chord_message reply;
    const attempt_result r = run_request_attempts(h, args, chooser, build, reply);
    if (r.error.failed()) return to_api_error(r.error, zdr_e_origin_system_local);
    const auto* carrier = std::get_if<chord::chord_carrier_reply>(&reply);
    if (carrier == nullptr) {
        h.reset_cluster_state();
        return chord::unexpected_reply_error(reply).second;
    }
    trace_node_record(h.trace(), carrier->result);
    if (carrier->result.error.failed()) return to_api_error(carrier->result.error, zdr_e_origin_system_remote);
    return consume(*carrier, r.holder);
}

} // namespace zdr::client
