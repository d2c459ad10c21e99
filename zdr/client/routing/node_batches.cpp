/*
 * Supplies the non-template parts of a batched run: sorting requests into per-node groups, listing
 * and shuffling the nodes, attaching the handle's context, and mapping the outcome. Requests are
 * grouped first, against the record's own ring copy. The context is attached afterwards, since it
 * reaches only requests already in a group.
 */
#include "zdr/client/routing/node_batches.hpp"

#include <limits>

#include "zdr/chord/carrier_context.hpp"
#include "zdr/client/bodies/carrier_request.hpp"
#include "zdr/client/reply_check.hpp"
#include "zdr/network/call_deadline.hpp"

namespace zdr::client::routing {

// ---------------------------------------------------------------- grouping

node_group* group_map::find(const zdr::id& node) noexcept
{
    // The search yields the first group whose id is not below the key, which may belong to a later
    // node, hence the equality test.
    auto it = std::lower_bound(groups_.begin(), groups_.end(), node,
                               [](const node_group& g, const zdr::id& key) { return g.node < key; });
    return it != groups_.end() && it->node == node ? &*it : nullptr;
}

std::pair<node_group*, bool> group_map::emplace(const zdr::id& node)
{
    auto it = std::lower_bound(groups_.begin(), groups_.end(), node,
                               [](const node_group& g, const zdr::id& key) { return g.node < key; });
    if (it != groups_.end() && it->node == node) return {&*it, false};
    // Inserting at the found position keeps the order that both searches rely on. It can move the
    // other groups, so group pointers obtained earlier must not be used after a new group is made.
    it = groups_.insert(it, node_group{node, {}});
    return {&*it, true};
}

error_code group_by_entry(grouping_record& record, std::string name, chord::chord_carrier_request request)
{
    chord::node_info node;
    // The empty test comes first, so the successor lookup runs only on a ring that has nodes.
    if (record.ring.empty() || !chord::node_ring_successor(record.ring, node, request.id))
        return make_error_code(chord::error::unstable_ring);
    auto [group, made] = record.groups.emplace(node.id);
    (void)made;
    group->batch.names.push_back(std::move(name));
    group->batch.requests.push_back(std::move(request));
    return {};
}

chord::chord_carrier_request make_carrier_request(const zdr::id& routing_id, std::uint64_t index,
                                                  const zdr::uuid& context, std::uint16_t flags,
                                                  const client_request& payload)
{
    // The batch keeps the payload's buffer itself (grouping_record::payloads).
    return wrap_carrier_request(payload, {routing_id, index, context, flags, chord::node_info{}, 1}, {}).request;
}

std::vector<chord::node_info> make_node_list(const chord::ring_vector& ring)
{
    std::vector<chord::node_info> nodes;
    nodes.reserve(ring.size());
    for (const chord::arc& a : ring) nodes.push_back(a.node);
    return nodes;
}

std::vector<chord::node_info> make_node_list(const grouping_record& record) { return make_node_list(record.ring); }

namespace {

// Forward Fisher-Yates over `draw`, rejecting draws that would bias the modulo.
template <typename Draw>
void shuffle_with(std::vector<chord::node_info>& nodes, Draw&& draw)
{
    constexpr std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
    for (std::size_t i = 1; i < nodes.size(); ++i) {
        const std::uint64_t m = i + 1;
        std::uint64_t x = 0;
        do {
            // A draw is kept if it falls in a full block of m values, or if the last block is full
            // too. For m = 2 the top value leaves remainder 1, which equals i, so every draw
            // passes. For m = 3 it leaves 0, so only the top value itself is drawn again.
            x = draw();
        } while (!(x / m < top / m || top % m == i));
        const std::size_t k = static_cast<std::size_t>(x % m);
        if (k != i) std::swap(nodes[i], nodes[k]);
    }
}

} // namespace

void shuffle_nodes(handle& h, std::vector<chord::node_info>& nodes)
{
    shuffle_with(nodes, [&h] { return h.next_shuffle(); });
}

void shuffle_nodes(std::vector<chord::node_info>& nodes, std::uint64_t& state)
{
    shuffle_with(nodes, [&state] {
        // Unsigned arithmetic wraps modulo 2^64, so overflow is well defined. A state of 1 becomes
        // 2745024; at i = 1 that gives k = 0 and swaps the first two nodes.
        state = state * 214013u + 2531011u;
        return state;
    });
}

void attach_request_context(handle& h, grouping_record& record)
{
    // One context for the whole batch, encoded once: each request shares it.
    const chord::shared_request_context context = h.shared_status();
    if (context.empty()) return;
    for (node_group& g : record.groups)
        for (chord::chord_carrier_request& r : g.batch.requests) chord::attach_request_context(r, context);
}

std::chrono::milliseconds request_timeout(handle& h) noexcept
{
    return network::within_call_deadline(std::chrono::milliseconds{h.get_option_value().second});
}

zdr_error_t drop_ring_on_connection_error(handle& h, zdr_error_t code)
{
    // Only a failure of connection origin clears the cached arcs; an error from any other origin
    // leaves them in place.
    if (is_failure(code) && error_origin(code) == zdr_e_origin_connection) h.cluster().clear_arcs();
    return code;
}

zdr_error_t drop_ring_on_connection_error2(handle& h, const error_code& ec)
{
    // Success returns before any mapping, so the cached ring stays untouched.
    if (!ec.failed()) return zdr_e_ok;
    return drop_ring_on_connection_error(h, to_api_error(ec, zdr_e_origin_system_local));
}

} // namespace zdr::client::routing
