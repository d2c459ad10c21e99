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
    started_timestamp started = start_timestamp(*h, target);
    return finish_timestamp(*h, started);
}

started_timestamp start_timestamp(handle& h, const chord::node_info& target)
{
    started_timestamp out;
    out.target = target;
    if (handle::is_valid(&h)) out.request = h.start_client_request(target, chord::chord_request_timestamp{});
    return out;
}

std::pair<zdr::uuid, zdr_error_t> finish_timestamp(handle& h, started_timestamp& started)
{
    if (!handle::is_valid(&h)) return {{}, zdr_e_invalid_handle};
    const chord::chord_message request = chord::chord_request_timestamp{};
    chord::chord_message reply;
    const request_result sent = h.finish_client_request(started.request, started.target, request, reply);
    if (sent.error) {
        const std::string endpoint = network::endpoint_to_string(started.target.endpoint);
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

void abandon_timestamp(handle& h, started_timestamp& started)
{
    if (handle::is_valid(&h)) h.abandon_client_request(started.request);
}

} // namespace zdr::client

namespace zdr::chord::ring {

namespace {

// The snapshot and first node in the token, and the key's successor.
zdr_error_t take_token_snapshot(client::transaction_token& token, client::handle& h, const zdr::id& key, bool refresh,
                                node_info& successor)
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
    successor = token.ring[*at].node;
    return zdr_e_ok;
}

// The timestamp's outcome stored in the token (whatever it is); a failure
// logged.
zdr_error_t store_timestamp(client::transaction_token& token, const node_info& successor,
                            std::pair<zdr::uuid, zdr_error_t> outcome)
{
    auto [stamp, code] = outcome;
    token.transaction = stamp;
    if (code != zdr_e_ok) {
        const std::string endpoint = network::endpoint_to_string(successor.endpoint);
        log::detail::log_message(log::level::error, "could not generate timestamp with node {}: {}", endpoint,
                                 api_error_message(code));
    }
    return code;
}

} // namespace

zdr_error_t build_transaction_token(client::transaction_token& token, client::handle& h, const zdr::id& key,
                                    bool refresh, bool with_timestamp)
{
    node_info successor;
    if (const zdr_error_t code = take_token_snapshot(token, h, key, refresh, successor); code != zdr_e_ok) return code;
    if (!with_timestamp) return zdr_e_ok;
    return store_timestamp(token, successor, client::generate_timestamp(&h, successor));
}

zdr_error_t start_transaction_token(client::transaction_token& token, client::handle& h, const zdr::id& key,
                                    bool refresh, client::started_timestamp& started)
{
    node_info successor;
    if (const zdr_error_t code = take_token_snapshot(token, h, key, refresh, successor); code != zdr_e_ok) return code;
    started = client::start_timestamp(h, successor);
    return zdr_e_ok;
}

zdr_error_t finish_token_timestamp(client::transaction_token& token, client::handle& h,
                                   client::started_timestamp& started)
{
    return store_timestamp(token, started.target, client::finish_timestamp(h, started));
}

} // namespace zdr::chord::ring
