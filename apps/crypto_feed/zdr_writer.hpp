// The database writer: connects to the cluster through the C API, creates
// and tags the four feed tables, and runs the writing thread that decodes the
// exchange's messages from the ring into rows and pushes them in timed
// batches. It is the service "zdr writing", run and stopped by the stream.
//
// Tables (product key = product lower-cased, "-" replaced by "_"):
//   coinbase/{key}/orders_buy, coinbase/{key}/orders_sell   tags coinbase, orders, {key}
//   coinbase/{key}/trades                                    tags coinbase, trades, {key}
//   coinbase/{key}/ticker                                    tags coinbase, ticker, {key}
//
// Threads: start and stop run on the caller's thread under the service lock;
// the writing thread alone touches the batches while the writer runs. The
// handle is also used by the main thread for order-book snapshots.
//
// Stop: the writing thread first decodes what the ring still holds, then
// stop pushes every batch that holds rows before it closes the handle. The
// whole stop has one deadline, twice the request time-out, counted from the
// first stop request (request_stop, which the application makes as soon as
// it decides to end): once requested, the thread stops pushing and only
// decodes; a push still running then ends within one time-out, and the
// pushes at stop get what is left of the deadline as their time-out. Rows
// that could not be stored are counted per table and logged in one line
// per table ("{} - {:L} rows of {} could not be stored"); rows_lost() gives
// the total, which makes the program's exit status 1.
//
// A message that gives no row is dropped with one error line naming the
// reason and the message ("error in writing thread: {} - message dropped:
// {}"), among them a row the push would refuse (its checks run on every
// row before it is appended).
#pragma once

#include <atomic>
#include <boost/json/value.hpp>
#include <boost/uuid/uuid.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "apps/crypto_feed/column_batch.hpp"
#include "apps/crypto_feed/crypto_feed_options.hpp"
#include "apps/crypto_feed/message_ring.hpp"
#include "zdr/finance/crypto/coinbase/messages.hpp"
#include "zdr/log/service.hpp"
#include "zdr/zdr_api.h"

namespace zdr::finance::coinbase {

// Text of an order type: "received" .. "market", "undefined" for any other value.
std::string_view to_string(order_record_type type) noexcept;

// The members of one message the writer knows, read in one pass over its
// object (writer_messages.cpp).
struct message_members;

// The members that every order message shares.
struct order_record {
    order_record_type type = order_record_type::unknown;
    boost::uuids::uuid order_id{};
    std::int64_t sequence = 0;
    std::uint8_t side = 0; // 0 none, 1 sell, 2 buy (zdr::finance::order_side values)
    double price = 0;
    double size = 0;
    double funds = 0;
};

// Side of an order message: "" none (0), last character y/Y buy (2), else sell (1).
std::uint8_t side_of(std::string_view text) noexcept;
// Side text of a trades row: "buy", "sell", "undefined" (0), "unknown" (other).
std::string_view side_text(std::uint8_t side) noexcept;
// Side text of a ticker row, straight from the member: "undefined", "buy" or "sell".
std::string_view ticker_side_text(std::string_view text) noexcept;

// The CREATE TABLE statements, with the table name in place of {}.
inline constexpr std::string_view trades_table_format =
    R"(CREATE TABLE IF NOT EXISTS "{}" ($timestamp TIMESTAMP,trade_id INT64,maker_order_id STRING,taker_order_id STRING,sequence INT64,side SYMBOL(coinbase_sides),price DOUBLE,size DOUBLE) SHARD_SIZE = 4h)";
inline constexpr std::string_view orders_table_format =
    R"(CREATE TABLE IF NOT EXISTS "{}" ($timestamp TIMESTAMP,type SYMBOL(coinbase_orders),order_id STRING,sequence INT64,reason SYMBOL(coinbase_reasons),stop SYMBOL(coinbase_stop),price DOUBLE,funds DOUBLE,size DOUBLE,old_size DOUBLE) SHARD_SIZE = 5min)";
inline constexpr std::string_view ticker_table_format =
    R"(CREATE TABLE IF NOT EXISTS "{}" ($timestamp TIMESTAMP,trade_id INT64,sequence INT64,side SYMBOL(coinbase_sides),price DOUBLE,last_size DOUBLE,best_bid DOUBLE,best_ask DOUBLE) SHARD_SIZE = 4h)";

// "fast" 2, "transactional" 0, anything else 3 (async).
zdr_exp_batch_push_mode_t push_mode_of(std::string_view text) noexcept;

class zdr_writer final : public zdr::util::service {
public:
    static constexpr std::size_t batch_reservation = 100000;

    struct connection_options {
        std::int32_t timeout_ms = 60000;
        std::uint64_t client_max_parallelism = 0;
        std::uint64_t connections_per_address = 16;
        zdr_compression_t compression = 0;
        zdr_parquet_compression_t parquet_compression = 0;
        std::int32_t parquet_compression_level = ZDR_PARQUET_DEFAULT_LEVEL; // no level
        zdr_encryption_t encryption = 0;
        std::string cluster_public_key;
        std::string user_name;
        std::string user_secret;
    };

    zdr_writer(const crypto_feed_options& settings, message_ring* ring);
    ~zdr_writer() override;

    // Opens, configures and connects a new handle (closing any held one).
    zdr_error_t connect(const std::string& uri);

    void create_trades_table();
    void create_orders_table(const std::string& name);
    void create_ticker_table();

    // Decoding of one message (the writing thread's work; public for tests).
    // A message that gives no row for a fault throws its reason.
    void process_message(const boost::json::value& value);
    void process_order_message(order_record_type type, const message_members& m);
    void process_received_message(zdr::timespec t, const order_record& r, std::string_view order_id,
                                  const message_members& m);
    void process_open_message(zdr::timespec t, const order_record& r, std::string_view order_id);
    void process_done_message(zdr::timespec t, const order_record& r, std::string_view order_id,
                              const message_members& m);
    void process_match_message(zdr::timespec t, const order_record& r, const message_members& m);
    void process_change_message(zdr::timespec t, const order_record& r, std::string_view order_id,
                                const message_members& m);
    void process_activate_message(zdr::timespec t, const order_record& r, std::string_view order_id,
                                  const message_members& m);
    void process_ticker_message(const message_members& m);

    // Decodes one ring item (its bytes, empty for an empty message): parse
    // into the writer's reused arena, process_message; what a turn of the
    // writing thread does before its pushes. A message that fails is logged
    // with its reason and the start of its text, and dropped: false then.
    bool process_bytes(std::string_view bytes);

    // Ends the pushes of the writing thread and fixes the stop's deadline
    // (now plus twice the request time-out) unless it is already set. Any
    // thread; stop() makes it too.
    void request_stop() noexcept;
    // Rows of all tables that could not be stored so far.
    [[nodiscard]] std::uint64_t rows_lost() const noexcept { return rows_lost_.load(); }

    // For tests: the request time-out the handle is given (60000 ms otherwise).
    void set_request_timeout(std::chrono::milliseconds timeout) noexcept
    {
        connection_.timeout_ms = static_cast<std::int32_t>(timeout.count());
    }

    // For tests and benchmarks: every option of the handle the next connect
    // opens (encryption and keys among them). Call before the writer starts.
    void set_connection_options(connection_options options) { connection_ = std::move(options); }

    [[nodiscard]] zdr_handle_t handle() const noexcept { return handle_.load(); }
    [[nodiscard]] zdr_exp_batch_push_mode_t push_mode() const noexcept { return push_mode_; }
    [[nodiscard]] const std::string& product_key() const noexcept { return product_key_; }
    [[nodiscard]] const std::string& orders_buy_name() const noexcept { return orders_buy_name_; }
    [[nodiscard]] const std::string& orders_sell_name() const noexcept { return orders_sell_name_; }
    [[nodiscard]] const std::string& trades_name() const noexcept { return trades_name_; }
    [[nodiscard]] const std::string& ticker_name() const noexcept { return ticker_name_; }
    [[nodiscard]] bool running() const noexcept { return running_.load(); }

    [[nodiscard]] orders_batch& orders_buy() noexcept { return orders_buy_; }
    [[nodiscard]] orders_batch& orders_sell() noexcept { return orders_sell_; }
    [[nodiscard]] trades_batch& trades() noexcept { return trades_; }
    [[nodiscard]] ticker_batch& ticker() noexcept { return ticker_; }

protected:
    void on_start(boost::system::error_code& ec) override;
    void on_stop() override;

private:
    void writing_thread();
    // One turn's pushes, each table on its own: a failed table keeps its rows
    // and does not hold back the others. False when any push failed.
    bool run_timed_pushes(timed_push* pushes, std::size_t count, timed_push::clock::time_point now);
    // Pushes every batch holding rows within the stop's deadline; used once
    // the writing thread has ended. Then one line per table that lost rows.
    void push_remaining();
    void close_handle() noexcept;
    [[nodiscard]] std::chrono::steady_clock::time_point stop_deadline() const noexcept;

    struct parse_arena;
    struct arena_deleter {
        void operator()(parse_arena* a) const noexcept;
    };

    crypto_feed_options settings_;
    zdr_exp_batch_push_mode_t push_mode_;
    message_ring* ring_;
    std::thread thread_;
    std::atomic<zdr_handle_t> handle_{nullptr};
    connection_options connection_;
    orders_batch orders_buy_;
    orders_batch orders_sell_;
    trades_batch trades_;
    ticker_batch ticker_;
    std::string product_key_;
    std::string orders_buy_name_;
    std::string orders_sell_name_;
    std::string ticker_name_;
    std::string trades_name_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopping_{false};
    // steady_clock ticks of the stop's deadline; 0 while no stop is requested.
    std::atomic<std::chrono::steady_clock::rep> stop_deadline_{0};
    std::atomic<std::uint64_t> rows_lost_{0};
    std::unique_ptr<parse_arena, arena_deleter> arena_;
};

} // namespace zdr::finance::coinbase
