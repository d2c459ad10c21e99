// The order book of one product of the exchange.
//
// Each side keeps every resting order in price-time priority:
//
//   bids: highest price first; at one price lowest sequence, then smaller size,
//         then order id bytes (memcmp order)
//   asks: lowest price first; then as for bids
//
// A side is a ladder of price levels and a pool of order nodes. The ladder is
// a flat vector sorted from the worst price to the best, so the best level is
// its last element and the changes a live book sees most (near the best price)
// move few elements; a level is found by binary search on exact price
// comparison, which works for any price, on a tick grid or not. Each level
// holds its orders as a doubly linked list of node indices in priority order.
// During a replay every event carries a higher sequence than any order held,
// so a placed or changed order goes to its level's tail in constant time;
// other placements walk back from the tail. Nodes and levels are recycled
// through free lists, and the id index (open addressing keyed by the 16 id
// bytes) maps an id to its node: a book in its steady state allocates nothing
// per event.
//
// Invariant: the id index holds exactly one entry per live node; every live
// node is linked in the level of its price; every level in the ladder holds at
// least one node.
//
// Prices and sizes that are NaN are refused at the book's door: a NaN has no
// place in the price order (and would corrupt every later placement).
//
// An engine belongs to one thread at a time; nothing in it is locked.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/fwd.hpp>
#include <boost/system/error_code.hpp>
#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/uuid/uuid.hpp>

#include "zdr/finance/order_columns.hpp"
#include "zdr/time/timespec.hpp"
#include "zdr/util/market_enums.hpp"

namespace zdr::finance::coinbase {

// The 16 bytes of an order's UUID, in the order they appear in its text.
using order_id = boost::uuids::uuid;

// Reads an order id's text. The exchange's 36-character form (8-4-4-4-12
// hexadecimal digits) is read directly; any other form goes through the
// general UUID parser, which throws std::runtime_error on a text that is no id.
[[nodiscard]] order_id parse_order_id(std::string_view text);

// The same reading without the exception: an id's bytes, or bytes marked
// invalid for a text parse_order_id would refuse.
[[nodiscard]] order_id_bytes read_order_id(std::string_view text) noexcept;

// What parse_order_id throws for a text that is no order id.
inline constexpr const char* invalid_order_id_message = "invalid uuid string";

struct book_order {
    order_id id;
    std::uint64_t sequence; // of the book or event that placed or last changed the order
    double price;
    double size; // remaining quantity
};

struct book_level {
    double price;
    double size;
};

struct book_entry {
    double price;
    double size;
    order_id id;
};

struct book_listing {
    order_side side;
    std::vector<book_entry> entries;
};

// Time order of timespec keys: seconds, then nanoseconds, both signed.
struct timespec_less {
    bool operator()(const zdr::timespec& a, const zdr::timespec& b) const noexcept
    {
        return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
    }
};

// Best levels of a side over time; equal keys keep their insertion order.
using top_of_book_history = std::multimap<zdr::timespec, book_level, timespec_less>;

namespace detail {

inline int compare_ids(const order_id& a, const order_id& b) noexcept
{
    return std::memcmp(a.data, b.data, sizeof a.data);
}

// The order of orders at one price: sequence, then size, then id.
inline bool time_priority_less(const book_order& x, const book_order& y) noexcept
{
    if (x.sequence != y.sequence) return x.sequence < y.sequence;
    if (x.size < y.size) return true;
    if (y.size < x.size) return false;
    return compare_ids(x.id, y.id) < 0;
}

// True when `a` is a worse price than `b` on the side: lower for bids (2),
// higher for asks (1). Prices are compared exactly.
template <int Side>
constexpr bool worse_price(double a, double b) noexcept
{
    if constexpr (Side == 2)
        return a < b;
    else
        return a > b;
}

// Price-time priority of one side. Side 2 (bids): higher price first; side 1
// (asks): lower price first. Ties: sequence, size, id.
template <int Side>
struct priority_less {
    bool operator()(const book_order& x, const book_order& y) const noexcept
    {
        if (worse_price<Side>(y.price, x.price)) return true;
        if (worse_price<Side>(x.price, y.price)) return false;
        return time_priority_less(x, y);
    }
};

struct order_id_hash {
    std::size_t operator()(const order_id& id) const noexcept
    {
        std::uint64_t lo = 0, hi = 0;
        std::memcpy(&lo, id.data, 8);
        std::memcpy(&hi, id.data + 8, 8);
        // UUIDs are mostly random already; mix both halves so that ids sharing
        // a half (version nibbles, sequential ids) still spread.
        std::uint64_t h = lo ^ (hi * 0x9e3779b97f4a7c15ull);
        h ^= h >> 29;
        h *= 0xbf58476d1ce4e5b9ull;
        h ^= h >> 32;
        return static_cast<std::size_t>(h);
    }
};

} // namespace detail

// One side of the book. N is the side's order_side value: 2 bids, 1 asks.
template <int N>
class order_map {
    static constexpr std::uint32_t none = UINT32_MAX;

    struct order_node {
        book_order order; // first member: a book_order pointer handed out is a node pointer
        std::uint32_t prev;
        std::uint32_t next;  // in the level's list; the free list's link when free
        std::uint32_t level; // the level's slot; `none` while the node is free
    };
    struct level_slot {
        double price;
        std::uint32_t head; // best order of the level
        std::uint32_t tail;
        std::uint32_t next_free;
    };
    struct rung {
        double price;
        std::uint32_t level;
    };

public:
    static constexpr int side_value = N;

    // The orders in priority order, best first.
    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = book_order;
        using difference_type = std::ptrdiff_t;
        using pointer = const book_order*;
        using reference = const book_order&;

        iterator() = default;

        reference operator*() const noexcept { return map_->nodes_[node_].order; }
        pointer operator->() const noexcept { return &map_->nodes_[node_].order; }
        iterator& operator++() noexcept
        {
            node_ = map_->nodes_[node_].next;
            if (node_ == none && rung_ > 1) {
                --rung_;
                node_ = map_->levels_[map_->ladder_[rung_ - 1].level].head;
            }
            return *this;
        }
        iterator operator++(int) noexcept
        {
            iterator before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const iterator& a, const iterator& b) noexcept { return a.node_ == b.node_; }

    private:
        friend class order_map;
        iterator(const order_map* map, std::size_t rung, std::uint32_t node) noexcept
            : map_{map}, rung_{rung}, node_{node}
        {}

        const order_map* map_ = nullptr;
        std::size_t rung_ = 0; // one past the ladder position of the current level
        std::uint32_t node_ = none;
    };

    order_map() = default;
    order_map(const order_map&) = delete;
    order_map& operator=(const order_map&) = delete;
    order_map(order_map&&) = default;
    order_map& operator=(order_map&&) = default;

    // The order held under `id`, or none. The pointer stays valid until the
    // next add, assign or clear.
    [[nodiscard]] const book_order* find(const order_id& id) const noexcept;

    // The best order, or none when the side is empty.
    [[nodiscard]] const book_order* best() const noexcept
    {
        return ladder_.empty() ? nullptr : &nodes_[levels_[ladder_.back().level].head].order;
    }

    // False, changing nothing, when the id is already on the side or when price
    // or size is NaN; else the order is added.
    bool add(const order_id& id, double price, double size, std::uint64_t sequence);

    // Gives the held order a new price, size and sequence and moves it to its
    // new place. False, changing nothing, when the order is not on this side or
    // price or size is NaN.
    bool update(const book_order& held, double price, double size, std::uint64_t sequence);

    // True when an order was removed.
    bool erase(const order_id& id);
    // Removes the held order; false when it is not on this side.
    bool erase(const book_order& held);

    // Replaces the side's orders (the history stays). The first order of an id
    // wins; orders with a NaN price or size are skipped. Any order of the list
    // is accepted; the work is n log n.
    void assign(std::span<const book_order> orders);

    // Removes every order (the history stays).
    void clear() noexcept;

    // Room in the id index for `count` orders, at most max_reservation.
    void reserve(std::size_t count);
    static constexpr std::size_t max_reservation = std::size_t{1} << 14;

    // Every order as {price, size, id}, ascending by price (then size, then id)
    // for both sides.
    [[nodiscard]] std::vector<book_entry> entries() const;

    [[nodiscard]] std::size_t size() const noexcept { return index_.size(); }
    [[nodiscard]] bool empty() const noexcept { return index_.empty(); }
    // The sizes of the orders held, summed as they come and go: the exact
    // sum up to rounding (0 for an empty side).
    [[nodiscard]] double size_total() const noexcept { return size_total_; }
    // The number of distinct prices.
    [[nodiscard]] std::size_t level_count() const noexcept { return ladder_.size(); }

    // begin() is the best order.
    [[nodiscard]] iterator begin() const noexcept
    {
        if (ladder_.empty()) return end();
        return {this, ladder_.size(), levels_[ladder_.back().level].head};
    }
    [[nodiscard]] iterator end() const noexcept { return {this, 0, none}; }

    [[nodiscard]] top_of_book_history& history() noexcept { return history_; }
    [[nodiscard]] const top_of_book_history& history() const noexcept { return history_; }

private:
    // The node of a book_order this side handed out, or `none`.
    [[nodiscard]] std::uint32_t node_of(const book_order& held) const noexcept;
    // The ladder position of the first level not worse than `price`.
    [[nodiscard]] std::size_t rung_position(double price) const noexcept;
    // Room for one more node, level and rung, so that the linking that
    // follows cannot fail half-way.
    void make_room();
    [[nodiscard]] std::uint32_t take_node();
    // Takes a leaving order's size out of the running sum (after the id left the index).
    void take_out_size(double size) noexcept;
    // Links a node (order filled in) into the level of its price, creating
    // the level when needed. Needs make_room().
    void link(std::uint32_t node) noexcept;
    // Links a node into a level of its price, in priority order.
    void link_in_level(std::uint32_t node, std::uint32_t slot) noexcept;
    // Takes a node out of its level's list; the level may be left empty.
    void detach(std::uint32_t node) noexcept;
    // Takes a node out of its level, dropping the level when it empties.
    void unlink(std::uint32_t node) noexcept;
    void free_node(std::uint32_t node) noexcept;

    boost::unordered_flat_map<order_id, std::uint32_t, detail::order_id_hash> index_;
    std::vector<order_node> nodes_;
    std::uint32_t free_nodes_ = none;
    std::vector<level_slot> levels_;
    std::uint32_t free_levels_ = none;
    std::vector<rung> ladder_; // worst price first, best last
    double size_total_ = 0;
    top_of_book_history history_;
};

extern template class order_map<2>;
extern template class order_map<1>;

// One order event as the engine applies it.
struct book_event {
    zdr::timespec timestamp{0, 0};
    std::int8_t type = -1;   // order_record_type code
    std::int8_t reason = -1; // 1 canceled, 0 filled, -1 other
    order_id id{};
    std::uint64_t sequence = 0;
    std::uint8_t side = 1; // 2 bids, 1 asks
    double price = 0;
    double size = 0;
    double funds = 0; // carried, not used
};

// Why a replayed row could not go into the book.
enum class unsound_value : std::uint8_t {
    none,
    nan,      // a NaN price or size
    infinite, // an infinite price or size
    negative, // a negative price or size
    overflow, // the sizes on its side would sum to infinity
};

struct replay_summary {
    zdr::timespec latest{0, 0}; // latest timestamp applied
    std::uint64_t last_sequence = 0;
    std::uint64_t applied = 0;
    // The sequence of a row that would have placed an unsound value in the
    // book (`unsound` tells which); the replay stops before it. 0 when none.
    std::uint64_t unsound_sequence = 0;
    unsound_value unsound = unsound_value::none;
    // The sequence of a row whose id was read bytes marked invalid (its text
    // was no order id); the replay stops before it. 0 when none. A text id
    // that is no order id raises parse_order_id's exception instead.
    std::uint64_t bad_id_sequence = 0;
};

// Receives the serialised body as one contiguous range, valid during the call.
using snapshot_sink = std::function<boost::system::error_code(std::span<const std::uint8_t>)>;

class execution_engine {
public:
    // Orders a side's id index has room for from the start.
    static constexpr std::size_t default_reservation = order_map<2>::max_reservation;

    execution_engine();
    execution_engine(const execution_engine&) = delete;
    execution_engine& operator=(const execution_engine&) = delete;

    // Sequence number of the last event or book applied; compared unsigned.
    std::uint64_t sequence = 0;
    order_map<2> bids;
    order_map<1> asks;

    // (NaN, NaN) when the side is empty.
    [[nodiscard]] book_level best_bid() const noexcept;
    [[nodiscard]] book_level best_ask() const noexcept;

    // |best bid - best ask|; NaN when either side is empty.
    [[nodiscard]] double spread() const noexcept;
    // Half-way between the best prices (the larger minus half the difference);
    // NaN when either side is empty.
    [[nodiscard]] double mid_market() const noexcept;

    // (number of asks, number of bids).
    [[nodiscard]] std::pair<std::size_t, std::size_t> order_counts() const noexcept;

    void reserve(std::size_t bids_count, std::size_t asks_count);

    // Ascending by price: the best bid is the last bid entry, the best ask the first.
    [[nodiscard]] book_listing bid_entries() const;
    [[nodiscard]] book_listing ask_entries() const;

    // Records each side's best level at t when it differs from the last
    // recorded one (nearly_equal on price and size).
    void record_top_of_book(zdr::timespec t);

    // Empties both sides and histories and sets the sequence to 0.
    void reset() noexcept;

    // Loads the exchange's level-3 book ({"sequence", "bids", "asks"}). False
    // when the book is older than the engine (nothing changes) or an entry is
    // malformed (the sides may be partly loaded; drop the engine). A value that
    // is not an object, a missing member or an order id that is not UUID text
    // raises the JSON library's or the UUID parser's exception.
    bool load_snapshot(zdr::timespec t, const boost::json::value& book);

    template <order_side Side, int N>
    static bool load_orders_from_snapshot(order_map<N>& side, std::uint64_t sequence, const boost::json::value& v);

    // Applies one order event; true when it counts as applied. Never changes
    // `sequence`; replay does.
    bool apply(const book_event& e);

    // Applies the rows of a nine-column set in order (see order_columns.hpp).
    // A row that would place a NaN, infinite or negative price or size in
    // the book, or make the sizes on its side sum to infinity, stops the
    // replay (summary.unsound_sequence); rows that carry a NaN the book would
    // not take (a market order's events) are applied or refused as usual. A row
    // whose id is no order id stops it too: read bytes marked invalid give
    // summary.bad_id_sequence, a text raises parse_order_id's exception.
    replay_summary replay(const order_columns& columns);

    // True when applying e would place a NaN price or size in the book.
    [[nodiscard]] bool would_place_nan(const book_event& e) const noexcept;

    // Writes the snapshot blob body and hands it to the sink; returns the
    // sink's result.
    boost::system::error_code serialize(const snapshot_sink& sink) const;

    // Reads a snapshot blob body. On failure the engine is reset (empty,
    // sequence 0) and the first error is returned; it is never left holding a
    // partial book.
    boost::system::error_code deserialize(std::span<const std::uint8_t> body);

    // Upper bound of the serialised size of the current state.
    [[nodiscard]] std::size_t serialized_size_bound() const noexcept;

private:
    // The replay of checked columns, its ids read through `ids`.
    template <typename Ids>
    replay_summary replay_rows(const order_columns& columns, const Ids& ids);
};

} // namespace zdr::finance::coinbase
