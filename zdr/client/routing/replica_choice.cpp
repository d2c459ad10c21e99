/*
 * Picks one of the nodes that follow a key on the ring, at random but favouring addresses close to
 * the client's own. Candidates are gathered with their weights, then a draw below the weights' sum
 * selects one. The cluster lock is taken per lookup, so the ring may change during the walk.
 */
#include "zdr/client/routing/replica_choice.hpp"

#include <algorithm>
#include <mutex>

#include "zdr/client/handle.hpp"

namespace zdr::client {

std::uint32_t closeness_weight(const boost::asio::ip::address& node, const boost::asio::ip::address& source) noexcept
{
    if (!node.is_v4() || !source.is_v4()) return 0;
    const std::uint32_t a = node.to_v4().to_uint();
    const std::uint32_t b = source.to_v4().to_uint();
    for (int octet = 0; octet < 4; ++octet) {
        const int shift = 24 - 8 * octet;
        if (((a >> shift) & 0xFF) != ((b >> shift) & 0xFF)) {
            const std::uint32_t position = static_cast<std::uint32_t>(octet + 1);
            return position * position * position;
        }
    }
    return 625;
}

boost::system::error_code collect_replica_candidates(handle& h, const zdr::id& key, bool any_node, bool force_remote,
                                                     replica_candidates& out)
{
    out = replica_candidates{};
    const std::size_t limit = std::min<std::uint32_t>(h.replication_factor(), 5);
    std::pair<boost::system::error_code, chord::node_info> found;
    {
        std::unique_lock guard{h.cluster().lock()};
        found = h.cluster().find_successor(key, any_node, force_remote);
    }
    if (found.first) return found.first;
    const boost::asio::ip::address source = h.requester().local_endpoint().address();
    for (;;) {
        const chord::node_info& node = found.second;
        // On a ring smaller than the limit the walk returns to its start: with 3 nodes and a limit
        // of 5, the fourth lookup gives the first node again and count stays 3.
        if (out.count > 0 && node.id == out.nodes[0].id) break;
        out.nodes[out.count] = node;
        out.weights[out.count] = closeness_weight(node.endpoint.address(), source);
        if (++out.count >= limit) break;
        const zdr::id next = chord::id_increment(node.id);
        std::unique_lock guard{h.cluster().lock()};
        found = h.cluster().find_successor(next, any_node, force_remote);
        // A later lookup that fails just ends the walk and keeps the candidates found so far.
        if (found.first) break;
    }
    return {};
}

const chord::node_info& pick_replica(const replica_candidates& c, std::uint64_t r) noexcept
{
    for (std::size_t i = 0; i < c.count; ++i) {
        // With weights 1, 27, 64 and r = 30, r drops to 29, then to 2, and the third node is
        // taken; a weight of 0 never matches.
        if (r < c.weights[i]) return c.nodes[i];
        r -= c.weights[i];
    }
    return c.nodes[0];
}

boost::system::error_code choose_replica(handle& h, const zdr::id& key, bool any_node, chord::node_info& chosen,
                                         bool force_remote)
{
    replica_candidates c;
    if (auto ec = collect_replica_candidates(h, key, any_node, force_remote, c)) return ec;
    if (c.count <= 1) {
        chosen = c.nodes[0];
        return {};
    }
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < c.count; ++i) sum += c.weights[i];
    // Returning here also keeps the division by sum below from dividing by zero.
    if (sum == 0) {
        chosen = c.nodes[0];
        return {};
    }
    // The handle's minimal-standard generator, reduced to [0, sum - 1]
    // without modulo bias.
    const std::uint64_t range = 2147483646ull; // values 1 .. 2147483646
    const std::uint64_t bucket = range / sum;
    std::uint64_t v = 0;
    // Draws past the last full bucket are repeated: for a sum of 92, bucket is 23342213 and the
    // top 50 values are drawn again.
    do {
        v = h.next_replica_draw() - 1;
    } while (v >= bucket * sum);
    chosen = pick_replica(c, v / bucket);
    return {};
}

} // namespace zdr::client
