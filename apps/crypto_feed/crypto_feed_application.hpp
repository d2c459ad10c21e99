// The feed handler's application object: owns the event loop, the TLS client
// context, the settings and the exchange stream, runs the stream on the
// "streaming" thread and supervises it from the main thread once per step,
// taking an order-book snapshot whenever the snapshot period has passed.
//
// The run ends when the stream stops or fails, or when a stop is requested
// (SIGINT or SIGTERM through the process flag, or request_stop()); a stop
// request ends it like a stream that stopped without failing. Rows that the
// writer could not store make the result 1 all the same.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/json/value.hpp>
#include <boost/program_options/options_description.hpp>
#include <boost/system/error_code.hpp>

#include "apps/crypto_feed/crypto_feed_options.hpp"
#include "zdr/finance/crypto/coinbase/execution_engine.hpp"
#include "zdr/time/timespec.hpp"
#include "zdr/zdr_api.h"

namespace zdr::finance::coinbase {
class stream;
}

namespace zdr {

// Writes the engine's order-book snapshot to the database behind `handle`
// under the product and time stamp; `always` overwrites an existing entry.
using snapshot_storer =
    std::function<boost::system::error_code(zdr_handle_t handle, const finance::coinbase::execution_engine& engine,
                                            std::string_view product, zdr::timespec t, bool always)>;

// The storer of the program: the client library's snapshot store behind the handle.
boost::system::error_code store_snapshot_through_handle(zdr_handle_t handle,
                                                        const finance::coinbase::execution_engine& engine,
                                                        std::string_view product, zdr::timespec t, bool always);

class crypto_feed_application {
public:
    static constexpr std::chrono::milliseconds snapshot_period_floor{300000};
    static constexpr int start_wait_limit = 60;
    static constexpr std::uint16_t order_book_level = 3;

    crypto_feed_application();
    ~crypto_feed_application();
    crypto_feed_application(const crypto_feed_application&) = delete;
    crypto_feed_application& operator=(const crypto_feed_application&) = delete;

    // Command line, settings file, validation; throws on any failure.
    void configure(int argc, const char* const* argv);

    // 0, or 1 when the stream failed (or could not start its service) or
    // when rows could not be stored.
    int run();

    void snapshot_market();
    std::pair<zdr::timespec, boost::json::value> fetch_order_book(const std::string& host, const std::string& port,
                                                                  const std::string& product);
    boost::system::error_code load_and_store_snapshot(zdr_handle_t handle, finance::coinbase::execution_engine& engine,
                                                      const std::string& product, zdr::timespec t,
                                                      const boost::json::value& document);

    // Stops the event loop, joins the streaming thread, stops and releases
    // the stream. Idempotent; the destructor runs it too. The entry calls it
    // before the logger goes, so that no thread of the run logs after that.
    void shutdown() noexcept;

    // Ends the run at its next supervision step (any thread).
    void request_stop() noexcept { stop_requested_.store(true); }
    // The process-wide request of the signal handlers (async-signal-safe).
    static void request_stop_from_signal() noexcept { signal_stop_requested_.store(true); }
    static void install_signal_handlers();

    [[nodiscard]] const boost::program_options::options_description& option_description() const noexcept
    {
        return options_description_;
    }
    [[nodiscard]] crypto_feed_options& settings() noexcept { return settings_; }
    [[nodiscard]] const std::filesystem::path& settings_path() const noexcept { return settings_path_; }
    [[nodiscard]] std::shared_ptr<finance::coinbase::stream> current_stream() const noexcept { return stream_; }

    // Test seams: what stores snapshots, the connect and TLS handshake limit
    // of the stream, and the step of the start-up wait and the supervision loop.
    void set_snapshot_storer(snapshot_storer storer) { storer_ = std::move(storer); }
    void set_connect_timeout(std::chrono::milliseconds t) noexcept { connect_timeout_ = t; }
    void set_wait_step(std::chrono::milliseconds step) noexcept { wait_step_ = step; }
    // For tests: the writer's request time-out (60000 ms otherwise). Call before run().
    void set_request_timeout(std::chrono::milliseconds timeout) noexcept { request_timeout_ = timeout; }
    // For tests and benchmarks: called with the stream that run() makes,
    // before it starts (to give its writer other connection options).
    void set_stream_setup(std::function<void(finance::coinbase::stream&)> setup) { stream_setup_ = std::move(setup); }

private:
    void streaming_thread();
    [[nodiscard]] bool stop_requested() const noexcept
    {
        return stop_requested_.load() || signal_stop_requested_.load();
    }

    static std::atomic<bool> signal_stop_requested_;

    boost::asio::io_context ioc_{1};
    boost::asio::ssl::context tls_;
    std::shared_ptr<finance::coinbase::stream> stream_;
    std::thread streaming_thread_;
    std::filesystem::path settings_path_;
    crypto_feed_options settings_;
    boost::program_options::options_description options_description_;

    snapshot_storer storer_{store_snapshot_through_handle};
    std::chrono::milliseconds connect_timeout_{30000};
    std::chrono::milliseconds wait_step_{1000};
    std::atomic<bool> stop_requested_{false};
    std::uint64_t rows_lost_ = 0;
    std::chrono::milliseconds request_timeout_{0};
    std::function<void(finance::coinbase::stream&)> stream_setup_;
};

} // namespace zdr
