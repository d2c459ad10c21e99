// ORDERBOOK over one order-event table (one row per event: an order entered,
// changed or withdrawn).
//
// The table, named by the statement's sub-select, provides "$timestamp",
// "order_id" (int64), "price", "amount" (doubles), "event" and "side"
// (texts), and optionally "account_id" (text); a sub-select may supply them
// under aliases. The replay starts from empty books at the replay range's
// start and writes the book at each time point: the rows of every event at
// or before the time point applied, in time order (rows of one instant in
// the order they were read). An event whose text starts with 'n' or 'N' and
// whose amount is not 0 enters or moves the order; any other non-empty event,
// or an amount of 0, withdraws it. A side text ending in 'Y' or 'y' is the
// bid side.
//
// Result columns: COLLAPSED modes "$timestamp", "price", "amount", "side";
// TOP and FULL "$timestamp", "order_timestamp", "$table", ["account_id"],
// "order_id", "price", "amount", "side". Per time point the bids come first
// (best first), then the asks (best first).
#pragma once

#include <string>
#include <utility>

#include "zdr/finance/orderbook/orderbook_subquery.hpp"
#include "zdr/finance/orderbook/orderbook_types.hpp"
#include "zdr/query/result/query_result.hpp"
#include "zdr/util/market_enums.hpp"

namespace zdr::query {
class cluster_operations;
}

namespace zdr::finance {

// The sub-select's column check: 0xb1000039 when it selects a column the
// table lacks, 0xc2000018 when a required name is neither selected nor (with
// "*") a column of the table. `account` tells whether "account_id" is read.
[[nodiscard]] zdr_error_t check_event_columns(const prepared_subquery& subquery,
                                              const std::vector<std::string>& table_columns, bool& account);

// The table columns read for the fixed event positions ("$timestamp",
// "order_id", "price", "amount", "event", "side", ["account_id"]).
// 0xe3000002 when a wanted name is not selected or two select one column.
[[nodiscard]] zdr_error_t bind_event_columns(const prepared_subquery& subquery, bool account,
                                             std::vector<std::string>& columns);

[[nodiscard]] zdr_error_t run_currenex_orderbook(query::cluster_operations& cluster, const prepared_subquery& subquery,
                                                 execution_mode mode, const orderbook_timeline& timeline,
                                                 std::pair<zdr::timespec, zdr::timespec> replay_range,
                                                 const level_limit& limit, query::query_result& out,
                                                 std::string& message);

} // namespace zdr::finance
