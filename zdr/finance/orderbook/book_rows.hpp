// The table an exchange ORDERBOOK returns: columns "$timestamp", "price",
// "amount", "side"; one row per book line, the side "BUY" or "SELL". Per
// time point the bid rows come first, then the ask rows, each ascending by
// price (TOP: the single best order of each side).
#pragma once

#include "zdr/finance/crypto/coinbase/execution_engine.hpp"
#include "zdr/finance/orderbook/orderbook_types.hpp"
#include "zdr/finance/orderbook/price_levels.hpp"
#include "zdr/query/result/query_result.hpp"

namespace zdr::finance {

// Resets the table, names its four columns and reserves its rows: for a
// stepped range one per step ((end - start) / step + 1), else 100,000.
void make_book_result(query::query_result& table, const orderbook_timeline& timeline);

// The best order of each side (an empty side writes no row).
void emit_top_book(const coinbase::execution_engine& engine, zdr::timespec p, query::query_result& table);
// Every order within the limit.
void emit_full_book(const coinbase::execution_engine& engine, zdr::timespec p, const level_limit& limit,
                    query::query_result& table);
// The price levels within the limit, with summed sizes.
void emit_collapsed_book(const coinbase::execution_engine& engine, zdr::timespec p, const level_limit& limit,
                         query::query_result& table);

// One time point's rows, all cells in one block: (price, amount) per line,
// bids then asks. A null time point is written as a none cell.
void append_book_rows(query::query_result& table, zdr::timespec p, const std::vector<price_level>& bids,
                      const std::vector<price_level>& asks);

// The side texts of the book rows.
inline constexpr std::string_view buy_text = "BUY";
inline constexpr std::string_view sell_text = "SELL";

[[nodiscard]] zdr_query_cell_t time_cell(zdr::timespec t) noexcept;
[[nodiscard]] zdr_query_cell_t double_cell(double v) noexcept;
[[nodiscard]] zdr_query_cell_t int64_cell(std::int64_t v) noexcept;
// A string cell over static or pooled text.
[[nodiscard]] zdr_query_cell_t text_cell(std::string_view text) noexcept;

} // namespace zdr::finance
