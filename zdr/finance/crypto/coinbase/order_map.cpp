/*
 * Holds one side of an order book in a pool of order nodes addressed by 32-bit numbers, an index
 * from order id to node number, and a ladder of prices sorted from worst to best. Each rung names
 * a level slot, and the level chains its nodes in time priority through prev and next. An add or a
 * price change first reserves capacity with make_room(), then links without allocating, which is
 * why the linking steps can be noexcept. Freed nodes and levels go on free lists threaded through
 * their own pools, so the number of a held order stays the same while the vectors move.
 * size_total_ follows each change.
 */
#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>

#include "zdr/finance/crypto/coinbase/execution_engine.hpp"

namespace zdr::finance::coinbase {

namespace {

// A NaN compares false with everything, so one in the book would break the ordering that the
// ladder search and the level chains rely on. Infinities and negative values pass.
bool orderable(double price, double size) noexcept { return !std::isnan(price) && !std::isnan(size); }

} // namespace

template <int N>
const book_order* order_map<N>::find(const order_id& id) const noexcept
{
    // The pointer goes into the pool, so it holds only until an add or a price change makes the
    // pool grow.
    const auto it = index_.find(id);
    return it == index_.end() ? nullptr : &nodes_[it->second].order;
}

template <int N>
std::uint32_t order_map<N>::node_of(const book_order& held) const noexcept
{
    // A book_order that lies outside the pool (a copy, another side's order)
    // is not held here.
    const auto* p = reinterpret_cast<const order_node*>(&held);
    // std::less gives a total order even for pointers into unrelated objects, where a plain < has
    // no specified result; `held` may be such a pointer.
    const std::less<const order_node*> before;
    if (nodes_.empty() || before(p, nodes_.data()) || !before(p, nodes_.data() + nodes_.size())) return none;
    const auto node = static_cast<std::uint32_t>(p - nodes_.data());
    // The address must match the order inside the node exactly, and a level of none marks a node
    // on the free list, so a reference to an erased order is refused while its node stays unused.
    if (&nodes_[node].order != &held || nodes_[node].level == none) return none;
    return node;
}

// Gives the number of rungs whose price is worse than `price`: the index of its own rung if there
// is one, else the place to insert it. The result equals the ladder's size when `price` is better
// than every rung.
template <int N>
std::size_t order_map<N>::rung_position(double price) const noexcept
{
    const auto is_worse = [price](const rung& r) { return detail::worse_price<N>(r.price, price); };
    // Most changes land near the best price, at the ladder's end: look there
    // before searching the rest.
    constexpr std::size_t near = 8;
    const std::size_t n = ladder_.size();
    std::size_t i = 0;
    if (n > near) {
        i = n - near;
        // With 20 rungs i is 12 and rung 11 decides. If it is not worse, the answer is at most 11
        // and the binary search covers rungs 0 to 10; otherwise the scan below covers 12 to 19.
        if (!is_worse(ladder_[i - 1]))
            return static_cast<std::size_t>(
                std::partition_point(ladder_.begin(), ladder_.begin() + static_cast<std::ptrdiff_t>(i - 1), is_worse) -
                ladder_.begin());
    }
    while (i < n && is_worse(ladder_[i])) ++i;
    return i;
}

// Does all the allocating for one link() and one take_node() in advance. Only capacities change
// here, so a throw leaves the orders, chains and ladder as they were, but references into the pool
// may dangle afterwards.
template <int N>
void order_map<N>::make_room()
{
    // Node and slot numbers must stay below `none`, which serves as the end mark in every chain.
    if (nodes_.size() >= none - 1 || levels_.size() >= none - 1)
        throw std::length_error("an order book side holds at most 2^32 - 2 orders");
    // A free node makes growth unnecessary. Otherwise capacity at least doubles, which keeps the
    // cost of an add constant on average.
    if (free_nodes_ == none && nodes_.size() == nodes_.capacity())
        nodes_.reserve(std::max<std::size_t>(64, 2 * nodes_.size()));
    if (free_levels_ == none && levels_.size() == levels_.capacity())
        levels_.reserve(std::max<std::size_t>(64, 2 * levels_.size()));
    if (ladder_.size() == ladder_.capacity()) ladder_.reserve(std::max<std::size_t>(64, 2 * ladder_.size()));
}

template <int N>
std::uint32_t order_map<N>::take_node()
{
    if (free_nodes_ != none) {
        const std::uint32_t node = free_nodes_;
        free_nodes_ = nodes_[node].next;
        return node;
    }
    nodes_.push_back(order_node{}); // within the capacity make_room() left
    return static_cast<std::uint32_t>(nodes_.size() - 1);
}

template <int N>
void order_map<N>::free_node(std::uint32_t node) noexcept
{
    // This mark is what node_of() tests. `next` now chains the free list, so the node must already
    // be out of its level.
    nodes_[node].level = none;
    nodes_[node].next = free_nodes_;
    free_nodes_ = node;
}

template <int N>
void order_map<N>::link_in_level(std::uint32_t node, std::uint32_t slot) noexcept
{
    // From the tail, find the last order that goes before this one.
    order_node& x = nodes_[node];
    level_slot& level = levels_[slot];
    x.level = slot;
    // An order that goes behind the tail takes no step, and one that ties with the tail lands
    // behind it. In an empty level both neighbours come out as none, so the node becomes head and
    // tail.
    std::uint32_t after = level.tail;
    while (after != none && detail::time_priority_less(x.order, nodes_[after].order)) after = nodes_[after].prev;
    x.prev = after;
    x.next = after == none ? level.head : nodes_[after].next;
    if (x.prev == none)
        level.head = node;
    else
        nodes_[x.prev].next = node;
    if (x.next == none)
        level.tail = node;
    else
        nodes_[x.next].prev = node;
}

template <int N>
void order_map<N>::link(std::uint32_t node) noexcept
{
    const double price = nodes_[node].order.price;
    const std::size_t at = rung_position(price);
    // The rung found is not worse than `price`; if `price` is not worse than the rung either, the
    // two are equal and the order joins that level.
    if (at < ladder_.size() && !detail::worse_price<N>(price, ladder_[at].price)) {
        link_in_level(node, ladder_[at].level);
        return;
    }
    std::uint32_t slot = free_levels_;
    if (slot != none) {
        // The next free slot has to be read before the slot is overwritten below.
        free_levels_ = levels_[slot].next_free;
    } else {
        levels_.push_back(level_slot{}); // within the capacity make_room() left
        slot = static_cast<std::uint32_t>(levels_.size() - 1);
    }
    levels_[slot] = level_slot{price, node, node, none};
    order_node& x = nodes_[node];
    x.level = slot;
    x.prev = none;
    x.next = none;
    // Rungs better than the new one shift up by one, so an insert near the best price moves few of
    // them.
    ladder_.insert(ladder_.begin() + static_cast<std::ptrdiff_t>(at), rung{price, slot}); // within capacity
}

// Takes the node out of its chain but leaves its level field and the ladder alone, even if the
// level becomes empty. update() relies on this to put the node straight back into the same level.
template <int N>
void order_map<N>::detach(std::uint32_t node) noexcept
{
    const order_node& x = nodes_[node];
    level_slot& level = levels_[x.level];
    if (x.prev == none)
        level.head = x.next;
    else
        nodes_[x.prev].next = x.next;
    if (x.next == none)
        level.tail = x.prev;
    else
        nodes_[x.next].prev = x.prev;
}

template <int N>
void order_map<N>::unlink(std::uint32_t node) noexcept
{
    detach(node);
    order_node& x = nodes_[node];
    level_slot& level = levels_[x.level];
    if (level.head == none) {
        // Prices on the ladder are unique, so the search for the level's own price lands exactly
        // on its rung.
        ladder_.erase(ladder_.begin() + static_cast<std::ptrdiff_t>(rung_position(level.price)));
        level.next_free = free_levels_;
        free_levels_ = x.level;
    }
    x.level = none;
}

template <int N>
bool order_map<N>::add(const order_id& id, double price, double size, std::uint64_t sequence)
{
    if (!orderable(price, size)) return false;
    const order_id key = id; // `id` may lie in the pool that make_room() moves
    make_room();
    // The entry starts with `none` as a placeholder. A duplicate id stops here, and the order
    // already held keeps its price, size and sequence.
    const auto [pos, inserted] = index_.try_emplace(key, none);
    if (!inserted) return false;
    const std::uint32_t node = take_node();
    nodes_[node].order = book_order{key, sequence, price, size};
    pos->second = node;
    link(node);
    size_total_ += size;
    return true;
}

template <int N>
bool order_map<N>::update(const book_order& held, double price, double size, std::uint64_t sequence)
{
    if (!orderable(price, size)) return false;
    const std::uint32_t node = node_of(held);
    if (node == none) return false;
    book_order& o = nodes_[node].order;
    size_total_ += size - o.size;
    if (price == o.price) { // same level (0 and -0 too): only the place within it can change
        // The node leaves the chain before its sequence changes, since the chain must stay sorted
        // while link_in_level() walks it.
        detach(node);
        o.price = price;
        o.size = size;
        o.sequence = sequence;
        link_in_level(node, nodes_[node].level);
        return true;
    }
    make_room(); // keeps `node`; `held` is not read again
    unlink(node);
    // The reference is taken anew because make_room() may have moved the pool that `o` points
    // into.
    book_order& moved = nodes_[node].order;
    moved.price = price;
    moved.size = size;
    moved.sequence = sequence;
    link(node);
    return true;
}

template <int N>
bool order_map<N>::erase(const order_id& id)
{
    const auto it = index_.find(id);
    if (it == index_.end()) return false;
    const std::uint32_t node = it->second;
    index_.erase(it);
    // This follows the index erase because take_out_size() looks at the index to tell whether the
    // side is now empty.
    take_out_size(nodes_[node].order.size);
    unlink(node);
    free_node(node);
    return true;
}

template <int N>
bool order_map<N>::erase(const book_order& held)
{
    const std::uint32_t node = node_of(held);
    if (node == none) return false;
    index_.erase(held.id);
    take_out_size(nodes_[node].order.size);
    unlink(node);
    free_node(node);
    return true;
}

template <int N>
void order_map<N>::assign(std::span<const book_order> orders)
{
    clear();
    index_.reserve(orders.size());
    nodes_.reserve(orders.size());
    std::vector<std::uint32_t> kept;
    kept.reserve(orders.size());
    for (const auto& o : orders) {
        if (!orderable(o.price, o.size)) continue;
        // The number stored is the position the push_back below will fill. Of orders with the same
        // id the first is kept, and skipped orders use no node.
        const auto [pos, inserted] = index_.try_emplace(o.id, static_cast<std::uint32_t>(nodes_.size()));
        if (!inserted) continue;
        kept.push_back(pos->second);
        nodes_.push_back(order_node{o, none, none, none});
        size_total_ += o.size;
    }
    const detail::priority_less<N> less;
    const auto node_less = [&](std::uint32_t a, std::uint32_t b) { return less(nodes_[a].order, nodes_[b].order); };
    // Input that is already in priority order, as in a snapshot body, costs one pass and no sort.
    if (!std::is_sorted(kept.begin(), kept.end(), node_less)) std::sort(kept.begin(), kept.end(), node_less);

    // Best first: each price opens a level, each order goes to its tail.
    std::vector<rung> best_first;
    for (const std::uint32_t node : kept) {
        order_node& x = nodes_[node];
        // The orders come best first, so a price is either worse than the last level's and opens a
        // new one, or equal to it and joins at the tail.
        if (best_first.empty() || detail::worse_price<N>(x.order.price, levels_.back().price)) {
            levels_.push_back(level_slot{x.order.price, node, node, none});
            best_first.push_back(rung{x.order.price, static_cast<std::uint32_t>(levels_.size() - 1)});
            x.level = best_first.back().level;
            continue;
        }
        level_slot& level = levels_.back();
        x.level = best_first.back().level;
        x.prev = level.tail;
        nodes_[level.tail].next = node;
        level.tail = node;
    }
    // Levels were collected best first, while the ladder runs from worst to best, hence the
    // reversal.
    ladder_.assign(best_first.rbegin(), best_first.rend());
}

template <int N>
void order_map<N>::clear() noexcept
{
    index_.clear();
    nodes_.clear();
    // The free lists must be dropped with the pools, or they would name nodes and slots that no
    // longer exist.
    free_nodes_ = none;
    levels_.clear();
    free_levels_ = none;
    ladder_.clear();
    size_total_ = 0;
}

template <int N>
void order_map<N>::take_out_size(double size) noexcept
{
    // An empty side holds nothing, whatever the rounding of the running sum.
    size_total_ = index_.empty() ? 0 : size_total_ - size;
}

template <int N>
void order_map<N>::reserve(std::size_t count)
{
    // Callers reserve for the orders a whole range may see, but a side holds
    // far fewer at once; an index sized for the larger number spreads every
    // lookup over memory the caches cannot hold (a one-day replay ran at a
    // third of its speed). Beyond the cap the index grows as orders come.
    index_.reserve(std::min(count, max_reservation));
}

template <int N>
std::vector<book_entry> order_map<N>::entries() const
{
    std::vector<book_entry> out;
    out.reserve(index_.size());
    // Ascending by price: bids walk the ladder from its start (the lowest
    // price), asks from its end. Within a price, by size, then id bytes.
    for (std::size_t k = 0; k < ladder_.size(); ++k) {
        // With asks at 103, 102 and 101 on the ladder, k = 0 reads index 2 and gives 101 first.
        const rung& r = ladder_[N == 2 ? k : ladder_.size() - 1 - k];
        const auto first = out.size();
        for (std::uint32_t node = levels_[r.level].head; node != none; node = nodes_[node].next) {
            const book_order& o = nodes_[node].order;
            out.push_back(book_entry{o.price, o.size, o.id});
        }
        // Only the entries of this price are sorted, so the order between prices stays.
        std::sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(),
                  [](const book_entry& x, const book_entry& y) {
                      if (x.size != y.size) return x.size < y.size;
                      return detail::compare_ids(x.id, y.id) < 0;
                  });
    }
    return out;
}

// The member templates are defined in this source file, so both sides are instantiated here for
// other translation units to link against.
template class order_map<2>;
template class order_map<1>;

} // namespace zdr::finance::coinbase
