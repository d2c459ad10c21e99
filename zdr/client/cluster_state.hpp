// zdr::client::cluster_state: the handle's view of the ring.
//
// The ring is a vector of arcs (a node with its predecessor and successor)
// sorted ascending by the node's identifier, at most one arc per node. A
// node is responsible for the identifiers in (predecessor, node], the
// interval wrapping past zero when the predecessor is not below the node
// (and holding every identifier when both are equal: a node alone).
//
// The client learns the ring by walking it: it asks the endpoints it knows
// for the successor of an identifier, one hop at a time, until it comes back
// to a node already seen (traverse). A cluster reached through one address
// whose node is alone and has no bootstrapping peers is recorded as a
// single node (bootstrap), so that lookups never leave the client.
//
// Locking: `lock()` guards everything here. bootstrap, traverse,
// find_successor and ring_snapshot expect the caller to hold it exclusively
// (network exchanges included: concurrent lookups of one handle are
// serialised); the other members take it themselves, shared for reads
// (node_count, first_node, ring_copy) and exclusive for changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <shared_mutex>
#include <utility>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "zdr/chord/node_info.hpp"
#include "zdr/network/sync_requester.hpp"
#include "zdr/sys/result_code.hpp"
#include "zdr/util/id.hpp"

namespace zdr::chord {

using ring_vector = std::vector<arc>;

// True when `key` lies in (from, to], wrapping past zero; every key when
// from == to.
[[nodiscard]] bool in_arc(const zdr::id& from, const zdr::id& to, const zdr::id& key) noexcept;

// An arc that may be stored: no endpoint is the default one (0.0.0.0:0), and
// either the three identifiers are equal (a node alone) or both neighbours
// differ from the node.
[[nodiscard]] bool arc_is_valid(const arc& a) noexcept;
// arc_is_valid and key in (predecessor, node].
[[nodiscard]] bool arc_holds(const arc& a, const zdr::id& key) noexcept;
[[nodiscard]] bool arc_is_single_node(const arc& a) noexcept;

// Every arc's node is the next arc's predecessor and its successor the next
// arc's node, the last arc followed by the first. An empty ring is not
// consistent.
[[nodiscard]] bool ring_is_consistent(const ring_vector& ring) noexcept;

// The arc responsible for `key`: the first arc whose node is not below the
// key (wrapping to the first arc), provided it holds the key; none otherwise,
// so a ring that no longer matches the cluster yields none rather than a
// wrong node.
[[nodiscard]] std::optional<std::size_t> node_ring_lower_bound(const ring_vector& ring, const zdr::id& key) noexcept;

// Inserts the arc at its sorted position, replacing the arc of the same
// node; an invalid arc is not inserted (false).
bool ring_insert_arc(ring_vector& ring, const arc& a);

// key + 1 with carry; all ones + 1 is zero.
[[nodiscard]] zdr::id id_increment(const zdr::id& key) noexcept;

} // namespace zdr::chord

namespace zdr::client {

using tcp_endpoint = boost::asio::ip::tcp::endpoint;
using error_code = boost::system::error_code;

// Ascending by address, then port.
using endpoint_set = std::set<tcp_endpoint>;

// A copy of the ring with the result of the walk that may have preceded it.
struct ring_snapshot {
    chord::ring_vector ring;
    zdr_error_t status = zdr_e_ok;
};

// Pings the endpoint ("ping node"). A failed send gives its code with the
// remote origin; an arc gives 0 and, when it is a single-node arc, the
// node's identifier (else all zero); any other reply the unexpected-reply
// code.
[[nodiscard]] std::pair<zdr_error_t, zdr::id> ping_node(network::sync_requester& requester,
                                                        const tcp_endpoint& endpoint);

// Asks the node for its configuration ("node config") and reads it with the
// configuration reader. The flag is true when the node has no bootstrapping
// peers. An empty or unreadable configuration is 0xa3000004.
[[nodiscard]] std::pair<zdr_error_t, bool> fetch_node_config(network::sync_requester& requester,
                                                             const tcp_endpoint& endpoint);

class cluster_state {
public:
    explicit cluster_state(network::sync_requester& requester) noexcept : requester_{&requester} {}
    cluster_state(const cluster_state&) = delete;
    cluster_state& operator=(const cluster_state&) = delete;

    [[nodiscard]] std::shared_mutex& lock() const noexcept { return lock_; }

    // ---- with the lock held exclusively by the caller -----------------------

    // The node responsible for `key`. Unless force_remote: with any_node the
    // first arc's node, else the ring's answer. Then the single node when one
    // was recorded; else the known endpoints are asked in order, the first
    // answer that holds the key is inserted and answered. A node answering
    // with an arc that does not hold the key is chord error 1 (the ring is
    // unstable); when no endpoint answers, the last send error.
    [[nodiscard]] std::pair<error_code, chord::node_info> find_successor(const zdr::id& key, bool any_node,
                                                                         bool force_remote);
    // Walks the ring from identifier 0 until a node comes back.
    [[nodiscard]] zdr_error_t traverse();
    // Replaces the known endpoints, takes the single-node shortcut for one
    // address whose node is alone with no bootstrapping peers, and walks.
    // A walk that found the ring unstable is logged and counts as success.
    [[nodiscard]] zdr_error_t bootstrap(const endpoint_set& endpoints);
    // Walks when forced or when the ring is not consistent; a walk that leaves
    // the ring inconsistent empties it (0xd2000012). Copies the ring.
    [[nodiscard]] ring_snapshot snapshot(bool force);

    // Direct access for the holders of the lock.
    [[nodiscard]] chord::ring_vector& ring() noexcept { return ring_; }
    [[nodiscard]] const chord::ring_vector& ring() const noexcept { return ring_; }
    [[nodiscard]] endpoint_set& known_endpoints() noexcept { return known_endpoints_; }
    [[nodiscard]] const zdr::id& single_node_id() const noexcept { return single_node_id_; }

    // ---- taking the lock themselves -----------------------------------------

    // Shared lock. The first arc's node, or (empty, 0xe3000002).
    [[nodiscard]] std::pair<chord::node_info, zdr_error_t> first_node() const;
    [[nodiscard]] std::size_t node_count() const;
    [[nodiscard]] chord::ring_vector ring_copy() const;
    // Exclusive lock: the ring's answer for `key` without asking anybody.
    [[nodiscard]] std::optional<chord::node_info> responsible_node(const zdr::id& key) const;
    // Exclusive lock: erase the arc of this node; nothing when absent.
    void remove_node(const zdr::id& node_id);
    // Exclusive lock: insert or replace (an invalid arc changes nothing).
    bool upsert_arc(const chord::arc& a);
    // Exclusive lock: empty the ring (the endpoints and single node stay).
    void clear_arcs();

private:
    network::sync_requester* requester_;
    zdr::id single_node_id_{};
    chord::ring_vector ring_;
    endpoint_set known_endpoints_;
    mutable std::shared_mutex lock_;
};

} // namespace zdr::client
