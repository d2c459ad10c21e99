// SLIPPAGE: a market order of a given value against an ORDERBOOK table.
//
// BUY consumes the table's ask rows from the lowest price up, SELL its bid
// rows from the highest price down, each row a separate entry (rows of every
// time point together). The amount is a value in price units: an entry whose
// value (price x amount) the rest covers is taken whole, the last one in
// part (rest / price). The result has the columns "price", "amount", "side"
// (side "buy" or "sell"), one row per fill, ascending by price then amount;
// with no fill `has_result` is false and the statement returns no table.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "zdr/query/result/query_result.hpp"
#include "zdr/util/market_enums.hpp"

namespace zdr::finance {

using book_fill = std::pair<double, double>; // price, amount

// Entries ascending by (price, amount); fills ascending the same way.
[[nodiscard]] std::vector<book_fill> walk_levels_up(const std::vector<book_fill>& entries, double amount);
[[nodiscard]] std::vector<book_fill> walk_levels_down(const std::vector<book_fill>& entries, double amount);

// 0xc2000018 for an amount not above 0 (NaN included) or a side other than
// BUY and SELL; 0xb1000039 when the book lacks "price", "amount" or "side".
[[nodiscard]] zdr_error_t run_slippage(const query::query_result& book, order_side side, double amount,
                                       query::query_result& out, bool& has_result, std::string& message);

} // namespace zdr::finance
