/*
 * Keeps a process-wide registry, behind one mutex, that groups node cores by the address of the
 * ring list they share, so a walk from one core reaches its peers.
 */
#include "tests/support/node/ring_members.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "tests/support/node/node_core.hpp"

namespace zdr::test::node {

namespace {

struct registry {
    std::mutex lock;
    // By the address of the shared ring list.
    std::map<const void*, std::vector<node_core*>> rings;
};

registry& members()
{
    static registry r;
    return r;
}

} // namespace

void join_ring(node_core& node)
{
    registry& r = members();
    std::lock_guard guard{r.lock};
    r.rings[&node.ring()].push_back(&node);
}

void leave_ring(node_core& node)
{
    registry& r = members();
    std::lock_guard guard{r.lock};
    const auto found = r.rings.find(&node.ring());
    if (found == r.rings.end()) return;
    // Removes each occurrence of the node, so joining twice still needs one leave.
    std::erase(found->second, &node);
    // An emptied group goes too, so a later ring list at the same address starts without old
    // members.
    if (found->second.empty()) r.rings.erase(found);
}

void for_each_ring_member(const node_core& node, const std::function<void(node_core&)>& visit)
{
    registry& r = members();
    std::lock_guard guard{r.lock};
    const auto found = r.rings.find(&node.ring());
    if (found == r.rings.end()) return;
    for (node_core* member : found->second) visit(*member);
}

} // namespace zdr::test::node
