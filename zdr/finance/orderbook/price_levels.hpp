// The level limit applied to one side of the exchange book.
//
// A side comes as the engine lists it: every order, ascending by price, so
// the best bid is the last bid entry and the best ask the first ask entry.
// Both operations walk from the best price outwards.
#pragma once

#include <cstddef>
#include <vector>

#include "zdr/finance/crypto/coinbase/execution_engine.hpp"
#include "zdr/finance/orderbook/orderbook_types.hpp"

namespace zdr::finance {

struct price_level {
    double price;
    double amount;
};

// Where FULL cuts a side's order list: bids keep [cut, end), asks keep
// [begin, cut). max_level counts price levels from the best price (prices
// nearly equal to the entry visited before stay in its level) and cuts at the
// entry that opens level N + 1; abs_delta keeps prices within d of the best
// (exact comparisons), rel_delta within the factor r (bids >= best / r, asks
// <= best * r); none keeps everything.
[[nodiscard]] std::size_t level_cut(const level_limit& limit, const coinbase::book_listing& side);

// The COLLAPSED levels of a side: orders whose prices are nearly equal to the
// level being summed join it; the walk stops at the first order the limit
// excludes (max_level: a new price once N levels exist; abs_delta and
// rel_delta: a non-zero price outside [max(best - d, 0), best + d] or
// [max(best / r, 0), best * r], the best order always kept). The levels come
// out ascending by price.
//
// An order nearly equal to the level being summed always joins it, also when
// the level count is reached, so a level's total never depends on MAX_LEVEL.
[[nodiscard]] std::vector<price_level> build_collapsed_levels(const level_limit& limit,
                                                              const coinbase::book_listing& side);

} // namespace zdr::finance
