// Responsible node, follower and walk on a private copy of the ring.
#include <cstdint>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "zdr/client/routing/ring_walk.hpp"

namespace zdr::chord {
namespace {

using boost::asio::ip::make_address_v4;

// A word with every bit set, used to build the largest identifier and to fill the low words of a
// key.
constexpr std::uint64_t ones = ~std::uint64_t{0};

// The most significant word comes first in the parameters but last in the array, so make_id(100)
// is smaller than make_id(200) whatever the other words hold.
zdr::id make_id(std::uint64_t w3, std::uint64_t w0 = 0, std::uint64_t w1 = 0, std::uint64_t w2 = 0)
{
    return zdr::id{{w0, w1, w2, w3}};
}

node_info node_at(const zdr::id& id, std::uint16_t port)
{
    return node_info{id, tcp_endpoint{make_address_v4("127.0.0.1"), port}};
}

// A consistent ring over the given ascending ids.
ring_vector make_ring(const std::vector<zdr::id>& ids)
{
    ring_vector ring;
    const std::size_t n = ids.size();
    for (std::size_t i = 0; i < n; ++i) {
        // Adding n before subtracting keeps the unsigned index from wrapping below zero at i = 0.
        // With three ids, node 0 gets predecessor 2 and successor 1; with one id, both neighbours
        // are the node itself. An empty list never reaches the modulo.
        const std::size_t prev = (i + n - 1) % n;
        const std::size_t next = (i + 1) % n;
        // Ports derive from the index, so a node has the same endpoint in each arc that mentions
        // it.
        ring.push_back(arc{node_at(ids[prev], static_cast<std::uint16_t>(2000 + prev)),
                           node_at(ids[i], static_cast<std::uint16_t>(2000 + i)),
                           node_at(ids[next], static_cast<std::uint16_t>(2000 + next))});
    }
    return ring;
}

// Turns a failed lookup into nullopt, so that the untouched output node is never mistaken for an
// answer.
std::optional<zdr::id> responsible(const ring_vector& ring, const zdr::id& key)
{
    node_info out;
    if (!node_ring_successor(ring, out, key)) return std::nullopt;
    return out.id;
}

// The three ids ascend, as make_ring needs, with gaps that leave room for keys between nodes.
const zdr::id a = make_id(100);
const zdr::id b = make_id(200);
const zdr::id c = make_id(300);

TEST(RingLookup, KeysMapToTheirResponsibleNode)
{
    const ring_vector ring = make_ring({a, b, c});
    struct lookup_case {
        const char* what;
        zdr::id key;
        zdr::id node;
    };
    // A node answers for the keys above its predecessor up to and including its own id. So 200
    // belongs to b, 200 plus one to c, and keys above 300 or at zero to a, whose range wraps
    // around the end of the ring.
    const lookup_case cases[] = {
        {"equal to a node id", b, b},
        {"a node id plus one", id_increment(b), c},
        {"just below a node", make_id(199, ones, ones, ones), b},
        {"zero", zdr::id{}, a},
        {"past the largest id wraps to the first node", make_id(301), a},
        {"the largest identifier", make_id(ones, ones, ones, ones), a},
        // w3 decides alone when it differs, whatever w0 holds.
        {"low words do not outweigh w3", make_id(100, ones, ones, ones), b},
    };
    for (const lookup_case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(responsible(ring, k.key), k.node);
    }
}

TEST(RingLookup, OneNodeRingAnswersEveryKeyAndFollowsItself)
{
    const ring_vector ring = make_ring({b});
    for (const zdr::id& key : {zdr::id{}, a, b, id_increment(b), make_id(ones, ones, ones, ones)})
        EXPECT_EQ(responsible(ring, key), b);
    // With a single node the successor of its id plus one is that node again. Its arc equals both
    // neighbours, which is accepted; equality with one neighbour alone is rejected in the next
    // test.
    const auto follower = find_follower(ring, ring[0].node);
    ASSERT_TRUE(follower);
    EXPECT_EQ(follower->id, b);

    std::vector<zdr::id> visited;
    EXPECT_EQ(walk_ring(ring,
                        [&](const node_info& n) {
                            visited.push_back(n.id);
                            return zdr_e_ok;
                        }),
              zdr_e_ok);
    // The walk must notice that it is back at its start: one visit, then success, not an endless
    // loop.
    EXPECT_EQ(visited, std::vector<zdr::id>{b});
}

TEST(RingLookup, UntrustworthyArcsAreNotFound)
{
    {
        ring_vector ring = make_ring({a, b, c});
        // The damage is confined to b's arc, so keys of a still resolve.
        ring[1].successor.endpoint = tcp_endpoint{};
        EXPECT_EQ(responsible(ring, b), std::nullopt) << "unset endpoint";
        EXPECT_EQ(responsible(ring, a), a);
    }
    {
        ring_vector ring = make_ring({a, b, c});
        ring[1].predecessor = ring[1].node; // equal to one neighbour only
        EXPECT_EQ(responsible(ring, b), std::nullopt);
    }
    {
        ring_vector ring = make_ring({a, b, c});
        // The mirror of the case above: now the successor alone equals the node.
        ring[1].successor = ring[1].node;
        EXPECT_EQ(responsible(ring, b), std::nullopt);
    }
    {
        // Stale predecessor: b believes its range starts above 150.
        ring_vector ring = make_ring({a, b, c});
        // By position 120 falls to b, the first id not below it, but b's own arc now covers just
        // 150 to 200. The lookup reports nothing for it, while 160 lies inside the arc and is
        // still answered.
        ring[1].predecessor.id = make_id(150);
        EXPECT_EQ(responsible(ring, make_id(120)), std::nullopt);
        EXPECT_EQ(responsible(ring, make_id(160)), b);
    }
    EXPECT_EQ(responsible(ring_vector{}, a), std::nullopt);
}

TEST(RingLookup, FollowerOfTheLargestIdentifierWrapsThroughZero)
{
    // Adding one to this id carries through all four words and ends at zero, so the follower is
    // found by looking up zero, which belongs to the smallest id.
    const zdr::id top = make_id(ones, ones, ones, ones);
    const ring_vector ring = make_ring({a, top});
    const auto follower = find_follower(ring, ring[1].node);
    ASSERT_TRUE(follower);
    EXPECT_EQ(follower->id, a);
    EXPECT_EQ(id_increment(top), zdr::id{});
}

TEST(RingWalk, VisitsEveryNodeOnceInAscendingOrder)
{
    const ring_vector ring = make_ring({a, b, c});
    std::vector<zdr::id> visited;
    EXPECT_EQ(walk_ring(ring,
                        [&](const node_info& n) {
                            visited.push_back(n.id);
                            return zdr_e_ok;
                        }),
              zdr_e_ok);
    EXPECT_EQ(visited, (std::vector<zdr::id>{a, b, c}));

    int steps = 0;
    // An error from the visitor ends the walk and is returned unchanged. The second call fails, so
    // the count of 2 shows that the third node was not visited.
    EXPECT_EQ(walk_ring(ring, [&](const node_info&) { return ++steps == 2 ? zdr_e_invalid_argument : zdr_e_ok; }),
              zdr_e_invalid_argument);
    EXPECT_EQ(steps, 2);
}

TEST(RingWalk, BrokenRingsEndTheWalk)
{
    // An empty ring is an error even though the visitor never fails: there is no node to start
    // from.
    EXPECT_EQ(walk_ring(ring_vector{}, [](const node_info&) { return zdr_e_ok; }), zdr_e_unstable_cluster);

    // b's arc equals one of its neighbours: a's follower (the lookup of
    // a + 1) cannot be told, so the walk stops after a.
    ring_vector ring = make_ring({a, b, c});
    ring[1].predecessor = ring[1].node;
    std::vector<zdr::id> visited;
    EXPECT_EQ(walk_ring(ring,
                        [&](const node_info& n) {
                            visited.push_back(n.id);
                            return zdr_e_ok;
                        }),
              zdr_e_unstable_cluster);
    // The visit of a happens before its follower is looked up, so callers may have done part of
    // the work when the error comes back.
    EXPECT_EQ(visited, std::vector<zdr::id>{a});
}

} // namespace
} // namespace zdr::chord
