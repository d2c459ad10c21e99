/*
 * Holds both sides of an order book, answers price queries from each side's best order, and
 * refills the book from a JSON snapshot. Each side carries its own history of best levels, which
 * record_top_of_book extends only when a level has moved. A snapshot replaces the bids, then the
 * asks, then records the top, and sets sequence last; apply and replay skip events at or below
 * that sequence.
 */
#include "zdr/finance/crypto/coinbase/execution_engine.hpp"

#include <cmath>
#include <limits>

#include <boost/json/value.hpp>

#include "zdr/finance/crypto/coinbase/messages.hpp"
#include "zdr/util/nearly_equal.hpp"

namespace zdr::finance::coinbase {

namespace {

template <int N>
book_level best_of(const order_map<N>& side) noexcept
{
    const book_order* best = side.best();
    if (best == nullptr) return {quiet_nan, quiet_nan};
    return {best->price, best->size};
}

// An empty side adds no entry, so its history still ends with the last level recorded.
template <int N>
void record_side(order_map<N>& side, zdr::timespec t)
{
    const book_order* best = side.best();
    if (best == nullptr) return;
    const book_level level{best->price, best->size};
    auto& history = side.history();
    if (!history.empty()) {
        const book_level& last = std::prev(history.end())->second;
        if (last.size == level.size && last.price == level.price) return; // the usual case, decided cheaply
        // The comparison is with the last recorded level, not the last one seen, so small drifts
        // add up until they count as a change.
        if (nearly_equal(last.size, level.size) && nearly_equal(last.price, level.price)) return;
    }
    // The end hint puts the entry after every entry with the same key.
    history.emplace_hint(history.end(), t, level);
}

} // namespace

execution_engine::execution_engine()
{
    bids.reserve(default_reservation);
    asks.reserve(default_reservation);
}

book_level execution_engine::best_bid() const noexcept { return best_of(bids); }
book_level execution_engine::best_ask() const noexcept { return best_of(asks); }

double execution_engine::spread() const noexcept
{
    if (bids.empty() || asks.empty()) return quiet_nan;
    return std::fabs(best_bid().price - best_ask().price);
}

double execution_engine::mid_market() const noexcept
{
    if (bids.empty() || asks.empty()) return quiet_nan;
    const double a = best_bid().price;
    const double b = best_ask().price;
    // Steps back half the gap from the higher price, so crossed sides work too and no sum that
    // could overflow is formed: 99 and 101 give 101 - 2 * 0.5 = 100.
    return a > b ? a - (a - b) * 0.5 : b - (b - a) * 0.5;
}

std::pair<std::size_t, std::size_t> execution_engine::order_counts() const noexcept
{
    // The asks come first here, while reserve takes the bids first.
    return {asks.size(), bids.size()};
}

void execution_engine::reserve(std::size_t bids_count, std::size_t asks_count)
{
    bids.reserve(bids_count);
    asks.reserve(asks_count);
}

book_listing execution_engine::bid_entries() const { return {order_side::buy, bids.entries()}; }
book_listing execution_engine::ask_entries() const { return {order_side::sell, asks.entries()}; }

void execution_engine::record_top_of_book(zdr::timespec t)
{
    record_side(bids, t);
    record_side(asks, t);
}

void execution_engine::reset() noexcept
{
    // With sequence at 0, a snapshot of any sequence is accepted again.
    sequence = 0;
    bids.clear();
    asks.clear();
    bids.history().clear();
    asks.history().clear();
}

template <order_side Side, int N>
bool execution_engine::load_orders_from_snapshot(order_map<N>& side, std::uint64_t sequence,
                                                 const boost::json::value& v)
{
    static_assert(static_cast<int>(Side) == N, "the side's map must match the side");
    side.clear();
    const auto& entries = v.as_array();
    // The entries are gathered and placed at once (a repeated id keeps its
    // first entry); a refused entry or a throw still leaves the ones before it.
    std::vector<book_order> orders;
    orders.reserve(entries.size());
    try {
        for (const auto& entry : entries) {
            const auto* fields = entry.if_array();
            if (fields == nullptr || fields->size() != 3) break;
            const auto* price_text = (*fields)[0].if_string();
            const auto* size_text = (*fields)[1].if_string();
            const auto* id_text = (*fields)[2].if_string();
            if (price_text == nullptr || size_text == nullptr || id_text == nullptr) break;
            const double price = number_from_text(std::string_view(*price_text));
            const double size = number_from_text(std::string_view(*size_text));
            // A price or size that is not a number is as malformed as a missing
            // field: the book could not order it.
            if (std::isnan(price) || std::isnan(size)) break;
            // Each order takes the snapshot's sequence, the parameter that hides the member; a
            // done or change event with a lower one is refused.
            orders.push_back(book_order{parse_order_id(std::string_view(*id_text)), sequence, price, size});
        }
    } catch (...) {
        side.assign(orders);
        throw;
    }
    side.assign(orders);
    // A break leaves fewer orders than entries: a malformed third entry of three places two orders
    // and returns false.
    return orders.size() == entries.size();
}

template bool execution_engine::load_orders_from_snapshot<order_side::buy, 2>(order_map<2>&, std::uint64_t,
                                                                              const boost::json::value&);
template bool execution_engine::load_orders_from_snapshot<order_side::sell, 1>(order_map<1>&, std::uint64_t,
                                                                               const boost::json::value&);

bool execution_engine::load_snapshot(zdr::timespec t, const boost::json::value& book)
{
    const auto& obj = book.as_object();
    const auto s = obj.at("sequence").to_number<std::uint64_t>();
    // An equal sequence passes, so the same snapshot can be loaded again.
    if (s < sequence) return false;
    if (!load_orders_from_snapshot<order_side::buy>(bids, s, obj.at("bids"))) return false;
    if (!load_orders_from_snapshot<order_side::sell>(asks, s, obj.at("asks"))) return false;
    record_top_of_book(t);
    // Set only once both sides have loaded, so a failed load keeps the old sequence in force.
    sequence = s;
    return true;
}

} // namespace zdr::finance::coinbase
