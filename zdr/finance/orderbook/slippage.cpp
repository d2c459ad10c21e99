/*
 * Simulates a market order of a given value against an order book table. run_slippage checks the
 * request, turns the rows of the opposite side into price and amount pairs, sorts them ascending,
 * and hands them to one of two walks that differ only in direction. The walk spends the value
 * entry by entry, and the fills become the rows of the output table. Sorting before the walk is
 * essential, because the walks take the order of the list as given.
 */
#include "zdr/finance/orderbook/slippage.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include "zdr/finance/orderbook/book_rows.hpp"
#include "zdr/log/log.hpp"

namespace zdr::finance {

namespace slippage_detail {

// The views refer to string literals, so their characters outlive any result cell built from them.
constexpr std::string_view buy_fill_text = "buy";
constexpr std::string_view sell_fill_text = "sell";

// A NaN compares as neither smaller nor larger.
bool fill_less(const book_fill& a, const book_fill& b) noexcept
{
    if (a.first < b.first) return true;
    if (b.first < a.first) return false;
    return a.second < b.second;
}

// A linear search for an exact, case-sensitive name; the first match wins on duplicates. The
// signed result leaves room for -1 as "absent", which callers must test before indexing a row.
long find_result_column(const query::query_result& table, std::string_view name)
{
    for (std::size_t i = 0; i < table.column_names.size(); ++i)
        if (table.column_names[i] == name) return static_cast<long>(i);
    return -1;
}

// NaN marks a cell that is neither double nor int64; run_slippage relies on it to skip such rows.
double cell_number(const zdr_query_cell_t& cell) noexcept
{
    if (cell.type == zdr_query_cell_double) return cell.payload.double_;
    if (cell.type == zdr_query_cell_int64) return static_cast<double>(cell.payload.int64_);
    return std::numeric_limits<double>::quiet_NaN();
}

// 2 for a side text ending in 'Y' or 'y', 1 for another non-empty text, 0 otherwise.
int cell_side(const zdr_query_cell_t& cell) noexcept
{
    // The length must be tested before the last character is read at length - 1.
    if (cell.type != zdr_query_cell_string || cell.payload.string.length == 0 || cell.payload.string.data == nullptr)
        return 0;
    const char last = cell.payload.string.data[cell.payload.string.length - 1];
    return last == 'Y' || last == 'y' ? 2 : 1;
}

// `order` maps step k of n to an index, so one loop serves both directions. With entries (100, 1)
// and (101, 2) and x = 201 going up, the first is taken whole and leaves 101; the second is worth
// 202, so 101 / 101 = 1 unit is taken. If the entries run out first, each is returned whole and
// the fills are worth less than x.
template <typename Order>
std::vector<book_fill> walk(const std::vector<book_fill>& entries, double x, Order order)
{
    std::vector<book_fill> fills;
    const std::size_t n = entries.size();
    for (std::size_t k = 0; k < n; ++k) {
        const auto& [price, amount] = entries[order(k, n)];
        const double notional = price * amount;
        // Equality ends the walk here too, so an exactly covered order leaves no further fill of
        // amount zero.
        if (x <= notional) {
            fills.emplace_back(price, x / price);
            break;
        }
        fills.emplace_back(price, amount);
        x -= notional;
    }
    // A downward walk collects fills in descending order, and a partial fill can be smaller than a
    // whole one at the same price, so the order is restored here.
    std::sort(fills.begin(), fills.end(), fill_less);
    return fills;
}

} // namespace slippage_detail

std::vector<book_fill> walk_levels_up(const std::vector<book_fill>& entries, double amount)
{
    return slippage_detail::walk(entries, amount, [](std::size_t k, std::size_t) { return k; });
}

std::vector<book_fill> walk_levels_down(const std::vector<book_fill>& entries, double amount)
{
    return slippage_detail::walk(entries, amount, [](std::size_t k, std::size_t n) { return n - 1 - k; });
}

zdr_error_t run_slippage(const query::query_result& book, order_side side, double amount, query::query_result& out,
                         bool& has_result, std::string& message)
{
    using namespace slippage_detail;
    out = query::query_result{};
    has_result = false;
    // Written as a negation because NaN would pass a test for amount <= 0.
    if (!(amount > 0)) {
        message = "the SLIPPAGE amount must be greater than 0";
        return zdr_e_invalid_argument;
    }
    if (side != order_side::buy && side != order_side::sell) {
        message = "the SLIPPAGE side must be BUY or SELL";
        return zdr_e_invalid_argument;
    }
    const int wanted = side == order_side::buy ? 1 : 2; // a buy takes the asks

    std::vector<book_fill> entries;
    // A book without rows skips the column check and ends as success with no result.
    if (book.row_count() != 0) {
        const long price = find_result_column(book, "price");
        const long size = find_result_column(book, "amount");
        const long side_column = find_result_column(book, "side");
        if (price < 0 || size < 0 || side_column < 0) {
            zdr::log::detail::log_message(zdr::log::level::error,
                                          "the order book does not contain the appropriate column for slippage");
            message = "the order book does not contain the appropriate column for slippage";
            return zdr_e_column_not_found;
        }
        entries.reserve(book.row_count());
        for (const zdr_query_cell_t* row : book.rows) {
            if (cell_side(row[side_column]) != wanted) continue;
            const double p = cell_number(row[price]);
            const double a = cell_number(row[size]);
            // Besides being unusable in the walk, NaN would break the strict weak ordering that
            // std::sort requires.
            if (std::isnan(p) || std::isnan(a)) continue;
            entries.emplace_back(p, a);
        }
        std::sort(entries.begin(), entries.end(), fill_less);
    }

    const auto fills = side == order_side::buy ? walk_levels_up(entries, amount) : walk_levels_down(entries, amount);
    out.assign_column_names({"price", "amount", "side"});
    if (fills.empty()) return zdr_e_ok;
    has_result = true;
    zdr_query_cell_t* cells = out.append_block(fills.size() * 3);
    out.reserve_rows(fills.size());
    const std::string_view text = side == order_side::buy ? buy_fill_text : sell_fill_text;
    for (const auto& [p, a] : fills) {
        cells[0] = double_cell(p);
        cells[1] = double_cell(a);
        cells[2] = text_cell(text);
        out.append_row(cells);
        cells += 3;
    }
    return zdr_e_ok;
}

} // namespace zdr::finance
