#include "zdr/client/requests/transaction_token.hpp"

#include <mutex>
#include <string>

#include "zdr/client/handle.hpp"
#include "zdr/client/reply_check.hpp"
#include "zdr/log/log.hpp"
#include "zdr/network/endpoint.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::client {

std::pair<zdr::uuid, zdr_error_t> generate_timestamp(handle* h, const chord::node_info& target)
{
    if (!handle::is_valid(h)) return {{}, zdr_e_invalid_handle};
    const chord::chord_message request = chord::chord_request_timestamp{};
    chord::chord_message reply;
    const request_result sent = h->send_client_request(target, request, reply);
    if (sent.error) {
        const std::string endpoint = network::endpoint_to_string(target.endpoint);
        const std::string text = sent.error.message();
        log::detail::log_message(log::level::error, "cannot generate timestamp using node {}: {}", endpoint, text);
        return {{}, to_api_error(sent.error, zdr_e_origin_system_local)};
    }
    if (const auto* u = std::get_if<zdr::uuid>(&reply)) {
        if (usable_transaction_id(*u)) return {*u, zdr_e_ok};
        return {{}, zdr_e_invalid_reply};
    }
    return {{}, chord::unexpected_reply_error(reply).second};
}

} // namespace zdr::client

namespace zdr::chord::ring {

zdr_error_t build_transaction_token(client::transaction_token& token, client::handle& h, const zdr::id& key,
                                    bool refresh, bool with_timestamp)
{
    client::ring_snapshot snapshot;
    {
        std::unique_lock guard{h.cluster().lock()};
        snapshot = h.cluster().snapshot(refresh);
    }
    token.ring = std::move(snapshot.ring);
    if (snapshot.status != zdr_e_ok) return snapshot.status;
    if (token.ring.empty()) {
        log::detail::log_message(log::level::error, "could not determine any node in cluster, ring size: {}",
                                 token.ring.size());
        return zdr_e_unstable_cluster;
    }
    token.first_node = token.ring.front().node;
    const auto at = node_ring_lower_bound(token.ring, key);
    if (!at) {
        log::detail::log_message(log::level::error,
                                 "could not find successor for {} while building a transaction token", key);
        return zdr_e_unstable_cluster;
    }
    if (with_timestamp) {
        const node_info successor = token.ring[*at].node;
        auto [stamp, code] = client::generate_timestamp(&h, successor);
        token.transaction = stamp;
        if (code != zdr_e_ok) {
            const std::string endpoint = network::endpoint_to_string(successor.endpoint);
            log::detail::log_message(log::level::error, "could not generate timestamp with node {}: {}", endpoint,
                                     api_error_message(code));
            return code;
        }
    }
    return zdr_e_ok;
}

} // namespace zdr::chord::ring
