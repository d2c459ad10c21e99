// Names the feed handler and the order-book snapshots use in the database.
//
//   table of the feed:     "coinbase/{product key}/{kind}"      coinbase/btc_usd/orders_buy
//   snapshot entry:        "coinbase/{product key}_orders/snap_{time text}.{nanoseconds:09}"
//                          coinbase/btc_usd_orders/snap_2024_01_02t03_04_05z.000000007
//   day prefix:            "coinbase/{product key}_orders/snap_{yyyy}_{mm}_{dd}"
//   month prefix:          "coinbase/{product key}_orders/snap_{yyyy}_{mm}"
//
// The product key is the product id lower-cased, with "-" replaced by "_"
// (BTC-USD gives btc_usd).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zdr/time/timespec.hpp"

namespace zdr::finance::coinbase {

// Lower-cases every character with the global locale's mapping, then replaces
// every "-" by "_".
std::string normalize_product(std::string_view product);

// The same as normalize_product: the key of a product in entry names.
std::string product_key(std::string_view product);

// "coinbase/{}/{}" with the product key and the kind (trades, orders_buy,
// orders_sell, ticker).
std::string make_table_name(std::string_view product, std::string_view kind);

// ISO time text (2024-01-02T03:04:05Z) made fit for an entry name:
// lower-cased, ":" and "-" replaced by "_" (2024_01_02t03_04_05z).
std::string snapshot_time_text(std::string_view iso_text);

// The entry name of the snapshot of `product` taken at `t` (UTC).
std::string snapshot_key(std::string_view product, zdr::timespec t);

// The time a snapshot entry name encodes after its last "/snap_"; (0, 0)
// when no time follows it. Accepts "_" or "-" between date fields, "t" or
// "T", "_" or ":" between time fields, "z" or "Z".
zdr::timespec snapshot_time_from_key(std::string_view name) noexcept;

std::string snapshot_day_prefix(std::string_view product, std::int32_t year, unsigned month, unsigned day);
std::string snapshot_month_prefix(std::string_view product, std::int32_t year, unsigned month);

} // namespace zdr::finance::coinbase
