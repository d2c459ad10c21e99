// The order book of one product of the exchange.
//
// Each side keeps every resting order in price-time priority in an ordered set,
// and an index from order id to the order's node in that set:
//
//   bids: highest price first; at one price lowest sequence, then smaller size,
//         then order id bytes (memcmp order)
//   asks: lowest price first; then as for bids
//
// The first element of a side is its best order. Invariant: the id index holds
// exactly one entry per element of the set, pointing at that element.
//
// Prices and sizes that are NaN are refused at the book's door: a NaN makes
// the set's comparison inconsistent (not a strict weak order) and would corrupt
// the ordering of every later insertion.
//
// An engine belongs to one thread at a time; nothing in it is locked.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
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

// Price-time priority of one side. Side 2 (bids): higher price first; side 1
// (asks): lower price first. Ties: sequence, size, id.
template <int Side>
struct priority_less {
    bool operator()(const book_order& x, const book_order& y) const noexcept
    {
        if constexpr (Side == 2) {
            if (x.price > y.price) return true;
            if (y.price > x.price) return false;
        } else {
            if (x.price < y.price) return true;
            if (y.price < x.price) return false;
        }
        if (x.sequence != y.sequence) return x.sequence < y.sequence;
        if (x.size < y.size) return true;
        if (y.size < x.size) return false;
        return compare_ids(x.id, y.id) < 0;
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
public:
    using set_type = std::set<book_order, detail::priority_less<N>>;
    using iterator = typename set_type::const_iterator;

    static constexpr int side_value = N;

    order_map() = default;
    order_map(const order_map&) = delete;
    order_map& operator=(const order_map&) = delete;
    order_map(order_map&&) = default;
    order_map& operator=(order_map&&) = default;

    // The order held under `id`, or none.
    [[nodiscard]] const book_order* find(const order_id& id) const noexcept;

    // False, changing nothing, when the id is already on the side or when price
    // or size is NaN; else the order is added.
    bool add(const order_id& id, double price, double size, std::uint64_t sequence);

    // Gives the held order a new price, size and sequence and moves it to its
    // new place. False, changing nothing, when the order is not on this side or
    // price or size is NaN.
    bool update(const book_order& held, double price, double size, std::uint64_t sequence);

    // True when an order was removed.
    bool erase(const order_id& id);

    // Replaces the side's orders (the history stays). The first order of an id
    // wins; orders with a NaN price or size are skipped. A list in set order is
    // inserted in linear time.
    void assign(std::span<const book_order> orders);

    // Removes every order (the history stays).
    void clear() noexcept;

    void reserve(std::size_t count) { index_.reserve(count); }

    // Every order as {price, size, id}, ascending by price (then size, then id)
    // for both sides.
    [[nodiscard]] std::vector<book_entry> entries() const;

    [[nodiscard]] std::size_t size() const noexcept { return index_.size(); }
    [[nodiscard]] bool empty() const noexcept { return index_.empty(); }

    // The orders in priority order; begin() is the best order.
    [[nodiscard]] iterator begin() const noexcept { return orders_.begin(); }
    [[nodiscard]] iterator end() const noexcept { return orders_.end(); }

    [[nodiscard]] top_of_book_history& history() noexcept { return history_; }
    [[nodiscard]] const top_of_book_history& history() const noexcept { return history_; }

private:
    boost::unordered_flat_map<order_id, iterator, detail::order_id_hash> index_;
    set_type orders_;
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

struct replay_summary {
    zdr::timespec latest{0, 0}; // latest timestamp applied
    std::uint64_t last_sequence = 0;
    std::uint64_t applied = 0;
    // The sequence of a row that would have placed a NaN price or size in
    // the book; the replay stops before it. 0 when none.
    std::uint64_t nan_sequence = 0;
};

// Receives the serialised body as one contiguous range, valid during the call.
using snapshot_sink = std::function<boost::system::error_code(std::span<const std::uint8_t>)>;

class execution_engine {
public:
    static constexpr std::size_t default_reservation = 200'000;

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
    // A row that would place a NaN price or size in the book stops the
    // replay (summary.nan_sequence); rows that carry a NaN the book would not
    // take (a market order's events) are applied or refused as usual.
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
};

} // namespace zdr::finance::coinbase
