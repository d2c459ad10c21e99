/*
 * Limits one side of a book to the depth asked for, in two forms: level_cut gives an index into
 * the single entries, build_collapsed_levels gives sizes summed by price. Both need the entries in
 * ascending price order, which puts the best bid at the back and the best ask at the front, so
 * bids are walked backwards. Neither changes the listing.
 */
#include "zdr/finance/orderbook/price_levels.hpp"

#include <algorithm>

#include "zdr/util/nearly_equal.hpp"

namespace zdr::finance {

namespace {

bool is_bid_side(const coinbase::book_listing& side) noexcept { return side.side == order_side::buy; }

// The cut of max_level: the entry that opens level N + 1, walking from the best.
std::size_t max_level_cut(std::uint64_t levels, const std::vector<coinbase::book_entry>& entries, bool bids)
{
    const std::size_t n = entries.size();
    if (n < 2) return bids ? 0 : n;
    std::uint64_t count = 0;
    double previous = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t i = bids ? n - 1 - k : k;
        const double price = entries[i].price;
        if (k == 0 || !nearly_equal(price, previous)) ++count;
        previous = price;
        // The entry at i opens the first unwanted level, so the kept part is [i + 1, n) for bids
        // and [0, i) for asks. Bids 99, 100, 100, 101 with 2 levels stop at i = 0 and give 1.
        if (count > levels) return bids ? i + 1 : i;
    }
    return bids ? 0 : n;
}

} // namespace

// For bids the result is the index of the first entry to keep, for asks the index after the last
// one; without a limit that is 0 or the size, the whole side.
std::size_t level_cut(const level_limit& limit, const coinbase::book_listing& side)
{
    const auto& entries = side.entries;
    const bool bids = is_bid_side(side);
    if (entries.empty()) return 0;
    // The parameter orders differ because lower_bound calls its comparison with (entry, value) and
    // upper_bound with (value, entry).
    const auto price_below = [](const coinbase::book_entry& e, double p) { return e.price < p; };
    const auto price_above = [](double p, const coinbase::book_entry& e) { return p < e.price; };
    switch (limit.kind) {
    case level_limit_kind::max_level: return max_level_cut(limit.max_level, entries, bids);
    case level_limit_kind::abs_delta:
        if (bids) {
            // An entry exactly on the bound stays: bids 98, 99, 100 with delta 1 give low 99 and
            // index 1.
            const double low = entries.back().price - limit.abs_delta;
            return static_cast<std::size_t>(std::lower_bound(entries.begin(), entries.end(), low, price_below) -
                                            entries.begin());
        } else {
            const double high = entries.front().price + limit.abs_delta;
            return static_cast<std::size_t>(std::upper_bound(entries.begin(), entries.end(), high, price_above) -
                                            entries.begin());
        }
    case level_limit_kind::rel_delta:
        if (bids) {
            const double low = entries.back().price / limit.rel_delta;
            return static_cast<std::size_t>(std::lower_bound(entries.begin(), entries.end(), low, price_below) -
                                            entries.begin());
        } else {
            // rel_delta is a factor, not a fraction: 1.5 on a best ask of 100 keeps asks up to
            // 150.
            const double high = entries.front().price * limit.rel_delta;
            return static_cast<std::size_t>(std::upper_bound(entries.begin(), entries.end(), high, price_above) -
                                            entries.begin());
        }
    case level_limit_kind::none: break;
    }
    return bids ? 0 : entries.size();
}

std::vector<price_level> build_collapsed_levels(const level_limit& limit, const coinbase::book_listing& side)
{
    const auto& entries = side.entries;
    const bool bids = is_bid_side(side);
    std::vector<price_level> levels; // in walk order: best first
    if (entries.empty()) return levels;
    levels.reserve(entries.size());

    const double best = bids ? entries.back().price : entries.front().price;
    double low = 0, high = 0;
    if (limit.kind == level_limit_kind::abs_delta) {
        high = best + limit.abs_delta;
        low = std::max(best - limit.abs_delta, 0.0);
    } else if (limit.kind == level_limit_kind::rel_delta) {
        high = best * limit.rel_delta;
        low = std::max(best / limit.rel_delta, 0.0);
    }

    const std::size_t n = entries.size();
    for (std::size_t k = 0; k < n; ++k) {
        const auto& e = entries[bids ? n - 1 - k : k];
        // Tested before the limits, so further entries of the last wanted level are still added to
        // it. A level keeps the price of its first entry.
        if (!levels.empty() && nearly_equal(levels.back().price, e.price)) {
            levels.back().amount += e.size;
            continue;
        }
        if (!levels.empty()) {
            if (limit.kind == level_limit_kind::max_level && levels.size() >= limit.max_level) break;
            // The best entry is never tested, so a side with entries gives at least one level; an
            // entry priced 0 is exempt from the band. The loop can end here, as later prices lie
            // no nearer to the best.
            if ((limit.kind == level_limit_kind::abs_delta || limit.kind == level_limit_kind::rel_delta) &&
                e.price != 0 && !(e.price >= low && e.price <= high))
                break;
        }
        levels.push_back({e.price, e.size});
    }
    // Brings bids back to the ascending order of the listing.
    if (bids) std::reverse(levels.begin(), levels.end());
    return levels;
}

} // namespace zdr::finance
