/*
 * Turns the state of an execution engine at one time point into rows of a query result.
 * make_book_result comes first, as it replaces the table and names the columns; after that one of
 * the emit functions adds rows for each time point. All three emit functions reduce the book to
 * bid and ask price levels and hand them to append_book_rows, which does the writing.
 */
#include "zdr/finance/orderbook/book_rows.hpp"

#include <cmath>
#include <string>

#include "zdr/util/kernel_types.hpp"

namespace zdr::finance {

zdr_query_cell_t time_cell(zdr::timespec t) noexcept
{
    if (zdr::is_null(t)) return query::none_cell();
    zdr_query_cell_t cell{};
    cell.type = zdr_query_cell_timestamp;
    cell.payload.timestamp.tv_sec = t.tv_sec;
    cell.payload.timestamp.tv_nsec = t.tv_nsec;
    return cell;
}

zdr_query_cell_t double_cell(double v) noexcept
{
    zdr_query_cell_t cell{};
    cell.type = zdr_query_cell_double;
    cell.payload.double_ = v;
    return cell;
}

zdr_query_cell_t int64_cell(std::int64_t v) noexcept
{
    zdr_query_cell_t cell{};
    cell.type = zdr_query_cell_int64;
    cell.payload.int64_ = v;
    return cell;
}

zdr_query_cell_t text_cell(std::string_view text) noexcept
{
    zdr_query_cell_t cell{};
    cell.type = zdr_query_cell_string;
    // The cell keeps a pointer to the characters, not a copy, so the text must outlive the cell.
    cell.payload.string.data = text.data();
    cell.payload.string.length = text.size();
    return cell;
}

void make_book_result(query::query_result& table, const orderbook_timeline& timeline)
{
    table = query::query_result{};
    table.assign_column_names({std::string{kernel::timestamp_column_name}, "price", "amount", "side"});
    std::size_t rows = 100'000;
    if (timeline.has_step()) {
        const std::int64_t step_ms = step_nanoseconds(timeline.step) / 1'000'000;
        // The nanosecond part may be negative and then corrects the whole seconds. From 10.9 s to
        // 12.1 s gives 2000 - 800 = 1200 ms; with a 500 ms step that is 1200 / 500 + 1 = 3 rows.
        const std::int64_t span_ms = (timeline.end.tv_sec - timeline.start.tv_sec) * 1000 +
                                     (timeline.end.tv_nsec - timeline.start.tv_nsec) / 1'000'000;
        // A step under one millisecond truncates to 0 and must not reach the division; it keeps
        // the default, as does a range that ends before it starts.
        if (step_ms > 0 && span_ms >= 0) rows = static_cast<std::size_t>(span_ms / step_ms + 1);
    }
    table.reserve_rows(std::min<std::size_t>(rows, 100'000));
}

void append_book_rows(query::query_result& table, zdr::timespec p, const std::vector<price_level>& bids,
                      const std::vector<price_level>& asks)
{
    const std::size_t n = bids.size() + asks.size();
    if (n == 0) return;
    // Four cells per row: two bids and one ask take 12. Each put fills the next four and steps
    // past them, so the two loops below use up the block exactly.
    zdr_query_cell_t* cells = table.append_block(n * 4);
    const zdr_query_cell_t when = time_cell(p);
    const auto put = [&](const price_level& level, std::string_view side) {
        cells[0] = when;
        cells[1] = double_cell(level.price);
        cells[2] = double_cell(level.amount);
        cells[3] = text_cell(side);
        table.append_row(cells);
        cells += 4;
    };
    for (const auto& level : bids) put(level, buy_text);
    for (const auto& level : asks) put(level, sell_text);
}

void emit_top_book(const coinbase::execution_engine& engine, zdr::timespec p, query::query_result& table)
{
    std::vector<price_level> bids, asks;
    const auto bid = engine.best_bid();
    // A NaN price marks a side without orders.
    if (!std::isnan(bid.price)) bids.push_back({bid.price, bid.size});
    const auto ask = engine.best_ask();
    if (!std::isnan(ask.price)) asks.push_back({ask.price, ask.size});
    append_book_rows(table, p, bids, asks);
}

void emit_full_book(const coinbase::execution_engine& engine, zdr::timespec p, const level_limit& limit,
                    query::query_result& table)
{
    const auto bid_list = engine.bid_entries();
    const auto ask_list = engine.ask_entries();
    // Entries ascend by price, so the best bids are at the back and the best asks at the front.
    // The bid cut is therefore the first index kept and the ask cut the first one dropped: with
    // five entries and a cut of 3, bids 3 and 4 and asks 0 to 2 remain.
    const std::size_t bid_cut = level_cut(limit, bid_list);
    const std::size_t ask_cut = level_cut(limit, ask_list);
    std::vector<price_level> bids, asks;
    // Without the min, a cut beyond the list would wrap the unsigned difference into a huge
    // reservation.
    bids.reserve(bid_list.entries.size() - std::min(bid_cut, bid_list.entries.size()));
    for (std::size_t i = bid_cut; i < bid_list.entries.size(); ++i)
        bids.push_back({bid_list.entries[i].price, bid_list.entries[i].size});
    asks.reserve(std::min(ask_cut, ask_list.entries.size()));
    for (std::size_t i = 0; i < ask_cut && i < ask_list.entries.size(); ++i)
        asks.push_back({ask_list.entries[i].price, ask_list.entries[i].size});
    append_book_rows(table, p, bids, asks);
}

void emit_collapsed_book(const coinbase::execution_engine& engine, zdr::timespec p, const level_limit& limit,
                         query::query_result& table)
{
    append_book_rows(table, p, build_collapsed_levels(limit, engine.bid_entries()),
                     build_collapsed_levels(limit, engine.ask_entries()));
}

} // namespace zdr::finance
