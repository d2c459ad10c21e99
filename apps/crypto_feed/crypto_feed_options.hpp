// The feed handler's settings: built-in defaults, then the command line, then
// the JSON settings file (a key in the file wins over the command line), then
// one validation before the run.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include <boost/system/error_code.hpp>

namespace zdr {

// Fields in declaration order, which is also the order the settings file is read in.
struct crypto_feed_options {
    std::string zdr_url = "zdr://127.0.0.1:2836";
    std::string exchange = "coinbase";
    std::string product;
    std::string websocket_host = "ws-feed.exchange.coinbase.com";
    std::string websocket_port = "443";
    std::string rest_host = "api.exchange.coinbase.com";
    std::string rest_port = "443";
    std::string push_mode = "async";
    std::chrono::milliseconds snapshot_interval{1800000};
    std::chrono::milliseconds push_delay{3000};
    std::chrono::milliseconds handshake_timeout{30000};
    std::chrono::milliseconds idle_timeout{0}; // 0: none
    bool load_snapshot = true;
    bool capture_orders = true;
    bool capture_ticker = true;
    bool capture_trades = true;
};

// The path as narrow text (for opening the file and for messages).
std::string path_to_text(const std::filesystem::path& path);

// Fills `options` from the JSON object in the file, field by field in
// declaration order; stops at the first value of the wrong kind (fields read
// before it keep their new values). Errors: generic EBADF (cannot open), EIO
// (read error), EINVAL (not JSON), or a JSON conversion error.
boost::system::error_code load_settings_file(const std::filesystem::path& path, crypto_feed_options& options);

// Throws std::runtime_error with "no capture configured", "invalid handshake
// timeout value", "invalid push mode" or "invalid product ..." (in that order).
void validate_settings(const crypto_feed_options& options);

// A product goes into table names, tags, blob names and the REST target:
// only ASCII letters, digits and "-" are accepted (at least one character).
[[nodiscard]] bool valid_product_name(std::string_view product) noexcept;

// "invalid product {}: a product name holds only letters, digits and '-'",
// with control and non-ASCII bytes of the name escaped.
[[nodiscard]] std::string invalid_product_message(std::string_view product);

// Longest duration handed to a timer: counts read from the settings file may
// reach the largest 64-bit count, which no clock can add to a time point.
inline constexpr std::chrono::milliseconds max_timer_duration{std::chrono::hours(24 * 365 * 100)};

[[nodiscard]] constexpr std::chrono::milliseconds capped_duration(std::chrono::milliseconds d) noexcept
{
    return d > max_timer_duration ? max_timer_duration : d;
}

} // namespace zdr
