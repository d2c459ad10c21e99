/*
 * Keeps a sorted picture of the ring and answers which node owns an identifier. The chord
 * functions do the interval and ordering work on a plain vector; cluster_state adds the known
 * endpoints, the recorded single node and the lock. Control runs from bootstrap or snapshot into
 * traverse, which calls find_successor once per hop, and each accepted arc is stored through
 * ring_insert_arc. Arcs can also be changed one at a time from outside, so snapshot checks
 * consistency before it trusts the stored ring.
 */
#include "zdr/client/cluster_state.hpp"

#include <algorithm>
#include <mutex>
#include <set>

#include <boost/system/errc.hpp>

#include "zdr/chord/unexpected_reply.hpp"
#include "zdr/config/load.hpp"
#include "zdr/log/log.hpp"
#include "zdr/network/call_deadline.hpp"
#include "zdr/network/endpoint.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::chord {

bool in_arc(const zdr::id& from, const zdr::id& to, const zdr::id& key) noexcept
{
    // The plain case: no wrap. Otherwise, from 90 to 10, key 95 passes by the first test below and
    // 5 by the second, while 50 fails both. With equal ends each key passes one of the two.
    if (to > from) return from < key && key <= to;
    return key > from || key <= to;
}

namespace {

bool is_default_endpoint(const tcp_endpoint& e) noexcept { return e.port() == 0 && e.address().is_unspecified(); }

} // namespace

bool arc_is_valid(const arc& a) noexcept
{
    if (is_default_endpoint(a.predecessor.endpoint) || is_default_endpoint(a.node.endpoint) ||
        is_default_endpoint(a.successor.endpoint))
        return false;
    const bool pred_same = a.predecessor.id == a.node.id;
    const bool succ_same = a.successor.id == a.node.id;
    // Both neighbours equal the node or neither does. In a ring of two, both neighbours are the
    // same other node, which is valid; only one neighbour equal to the node is a contradiction.
    return pred_same == succ_same;
}

bool arc_holds(const arc& a, const zdr::id& key) noexcept
{
    // Validity comes first because in_arc accepts every key when predecessor and node are equal,
    // even if the successor differs.
    return arc_is_valid(a) && in_arc(a.predecessor.id, a.node.id, key);
}

bool arc_is_single_node(const arc& a) noexcept { return a.predecessor.id == a.node.id && a.node.id == a.successor.id; }

bool ring_is_consistent(const ring_vector& ring) noexcept
{
    if (ring.empty()) return false;
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const arc& current = ring[i];
        // The modulo pairs the last arc with the first. A lone arc is compared with itself and
        // passes only if all three identifiers are equal.
        const arc& next = ring[(i + 1) % ring.size()];
        if (current.node.id != next.predecessor.id || current.successor.id != next.node.id) return false;
    }
    return true;
}

std::optional<std::size_t> node_ring_lower_bound(const ring_vector& ring, const zdr::id& key) noexcept
{
    if (ring.empty()) return std::nullopt;
    auto it =
        std::lower_bound(ring.begin(), ring.end(), key, [](const arc& a, const zdr::id& k) { return a.node.id < k; });
    // With nodes 10, 40 and 70, key 80 is past the end and wraps to node 10, whose arc (70, 10]
    // holds it.
    if (it == ring.end()) it = ring.begin();
    // Catches gaps: if the arc of 70 is missing, key 50 also wraps to node 10, but (70, 10] does
    // not hold 50, so there is no answer.
    if (!arc_holds(*it, key)) return std::nullopt;
    return static_cast<std::size_t>(it - ring.begin());
}

bool ring_insert_arc(ring_vector& ring, const arc& a)
{
    if (!arc_is_valid(a)) return false;
    // The insertion point keeps the vector sorted by node identifier, which every binary search
    // here depends on.
    auto it = std::lower_bound(ring.begin(), ring.end(), a.node.id,
                               [](const arc& x, const zdr::id& k) { return x.node.id < k; });
    if (it != ring.end() && it->node.id == a.node.id) {
        *it = a;
        return true;
    }
    ring.insert(it, a);
    return true;
}

zdr::id id_increment(const zdr::id& key) noexcept
{
    zdr::id out = key;
    // words[0] is the least significant. The carry moves on only while a word wraps to zero, so a
    // first word of all ones becomes 0 and the second grows by one.
    for (auto& w : out.words)
        if (++w != 0) break;
    return out;
}

} // namespace zdr::chord

namespace zdr::client {

using log::level;
using log::detail::log_message;

namespace {

zdr_error_t remote_code(const error_code& ec) noexcept { return zdr::to_api_error(ec, zdr_e_origin_system_remote); }

} // namespace

std::pair<zdr_error_t, zdr::id> ping_node(network::sync_requester& requester, const tcp_endpoint& endpoint)
{
    chord::chord_message reply;
    const auto r = requester.send(endpoint, "ping node", chord::chord_request_ping{}, reply);
    if (r.error) return {remote_code(r.error), zdr::id{}};
    // The zero identifier doubles as "not alone", which bootstrap tests with is_zero().
    if (const auto* a = std::get_if<chord::arc>(&reply))
        return {zdr_e_ok, chord::arc_is_single_node(*a) ? a->node.id : zdr::id{}};
    return {remote_code(chord::unexpected_reply_error(reply).first), zdr::id{}};
}

std::pair<zdr_error_t, bool> fetch_node_config(network::sync_requester& requester, const tcp_endpoint& endpoint)
{
    chord::chord_message reply;
    const auto r = requester.send(endpoint, "node config", chord::chord_request_config{}, reply);
    if (r.error) return {remote_code(r.error), false};
    const auto* result = std::get_if<protocol::result>(&reply);
    if (result == nullptr) return {remote_code(chord::unexpected_reply_error(reply).first), false};
    // The exchange can succeed while the node itself reports an error, so this is checked apart
    // from r.error. On any failure the returned flag is just false and says nothing about peers.
    if (result->error) return {remote_code(result->error), false};
    if (result->content.size() == 0) return {zdr_e_remote_protocol_mismatch, false};
    config::node_config configuration = config::node_configuration::construct();
    // load_node_config logs "cannot deserialize the JSON config received
    // from the server: {}" itself.
    const config::load_outcome loaded = config::load_node_config(result->content.as_string_view(), configuration);
    if (is_failure(loaded.code)) return {zdr_e_remote_protocol_mismatch, false};
    return {zdr_e_ok, configuration.local.chord.bootstrapping_peers.empty()};
}

std::pair<error_code, chord::node_info> cluster_state::find_successor(const zdr::id& key, bool any_node,
                                                                      bool force_remote)
{
    if (!force_remote) {
        // With any_node the key is ignored and the first stored arc is enough.
        if (any_node && !ring_.empty()) return {{}, ring_.front().node};
        if (const auto at = chord::node_ring_lower_bound(ring_, key)) return {{}, ring_[*at].node};
    }
    // Applies even with force_remote, so walking a recorded single node sends nothing. The ring is
    // rebuilt with one arc whose neighbours are the node itself; the endpoint test guards the
    // dereference of begin().
    if (!single_node_id_.is_zero() && !known_endpoints_.empty()) {
        const chord::node_info node{single_node_id_, *known_endpoints_.begin()};
        ring_.clear();
        chord::ring_insert_arc(ring_, chord::arc{node, node, node});
        return {{}, node};
    }
    error_code last;
    // The set may grow while it is walked: copy it.
    const std::vector<tcp_endpoint> endpoints(known_endpoints_.begin(), known_endpoints_.end());
    // Only a send error moves on to the next address. An arc that does not hold the key, or any
    // other reply, ends the search.
    for (const tcp_endpoint& endpoint : endpoints) {
        // A call whose time is up asks no further address.
        if (network::call_deadline_passed())
            return {last.failed() ? last : boost::system::errc::make_error_code(boost::system::errc::timed_out), {}};
        chord::chord_message reply;
        const auto r = requester_->send(endpoint, "find successor", chord::chord_request_get_successor_of{key}, reply);
        if (r.error) {
            last = r.error;
            continue;
        }
        if (const auto* a = std::get_if<chord::arc>(&reply)) {
            if (!chord::arc_holds(*a, key)) return {make_error_code(chord::error::unstable_ring), {}};
            chord::ring_insert_arc(ring_, *a);
            // The node found becomes one more address to ask in later searches.
            known_endpoints_.insert(a->node.endpoint);
            return {{}, a->node};
        }
        return {chord::unexpected_reply_error(reply).first, {}};
    }
    return {last, {}};
}

// Each hop asks for the owner of the identifier just after the last node. With nodes 10 and 40 the
// keys are 1, 11 and 41, the answers 10, 40 and 10 again, which ends the walk. A failed hop ends
// it too, leaving the arcs stored so far.
zdr_error_t cluster_state::traverse()
{
    std::set<zdr::id> visited;
    zdr::id current{};
    for (;;) {
        visited.insert(current);
        const zdr::id key = chord::id_increment(current);
        // force_remote is needed: stored arcs would otherwise answer and hide changes in the
        // cluster.
        auto [ec, node] = find_successor(key, false, true);
        if (ec) return zdr::to_api_error(ec, zdr_e_origin_system_local);
        current = node.id;
        if (visited.contains(current)) return zdr_e_ok;
    }
}

zdr_error_t cluster_state::bootstrap(const endpoint_set& endpoints)
{
    known_endpoints_ = endpoints;
    // Reset before the walk, or a single node recorded earlier would answer in place of the new
    // endpoints.
    single_node_id_ = zdr::id{};
    if (endpoints.size() == 1) {
        const tcp_endpoint& only = *endpoints.begin();
        const auto [ping_code, id] = ping_node(*requester_, only);
        if (is_failure(ping_code)) return ping_code;
        if (!id.is_zero()) {
            const auto [config_code, alone] = fetch_node_config(*requester_, only);
            if (is_failure(config_code)) return config_code;
            // Recorded before traverse, which then completes from this identifier alone. A lone
            // node that has bootstrapping peers is not recorded, and the walk asks it over the
            // network.
            if (alone) single_node_id_ = id;
        }
    }
    const zdr_error_t walked = traverse();
    if (walked == zdr_e_unstable_cluster) {
        log_message(level::warning, "connecting to unstable cluster");
        return zdr_e_ok;
    }
    return walked;
}

ring_snapshot cluster_state::snapshot(bool force)
{
    ring_snapshot out;
    // A consistent ring is copied without any exchange. The test compares stored arcs only with
    // each other, so noticing a change in the cluster takes force.
    if (force || !chord::ring_is_consistent(ring_)) {
        out.status = traverse();
        // The walk replaces arcs but does not remove those of departed nodes, so a leftover can
        // break the chain. Emptying the ring makes the next snapshot walk again from nothing.
        if (out.status == zdr_e_ok && !chord::ring_is_consistent(ring_)) {
            ring_.clear();
            log_message(level::error, "could not traverse the cluster ring");
            out.status = zdr_e_unstable_cluster;
        }
    }
    // Copied on failure too, possibly with a partial ring, so callers must look at status first.
    out.ring = ring_;
    return out;
}

std::pair<chord::node_info, zdr_error_t> cluster_state::first_node() const
{
    // std::shared_mutex is not recursive: a thread already holding lock() must not call this or
    // the members below.
    std::shared_lock guard{lock_};
    if (ring_.empty()) return {chord::node_info{}, zdr_e_internal_local};
    return {ring_.front().node, zdr_e_ok};
}

std::size_t cluster_state::node_count() const
{
    std::shared_lock guard{lock_};
    return ring_.size();
}

chord::ring_vector cluster_state::ring_copy() const
{
    std::shared_lock guard{lock_};
    return ring_;
}

std::optional<chord::node_info> cluster_state::responsible_node(const zdr::id& key) const
{
    std::unique_lock guard{lock_};
    if (const auto at = chord::node_ring_lower_bound(ring_, key)) return ring_[*at].node;
    return std::nullopt;
}

void cluster_state::remove_node(const zdr::id& node_id)
{
    std::unique_lock guard{lock_};
    auto it = std::lower_bound(ring_.begin(), ring_.end(), node_id,
                               [](const chord::arc& a, const zdr::id& k) { return a.node.id < k; });
    // The neighbours still name the erased node: removing 40 from 10, 40, 70 leaves 10 with
    // successor 40. The ring is then inconsistent, and the next snapshot walks.
    if (it != ring_.end() && it->node.id == node_id) ring_.erase(it);
}

bool cluster_state::upsert_arc(const chord::arc& a)
{
    std::unique_lock guard{lock_};
    return chord::ring_insert_arc(ring_, a);
}

void cluster_state::clear_arcs()
{
    std::unique_lock guard{lock_};
    // An empty ring is not consistent, so the next snapshot walks again from the endpoints kept
    // here.
    ring_.clear();
}

} // namespace zdr::client
